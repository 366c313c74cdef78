#pragma once
// The on-screen text keyboard (Uzbek Latin and Cyrillic layouts) of a till
// without a hardware keyboard. It writes straight into the text controller of
// the field that was tapped and floats along the bottom of the window until
// it is closed or another field's tap replaces it. While it is open, pages
// and sheets are laid out above it and the field is scrolled into view; a
// field that a dialog (or another page) now covers is not typed into.

#include <QLocale>
#include <QPointer>
#include <QWidget>

#include <functional>

class AppNavigator;
class TextController;

class VirtualKeyboard : public QWidget {
    Q_OBJECT
public:
    enum class Layout { latin, cyrillic };
    using OnChanged = std::function<void(const QString&)>;

    VirtualKeyboard(TextController* controller, std::function<void()> onClose, OnChanged onChanged, bool isCyrillic,
                    QWidget* parent = nullptr);

    Layout layoutKind() const { return _layout; }
    bool shift() const { return _shift; }
    TextController* controller() const { return _controller; }
    // The field typed into; keys do nothing while another route lies over it.
    void setTarget(QWidget* target);
    bool typesIntoTarget() const;

    // The keys of a layout's five rows, as their texts (the shift row holds
    // row 4 only; the bottom row's character keys only).
    static QList<QStringList> keyRows(Layout layout);

    // Key actions (what a tap on the key does).
    void tapKey(const QString& key);
    void tapShift();
    void tapLanguage();
    void tapBackspace();

    // Text editing on a controller, as the keys do it.
    static void insertText(TextController* controller, QString key, bool& shift);
    static void backspace(TextController* controller);

    // Object names: "key_<text>" for character keys ("key_space" for the
    // space), "key_shift", "key_backspace", "key_language", "key_done",
    // "keyboardHide", "keyboardLayoutName".
    QWidget* keyWidget(const QString& objectName) const;
    // Width shares of the keys of the bottom row, in order.
    QList<int> bottomRowShares() const;

private:
    void rebuild();

    QPointer<TextController> _controller;
    QPointer<QWidget> _target;
    bool _hasTarget = false;
    std::function<void()> _onClose;
    OnChanged _onChanged;
    Layout _layout;
    bool _shift = false;
    QWidget* _body = nullptr;
};

class VirtualKeyboardController {
public:
    static VirtualKeyboardController& instance();

    // Whether text fields may open the on-screen keyboard (the setting
    // "showVirtualKeyboard"); false until the settings are loaded.
    bool enabled() const { return _enabled; }
    void setEnabled(bool enabled) { _enabled = enabled; }

    // Opens the keyboard bound to `controller`, closing any open one first;
    // does nothing while not enabled.
    void show(QWidget* context, TextController* controller, VirtualKeyboard::OnChanged onChanged);
    void hide();
    VirtualKeyboard* current() const { return _current; }

    // The locale that picks the first layout (the interface language).
    using LocaleSource = std::function<QLocale()>;
    void setLocaleSource(LocaleSource source) { _locale = std::move(source); }
    static bool isCyrillicLocale(const QLocale& locale);

    // Share of the window height that the keyboard takes.
    static constexpr double heightShare = 0.36;

    // Scrolls every scroll area around `field` so that it shows.
    static void scrollIntoView(QWidget* field);

private:
    VirtualKeyboardController() = default;
    bool _enabled = false;
    QPointer<VirtualKeyboard> _current;
    QPointer<AppNavigator> _navigator;
    LocaleSource _locale;
};
