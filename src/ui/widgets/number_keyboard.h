#pragma once
// The number keypad: digits, the point and a backspace key. `NumberKeyboard`
// reports keys only; `NumberKeyboardScreen` is the side sheet a number field
// opens, which appends keys to the field's text (the first key replaces a
// value the field held).

#include "core/config/app_colors.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QLineEdit;
class TextController;

class NumberKeyboard : public QWidget {
    Q_OBJECT
public:
    static inline const QString backspaceKey = QStringLiteral("\u232B");

    NumberKeyboard(std::function<void(const QString&)> onKey, std::function<void()> onBackspace,
                   QWidget* parent = nullptr);

    // Keys are named "numKey_<text>", the backspace "numKey_backspace".
    QWidget* key(const QString& text) const;
};

class NumberKeyboardScreen : public QWidget {
    Q_OBJECT
public:
    NumberKeyboardScreen(TextController* controller, std::function<void(const QString&)> onChanged,
                         const AppColors& colors, QWidget* parent = nullptr);

    // A secret (a PIN) shows masked as in its field: one dot per character.
    void setMasked(bool masked);
    bool isMasked() const;
    // Object name "keypadDisplay": the text as the keypad shows it.
    QString displayedText() const;

    NumberKeyboard* keypad() const { return _keypad; }
    // Object name "keypadSaveButton".
    QWidget* saveButton() const { return _save; }

    // The first key replaces a value the field held when the sheet opened.
    void tapKey(const QString& key);
    void tapBackspace();

protected:
    // Keys of a hardware keyboard: digits, the point (or a comma), the
    // backspace and Enter (done); every other key is dropped.
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    bool _replaceOnKey = false;
    QPointer<TextController> _controller;
    std::function<void(const QString&)> _onChanged;
    NumberKeyboard* _keypad;
    QLineEdit* _display;
    QWidget* _save;
};
