/*
 * Draws an on-screen keyboard that edits a TextController, and shows one at a time over a
 * navigator's pages. A tap on a character or backspace first asks typesIntoTarget(), then edits
 * through insertText() or backspace() and hands the resulting text to the callback. Shift and
 * language taps change the keyboard's state and build the keys anew, since the labels are fixed
 * when a key is made. VirtualKeyboardController::show() takes down the previous keyboard, floats
 * the new one and makes room for it below the pages; hide() gives that room back.
 */
#include "ui/widgets/virtual_keyboard.h"

#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"
#include "ui/widgets/box.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/text_controller.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace {
const QColor kBody = QColor::fromRgba(0xFFD1D5DB);
const QColor kToolbar = QColor::fromRgba(0xFFBFC5CD);
const QColor kToolbarLine = QColor::fromRgba(0xFFA0A0A0);
const QColor kDigitKey = QColor::fromRgba(0xFFEEEEEE);
const QColor kActionKey = QColor::fromRgba(0xFFADB5BD);
// U+02BB is the letter mark in the Uzbek Latin oʻ and gʻ, a different character from the
// apostrophe.
const QString kTurnedComma = QString(QChar(0x02BB));

// True as soon as one character is a digit, a space or one of the marks listed. A key such as "oʻ"
// has none, so shift turns it into "Oʻ".
bool keepsCase(const QString& key)
{
    for (QChar c : key) {
        if (c.isDigit() || c == QLatin1Char(',') || c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char(' '))
            return true;
    }
    return false;
}

QString keyName(const QString& key)
{
    // Callers pass the key as it stands in the table, so the name stays "key_q" while shift shows
    // a capital.
    return key == QLatin1String(" ") ? QStringLiteral("key_space") : QStringLiteral("key_") + key;
}

// One key: a rounded white (or grey) box with its label or icon.
SimpleButton* makeKey(QWidget* content, const QColor& fill, const QString& name)
{
    auto* box = new Box(content);
    box->setFill(fill);
    box->setRadius(5);
    box->setBorder(QColor(0, 0, 0, 40), 0.6);
    // The margin lies inside the button, so a tap on the thin gap beside the painted box still
    // hits the key.
    auto* holder = new QWidget;
    auto* l = new QVBoxLayout(holder);
    l->setContentsMargins(1, 1, 1, 1); // with the row gaps: 1.5 around each key
    l->addWidget(box);
    auto* key = new SimpleButton(holder);
    key->setObjectName(name);
    // With the width hint ignored, a key's width comes from its stretch share alone, and a longer
    // label does not widen it.
    key->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Expanding);
    key->setMinimumWidth(0);
    return key;
}

QLabel* centredLabel(const QString& text, const QFont& font, const QColor& color)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

QLabel* keyIconLabel(AppIcon icon, int size, const QColor& color)
{
    auto* label = new QLabel;
    label->setAlignment(Qt::AlignCenter);
    label->setPixmap(appIconPixmap(icon, size, color));
    return label;
}
} // namespace

// ---------------------------------------------------------------- VirtualKeyboard

QList<QStringList> VirtualKeyboard::keyRows(Layout layout)
{
    // rebuild() reads these rows by position: 0 to 2 are plain rows, 3 goes between shift and
    // backspace, 4 between the language and done keys. Each layout must therefore give five rows.
    // An entry serves as the key's label, the text it types and part of its object name.
    const QStringList digits = QStringList{"1", "2", "3", "4", "5", "6", "7", "8", "9", "0"};
    if (layout == Layout::latin) {
        return {digits,
                {"q", "w", "e", "r", "t", "y", "u", "i", "o", "p", QStringLiteral("o") + kTurnedComma},
                {"a", "s", "d", "f", "g", "h", "j", "k", "l", QStringLiteral("g") + kTurnedComma},
                {"z", "x", "c", "v", "b", "n", "m"},
                {",", ".", "-", " "}};
    }
    return {digits,
            {QStringLiteral("й"), QStringLiteral("ц"), QStringLiteral("у"), QStringLiteral("к"), QStringLiteral("е"),
             QStringLiteral("н"), QStringLiteral("г"), QStringLiteral("ш"), QStringLiteral("ў"), QStringLiteral("з"),
             QStringLiteral("х")},
            {QStringLiteral("ф"), QStringLiteral("қ"), QStringLiteral("в"), QStringLiteral("а"), QStringLiteral("п"),
             QStringLiteral("р"), QStringLiteral("о"), QStringLiteral("л"), QStringLiteral("д"), QStringLiteral("ж"),
             QStringLiteral("э")},
            {QStringLiteral("я"), QStringLiteral("ч"), QStringLiteral("с"), QStringLiteral("м"), QStringLiteral("и"),
             QStringLiteral("т"), QStringLiteral("ъ"), QStringLiteral("б"), QStringLiteral("ю")},
            {QStringLiteral("ғ"), QStringLiteral("ҳ"), QStringLiteral("ё"), ",", ".", "-", " "}};
}

VirtualKeyboard::VirtualKeyboard(TextController* controller, std::function<void()> onClose, OnChanged onChanged,
                                 bool isCyrillic, QWidget* parent)
    : QWidget(parent), _controller(controller), _onClose(std::move(onClose)), _onChanged(std::move(onChanged)),
      _layout(isCyrillic ? Layout::cyrillic : Layout::latin)
{
    setObjectName(QStringLiteral("virtualKeyboard"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, kBody);
    setPalette(p);
    // This layout stays for the keyboard's whole life; rebuild() exchanges the one body inside it,
    // so it must exist before the first call.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    rebuild();
}

QWidget* VirtualKeyboard::keyWidget(const QString& objectName) const
{
    // Finds the current key only because rebuild() clears the names of the old ones.
    return findChild<QWidget*>(objectName);
}

QList<int> VirtualKeyboard::bottomRowShares() const
{
    QList<int> shares;
    auto* row = findChild<QWidget*>(QStringLiteral("bottomRow"));
    if (!row)
        return shares;
    // The cast holds because newRow() gives each row a QHBoxLayout. The shares read 2, 1, 1, 1, 8,
    // 2 in Latin and 2, six times 1, 5, 2 in Cyrillic.
    auto* l = static_cast<QHBoxLayout*>(row->layout());
    for (int i = 0; i < l->count(); ++i)
        shares << l->stretch(i);
    return shares;
}

void VirtualKeyboard::rebuild()
{
    // The old body stays a child until the event loop deletes it. Clearing the names below keeps
    // searches by name from finding an old key beside its replacement.
    if (_body) {
        // The old keys may be handling the tap that led here; they go later.
        for (QWidget* named : _body->findChildren<QWidget*>())
            named->setObjectName(QString());
        layout()->removeWidget(_body);
        _body->hide();
        _body->deleteLater();
    }
    _body = new QWidget;
    auto* column = new QVBoxLayout(_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Toolbar: layout name, free space, hide icon.
    auto* toolbar = new QWidget;
    toolbar->setFixedHeight(32);
    toolbar->setAutoFillBackground(true);
    QPalette tp = toolbar->palette();
    tp.setColor(QPalette::Window, kToolbar);
    toolbar->setPalette(tp);
    auto* tl = new QHBoxLayout(toolbar);
    tl->setContentsMargins(12, 0, 12, 0);
    auto* name = centredLabel(_layout == Layout::latin ? QStringLiteral("UZ Lotin") : QStringLiteral("UZ Кирилл"),
                              AppFonts::weighted(600, 12), AppPalette::black87());
    name->setObjectName(QStringLiteral("keyboardLayoutName"));
    tl->addWidget(name);
    tl->addStretch();
    auto* hideIcon = keyIconLabel(AppIcon::keyboardHide, 20, AppPalette::black54());
    // The icon measures 20 pixels, but its label fills the toolbar's height and is 44 wide, which
    // makes the area to tap larger.
    hideIcon->setFixedSize(44, 32);
    auto* hide = new SimpleButton(hideIcon);
    hide->setObjectName(QStringLiteral("keyboardHide"));
    // Calling an empty std::function throws, hence the test; the done key does the same.
    hide->setOnTap([this] { if (_onClose) _onClose(); });
    tl->addWidget(hide);
    column->addWidget(toolbar);
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette lp = line->palette();
    lp.setColor(QPalette::Window, kToolbarLine);
    line->setPalette(lp);
    column->addWidget(line);

    auto* keys = new QWidget;
    auto* rows = new QVBoxLayout(keys);
    rows->setContentsMargins(3, 3, 3, 3);
    rows->setSpacing(3);
    column->addWidget(keys, 1);

    const QList<QStringList> table = keyRows(_layout);
    auto charKey = [this](const QString& k) {
        const bool digit = k.size() == 1 && k.at(0).isDigit();
        QString label = k == QLatin1String(" ") ? QString() : k;
        // The same rule as in insertText(), so the label shows what the tap will type.
        if (_shift && !keepsCase(k))
            label = label.toUpper();
        // Keys of two characters, such as "oʻ", get the smaller font.
        auto* text = centredLabel(label, AppFonts::weighted(500, k.size() == 1 ? 16 : 13), AppPalette::black87());
        SimpleButton* key = makeKey(text, digit ? kDigitKey : QColor(Qt::white), keyName(k));
        // The key is captured by value, because the table ends with this call, and without its
        // shift, which insertText() applies at the tap.
        key->setOnTap([this, k] { tapKey(k); });
        return key;
    };
    auto actionKey = [](AppIcon icon, int size, const QColor& iconColor, std::optional<QColor> fill, bool active,
                        const QString& name) {
        QColor green = AppColors::primary();
        green.setAlphaF(0.15f);
        // A given fill wins, as for the green done key; otherwise an active key gets the pale
        // green and the others the grey.
        return makeKey(keyIconLabel(icon, size, iconColor), fill.value_or(active ? green : kActionKey), name);
    };
    auto newRow = [&](const QString& name) {
        auto* row = new QWidget;
        row->setObjectName(name);
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        // Equal stretch gives the rows the same height.
        rows->addWidget(row, 1);
        return l;
    };

    for (int r = 0; r < 3; ++r) {
        QHBoxLayout* l = newRow(QStringLiteral("keyRow%1").arg(r + 1));
        for (const QString& k : table[r])
            l->addWidget(charKey(k), 1);
    }

    QHBoxLayout* shiftRow = newRow(QStringLiteral("shiftRow"));
    SimpleButton* shiftKey = actionKey(_shift ? AppIcon::capsLock : AppIcon::shift, 20,
                                       _shift ? AppColors::primary() : AppPalette::black87(), std::nullopt, _shift,
                                       QStringLiteral("key_shift"));
    shiftKey->setOnTap([this] { tapShift(); });
    // Shift and backspace count double: in Latin 2 + 7 + 2 makes 11 shares, so these letters are
    // as wide as those in the row of eleven keys.
    shiftRow->addWidget(shiftKey, 2);
    for (const QString& k : table[3])
        shiftRow->addWidget(charKey(k), 1);
    SimpleButton* back = actionKey(AppIcon::backspace, 20, AppPalette::black87(), std::nullopt, false,
                                   QStringLiteral("key_backspace"));
    back->setOnTap([this] { tapBackspace(); });
    shiftRow->addWidget(back, 2);

    QHBoxLayout* bottom = newRow(QStringLiteral("bottomRow"));
    SimpleButton* language = actionKey(AppIcon::globe, 20, AppPalette::black87(), std::nullopt, false,
                                       QStringLiteral("key_language"));
    language->setOnTap([this] { tapLanguage(); });
    bottom->addWidget(language, 2);
    for (const QString& k : table[4]) {
        // The space key takes what the other keys leave: 2 + 3 + 8 + 2 in Latin and 2 + 6 + 5 + 2
        // in Cyrillic both make 15, so a single key keeps its width when the language changes.
        const int share = k == QLatin1String(" ") ? (_layout == Layout::latin ? 8 : 5) : 1;
        bottom->addWidget(charKey(k), share);
    }
    SimpleButton* done = actionKey(AppIcon::check, 22, Qt::white, AppColors::primary(), false, QStringLiteral("key_done"));
    done->setOnTap([this] { if (_onClose) _onClose(); });
    bottom->addWidget(done, 2);

    // Added when complete; this also makes the keyboard the body's parent.
    static_cast<QVBoxLayout*>(layout())->addWidget(_body);
}

void VirtualKeyboard::insertText(TextController* c, QString k, bool& shift)
{
    if (!c)
        return;
    if (shift && !keepsCase(k))
        k = k.toUpper();
    QString text = c->text();
    int cursor;
    // Without a valid selection the key goes to the end of the text.
    if (!c->hasValidSelection()) {
        text += k;
        cursor = int(text.size());
    } else {
        // Replaces the selected part: "hello" with 1 to 3 selected and the key "x" gives "hxlo"
        // and the cursor at 2. With nothing selected, start equals end and the key is simply
        // inserted.
        const int start = c->selectionStart();
        const int end = c->selectionEnd();
        text.replace(start, end - start, k);
        cursor = start + int(k.size());
    }
    // The controller may cut or refuse the text at its length limit; it clamps the cursor to the
    // text it keeps.
    c->type(text, cursor, cursor);
    // Shift lasts for one key, a digit included; the reference lets tapKey() notice that it was
    // dropped.
    shift = false;
}

void VirtualKeyboard::backspace(TextController* c)
{
    if (!c)
        return;
    QString text = c->text();
    if (text.isEmpty())
        return;
    // Without a valid selection the last character goes, the counterpart of appending in
    // insertText().
    if (!c->hasValidSelection()) {
        text.chop(1);
        c->type(text, int(text.size()), int(text.size()));
    } else if (c->isCollapsed()) {
        const int p = c->selectionExtent();
        // At the very start there is nothing before the cursor to remove. One UTF-16 unit goes at
        // a time, so "oʻ" takes two taps.
        if (p > 0) {
            text.remove(p - 1, 1);
            c->type(text, p - 1, p - 1);
        }
    } else {
        // Removes just the selection: "hello" with 1 to 3 selected becomes "hlo" with the cursor
        // at 1.
        const int start = c->selectionStart();
        text.remove(start, c->selectionEnd() - start);
        c->type(text, start, start);
    }
}

void VirtualKeyboard::setTarget(QWidget* target)
{
    _target = target;
    // Tells a keyboard that was given no target, which may always type, from one whose target
    // pointer has become null, which may not.
    _hasTarget = target != nullptr;
}

bool VirtualKeyboard::typesIntoTarget() const
{
    if (!_hasTarget)
        return true;
    // A field that has gone or is hidden takes no more keys.
    if (!_target || !_target->isVisible())
        return false;
    AppNavigator* nav = AppNavigator::of(_target);
    Route* route = nav ? nav->routeOf(_target) : nullptr;
    // A target that lies in no route may be typed into. Otherwise its route must be the top one,
    // so a page covered by a sheet gets no keys.
    return !route || route == nav->top();
}

void VirtualKeyboard::tapKey(const QString& key)
{
    if (!typesIntoTarget())
        return;
    const bool hadShift = _shift;
    insertText(_controller, key, _shift);
    // The labels need new capitals or small letters only if this key used up the shift, so plain
    // typing builds nothing anew.
    if (hadShift != _shift)
        rebuild();
    // Passes on the text the controller holds, which at the length limit may lack the key just
    // tapped.
    if (_onChanged && _controller)
        _onChanged(_controller->text());
}

void VirtualKeyboard::tapShift()
{
    _shift = !_shift;
    rebuild();
}

void VirtualKeyboard::tapLanguage()
{
    // Only the layout changes; a pending shift stays and shows in the new keys.
    _layout = _layout == Layout::latin ? Layout::cyrillic : Layout::latin;
    rebuild();
}

void VirtualKeyboard::tapBackspace()
{
    if (!typesIntoTarget())
        return;
    // With nothing to delete the callback is not run either.
    if (!_controller || _controller->text().isEmpty())
        return;
    backspace(_controller);
    if (_onChanged && _controller)
        _onChanged(_controller->text());
}

// ---------------------------------------------------------------- VirtualKeyboardController

VirtualKeyboardController& VirtualKeyboardController::instance()
{
    static VirtualKeyboardController controller;
    return controller;
}

bool VirtualKeyboardController::isCyrillicLocale(const QLocale& locale)
{
    // By the script the interface is written in: Uzbek in Latin letters
    // types Latin, Uzbek in Cyrillic and Russian type Cyrillic.
    return locale.language() == QLocale::Russian || locale.script() == QLocale::CyrillicScript;
}

void VirtualKeyboardController::show(QWidget* context, TextController* controller, VirtualKeyboard::OnChanged onChanged)
{
    // While disabled this returns before hide(), so a keyboard already shown is left as it is.
    if (!_enabled)
        return;
    // Hiding the input method and the old keyboard can run other code, so whether the field still
    // exists is checked again afterwards.
    QPointer<QWidget> guard(context);
    if (QInputMethod* im = QGuiApplication::inputMethod())
        im->hide();
    // The previous keyboard goes even if the checks below then stop a new one from appearing.
    hide();
    if (!guard || !controller)
        return;
    AppNavigator* nav = AppNavigator::of(context);
    if (!nav)
        return;
    // Asked at each opening, so a changed language counts from the next keyboard on; without a
    // function the application's default locale is used.
    const bool cyrillic = isCyrillicLocale(_locale ? _locale() : QLocale());
    auto* keyboard = new VirtualKeyboard(controller, [] { VirtualKeyboardController::instance().hide(); },
                                         std::move(onChanged), cyrillic);
    _current = keyboard;
    keyboard->setTarget(context);
    // A keyboard whose field has gone (its page replaced or built anew) has
    // nothing left to type into and closes (on the next turn of the loop:
    // the window may be going as a whole, the keyboard with it).
    if (context != nav)
        QObject::connect(
            context, &QObject::destroyed, keyboard,
            [keyboard] {
                // The call arrives later, when another field may have opened its own keyboard;
                // that one must stay.
                if (VirtualKeyboardController::instance().current() == keyboard)
                    VirtualKeyboardController::instance().hide();
            },
            Qt::QueuedConnection);
    nav->addFloating(keyboard, AppNavigator::keyboardLevel, [](const QRect& area, QWidget*) {
        const int height = int(area.height() * heightShare);
        // QRect::bottom() is the last row inside, hence the + 1: for an area from 0 with height
        // 800 and a keyboard of 300, the top is 799 + 1 - 300 = 500.
        return QRect(area.left(), area.bottom() + 1 - height, area.width(), height);
    });
    // Pages and sheets move above the keyboard; the field scrolls into view
    // once they have their new size.
    _navigator = nav;
    // The share must be the one used for the keyboard's height, so that the pages end where the
    // keyboard begins.
    nav->setBottomCover(heightShare);
    if (context != nav)
        scrollIntoView(context);
}

void VirtualKeyboardController::scrollIntoView(QWidget* field)
{
    auto reveal = [field = QPointer<QWidget>(field)] {
        if (!field)
            return;
        // Goes through all ancestors, because a scroll area may lie in another and each has to
        // bring the field into view, with 16 pixels to spare above and below.
        for (QWidget* w = field->parentWidget(); w; w = w->parentWidget()) {
            if (auto* area = qobject_cast<QScrollArea*>(w))
                area->ensureWidgetVisible(field, 0, 16);
        }
    };
    reveal();
    // The second run comes after pending layout work. With the field as context the timer is
    // dropped if the field is destroyed first.
    QTimer::singleShot(0, field, reveal);
}

void VirtualKeyboardController::hide()
{
    // With no keyboard up both pointers are null and this method changes nothing; show() calls it
    // without asking.
    if (_navigator)
        _navigator->setBottomCover(0);
    _navigator = nullptr;
    if (_current) {
        _current->hide();
        // Deleted later, since the tap that led here may come from one of this keyboard's own
        // keys.
        _current->deleteLater();
    }
    // Cleared at once, though the widget lives a little longer, so current() no longer returns a
    // keyboard that is going.
    _current = nullptr;
}
