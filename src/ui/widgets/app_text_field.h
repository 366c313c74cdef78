#pragma once
// The filled text field of the screens. A tap decides which keyboard comes
// up: none (`noKeyboard`), the number keypad side sheet (`numberKeypad`) or
// the on-screen keyboard when it is switched on in the settings.

#include "core/config/app_colors.h"
#include "ui/config/app_icons.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class TextController;

class AppTextField : public QWidget {
    Q_OBJECT
public:
    enum class KeyboardType { none, text, multiline, number };

    struct Options {
        TextController* controller = nullptr; // required; owned by the caller
        AppColors colors;
        QString hint;
        bool numberKeypad = false;
        bool pickerMode = false;
        bool noKeyboard = false;
        bool autofocus = false;
        // Only digits, a sign, separators and spaces can be typed.
        bool numbersOnly = false;
        std::optional<int> minLines;
        std::optional<int> maxLines; // none: a growing multi-line field
        std::optional<int> maxLength;
        std::optional<AppIcon> prefixIcon;
        QWidget* suffixIcon = nullptr; // shown outside picker mode
        std::optional<KeyboardType> keyboardType;
        std::function<void(const QString&)> onChanged;
        std::function<void(const QString&)> onSubmitted;
        std::function<void()> onTap;
        double radius = 14;
        QColor fillColor = Qt::transparent; // transparent: the page background
        bool focusBorder = true;
        QColor borderColor = Qt::transparent; // an outline while not focused; none when transparent
        Qt::Alignment textAlign = Qt::AlignLeft;
    };

    explicit AppTextField(Options options, QWidget* parent = nullptr);
    ~AppTextField() override;

    TextController* controller() const { return _options.controller; }
    bool isReadOnly() const { return _options.noKeyboard || _options.pickerMode; }
    bool isMultiLine() const { return _multi != nullptr; }
    KeyboardType keyboardType() const;
    QColor effectiveFill() const;
    // The inner editor (a QLineEdit for one line, else a QPlainTextEdit);
    // object name "textFieldEditor".
    QWidget* editor() const;
    // Object name "pickerIcon": the check mark or the picker icon.
    QLabel* pickerIcon() const { return _pickerIcon; }
    bool showsCheckMark() const { return _checkShown; }

    // The keyboard rule of a tap, then `onTap`.
    void handleTap();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void syncFromController();
    void syncToController();
    void updatePicker();
    void updateHeight();

    Options _options;
    QPointer<TextController> _controllerGuard;
    QLineEdit* _line = nullptr;
    QPlainTextEdit* _multi = nullptr;
    QLabel* _pickerIcon = nullptr;
    bool _checkShown = false;
    bool _syncing = false;
    bool _focused = false;
    bool _wantsFocus = false; // autofocus, waiting to be shown
};
