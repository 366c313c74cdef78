/*
 * Builds a keypad of tappable keys and a sheet that edits the text of a shared controller with it.
 * On-screen taps and hardware keys end in the same two edit methods, which write the new text to
 * the controller and then report it to the change callback. The display is never written by those
 * methods: it follows the controller's change signal. Since each key is stored at once, closing
 * the sheet has nothing left to save.
 */
#include "ui/widgets/number_keyboard.h"

#include "ui/config/app_fonts.h"
#include "core/config/app_text.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/box.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/text_controller.h"

#include <QKeyEvent>

#include <utility>

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

// Each key's tap handler holds its own copy of the callback it needs, and an empty callback makes
// the tap do nothing.
NumberKeyboard::NumberKeyboard(std::function<void(const QString&)> onKey, std::function<void()> onBackspace,
                               QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("numberKeyboard"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(16);
    const QStringList keys{"1", "2", "3", "4", "5", "6", "7", "8", "9", ".", "0", backspaceKey};
    for (int i = 0; i < keys.size(); ++i) {
        const QString k = keys[i];
        auto* label = new QLabel(k);
        label->setAlignment(Qt::AlignCenter);
        label->setFont(AppFonts::extraBold(32));
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(p);
        auto* box = new Box(label);
        box->setFill(AppColors(false).scaffoldBgColor());
        box->setRadius(8);
        auto* key = new SimpleButton(box);
        key->setObjectName(k == backspaceKey ? QStringLiteral("numKey_backspace") : QStringLiteral("numKey_") + k);
        key->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        key->setMinimumSize(56, 56);
        if (k == backspaceKey)
            key->setOnTap([onBackspace] { if (onBackspace) onBackspace(); });
        else
            key->setOnTap([onKey, k] { if (onKey) onKey(k); });
        // Three keys to a row, in list order: "5" at index 4 lands in row 1, column 1, and the
        // backspace at index 11 in row 3, column 2.
        grid->addWidget(key, i / 3, i % 3);
    }
    for (int c = 0; c < 3; ++c)
        grid->setColumnStretch(c, 1);
    for (int r = 0; r < 4; ++r)
        grid->setRowStretch(r, 1);
}

// Looks the key up by the object name the constructor gave it, so a text without a key yields
// null.
QWidget* NumberKeyboard::key(const QString& text) const
{
    return findChild<QWidget*>(text == backspaceKey ? QStringLiteral("numKey_backspace") : QStringLiteral("numKey_") + text);
}

NumberKeyboardScreen::NumberKeyboardScreen(TextController* controller, std::function<void(const QString&)> onChanged,
                                           const AppColors& colors, QWidget* parent)
    : QWidget(parent), _controller(controller), _onChanged(std::move(onChanged))
{
    setObjectName(QStringLiteral("numberKeyboardScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _display = new QLineEdit;
    _display->setObjectName(QStringLiteral("keypadDisplay"));
    _display->setReadOnly(true);
    _display->setFrame(false);
    // The display must not take the focus, because the sheet itself handles the hardware keys.
    _display->setFocusPolicy(Qt::NoFocus);
    _display->setFont(AppFonts::medium(32));
    _display->setStyleSheet(QStringLiteral("background: transparent; border: none; color: black;"));
    auto* displayBox = new Box(_display);
    displayBox->setBorder(colors.outlineColor(), 2);
    displayBox->setRadius(8);
    displayBox->setPadding(QMargins(16, 8, 16, 8));
    column->addWidget(displayBox);
    column->addSpacing(20);

    _keypad = new NumberKeyboard([this](const QString& k) { tapKey(k); }, [this] { tapBackspace(); });
    column->addWidget(_keypad, 1);
    column->addSpacing(20);

    auto* saveLabel = new QLabel(appText(QStringLiteral("save")));
    saveLabel->setAlignment(Qt::AlignCenter);
    saveLabel->setFont(AppFonts::regular(24));
    QPalette sp = saveLabel->palette();
    sp.setColor(QPalette::WindowText, Qt::white);
    saveLabel->setPalette(sp);
    auto* saveBox = new Box(saveLabel);
    saveBox->setFill(AppColors::primary());
    saveBox->setRadius(8);
    saveBox->setPadding(QMargins(0, 20, 0, 20));
    auto* save = new SimpleButton(saveBox);
    save->setObjectName(QStringLiteral("keypadSaveButton"));
    // Only closes the sheet; the controller already holds every key tapped.
    save->setOnTap([this] { closeRouteOf(this); });
    _save = save;
    column->addWidget(save);

    auto refresh = [this] {
        if (_controller)
            _display->setText(_controller->text());
    };
    // With the sheet as context the connection ends with it, so the lambda never runs on a
    // destroyed display.
    if (_controller)
        connect(_controller, &TextController::changed, this, refresh);
    // The signal reports later changes only, so the text already present is copied once here.
    refresh();
    // A value the field already holds is replaced by the first key, not
    // added to.
    _replaceOnKey = _controller && !_controller->text().isEmpty();
    // The sheet holds the keyboard while it is open: a hardware keyboard
    // gives what the keypad's own keys give, and nothing else reaches the
    // field under it.
    setFocusPolicy(Qt::StrongFocus);
}

void NumberKeyboardScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    setFocus(Qt::OtherFocusReason);
}

void NumberKeyboardScreen::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Backspace:
        tapBackspace();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        closeRouteOf(this);
        return;
    default:
        break;
    }
    const QString text = event->text();
    // Keys that give no text, such as Shift alone, fail this test and are dropped below.
    if (text.size() == 1) {
        const QChar c = text.at(0);
        // isDigit() also accepts digits of other scripts; the bound keeps only ASCII 0 to 9.
        if (c.isDigit() && c.unicode() < 0x80) {
            tapKey(text);
            return;
        }
        if (c == QLatin1Char('.') || c == QLatin1Char(',')) {
            tapKey(QStringLiteral("."));
            return;
        }
    }
    // Anything else the keypad has no key for is dropped here.
    event->accept();
}

void NumberKeyboardScreen::setMasked(bool masked)
{
    _display->setEchoMode(masked ? QLineEdit::Password : QLineEdit::Normal);
}

bool NumberKeyboardScreen::isMasked() const
{
    return _display->echoMode() != QLineEdit::Normal;
}

QString NumberKeyboardScreen::displayedText() const
{
    // While masked this gives the mask characters, not the controller's text.
    return _display->displayText();
}

// Does nothing once the controller is gone, and then leaves the replace flag as it was.
void NumberKeyboardScreen::tapKey(const QString& key)
{
    if (!_controller)
        return;
    // The exchange reads the flag and clears it in one step, so only the first key replaces: with
    // "250" held, "7" gives "7" and a following "5" gives "75".
    const QString text = std::exchange(_replaceOnKey, false) ? key : _controller->text() + key;
    _controller->type(text, -1, -1);
    if (_onChanged)
        _onChanged(text);
}

void NumberKeyboardScreen::tapBackspace()
{
    // A backspace counts as editing the held value, so later keys append: "250" becomes "25", and
    // "7" then gives "257". The flag is cleared even when there is nothing to delete.
    _replaceOnKey = false;
    if (!_controller || _controller->text().isEmpty())
        return;
    QString text = _controller->text();
    text.chop(1);
    _controller->type(text, -1, -1);
    if (_onChanged)
        _onChanged(text);
}
