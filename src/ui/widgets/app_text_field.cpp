/*
 * Draws a rounded text field around one inner editor and keeps that editor in step with a
 * TextController that other code, such as the on-screen keyboards, can change too. Edits and
 * cursor moves in the editor go through syncToController, changes of the controller come back
 * through syncFromController, and the shared _syncing flag stops the two from answering each
 * other. Releases on the editor arrive through eventFilter and those on the field itself through
 * mouseReleaseEvent; both end in handleTap, which opens a keyboard or only reports the tap. Text,
 * font and scale changes lead to updateHeight and updatePicker.
 */
#include "ui/widgets/app_text_field.h"

#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_theme.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/number_keyboard.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/virtual_keyboard.h"

#include <QAbstractTextDocumentLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <cmath>

namespace {
void hidePlatformInput()
{
    // A platform that cannot hide its input method is left as it is.
    if (QInputMethod* im = QGuiApplication::inputMethod())
        im->hide();
}
} // namespace

AppTextField::AppTextField(Options o, QWidget* parent) : QWidget(parent), _options(std::move(o))
{
    // The controller must be given: the constructor connects to it and reads it without a further
    // test. Later, both sync methods look at _controllerGuard before they touch it.
    Q_ASSERT(_options.controller);
    _controllerGuard = _options.controller;
    setObjectName(QStringLiteral("appTextField"));
    setAttribute(Qt::WA_NoSystemBackground);

    auto* row = new QHBoxLayout(this);
    row->setSpacing(8);

    if (_options.prefixIcon) {
        auto* prefix = new QLabel;
        prefix->setObjectName(QStringLiteral("prefixIcon"));
        prefix->setPixmap(appIconPixmap(*_options.prefixIcon, 20, _options.colors.secondaryColor()));
        row->addWidget(prefix, 0, Qt::AlignVCenter);
    }

    // Only a maxLines of exactly 1 makes a QLineEdit; no value, or 2 and more, makes a
    // QPlainTextEdit. One of _line and _multi is therefore set for the field's whole life, and the
    // other methods tell the two forms apart by testing these pointers.
    const bool oneLine = _options.maxLines && *_options.maxLines == 1;
    QWidget* editor;
    if (oneLine) {
        _line = new QLineEdit;
        _line->setFrame(false);
        _line->setAlignment(_options.textAlign | Qt::AlignVCenter);
        _line->setPlaceholderText(_options.hint);
        if (_options.maxLength)
            _line->setMaxLength(*_options.maxLength);
        // textEdited reports the user's edits and stays silent on setText, so text written by
        // syncFromController does not come back this way. The cursor and selection signals do fire
        // then, and _syncing holds them off.
        connect(_line, &QLineEdit::textEdited, this, [this] { syncToController(); });
        connect(_line, &QLineEdit::cursorPositionChanged, this, [this] { syncToController(); });
        connect(_line, &QLineEdit::selectionChanged, this, [this] { syncToController(); });
        connect(_line, &QLineEdit::returnPressed, this, [this] {
            if (_options.onSubmitted)
                _options.onSubmitted(_line->text());
        });
        // The pattern limits the characters, not their order: "-1.234,50" and "1-2" both pass,
        // "12a" does not. Empty text passes as well, which matters because QLineEdit emits
        // returnPressed only for input its validator accepts.
        if (_options.numbersOnly)
            _line->setValidator(new QRegularExpressionValidator(
                QRegularExpression(QStringLiteral("[0-9 .,\\-]*")), _line));
        editor = _line;
    } else {
        _multi = new QPlainTextEdit;
        _multi->setFrameShape(QFrame::NoFrame);
        _multi->setPlaceholderText(_options.hint);
        // A field without maxLines grows with its text and never scrolls.
        _multi->setVerticalScrollBarPolicy(_options.maxLines ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        _multi->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Mouse events of a QPlainTextEdit go to its viewport, while keys and focus go to the edit
        // itself, so the filter is needed on both.
        _multi->viewport()->installEventFilter(this);
        _multi->viewport()->setAutoFillBackground(false);
        connect(_multi, &QPlainTextEdit::textChanged, this, [this] {
            // Overlong text is cut after it went in: with a maxLength of 5, a pasted "abcdefg"
            // becomes "abcde" with the cursor at the end. setPlainText raises textChanged again;
            // _syncing keeps that inner call from cutting or syncing, so the controller receives
            // the shortened text once, from the call below.
            if (_options.maxLength && _multi->toPlainText().size() > *_options.maxLength && !_syncing) {
                _syncing = true;
                _multi->setPlainText(_multi->toPlainText().left(*_options.maxLength));
                _multi->moveCursor(QTextCursor::End);
                _syncing = false;
            }
            syncToController();
            updateHeight();
        });
        connect(_multi, &QPlainTextEdit::cursorPositionChanged, this, [this] { syncToController(); });
        editor = _multi;
    }
    editor->setObjectName(QStringLiteral("textFieldEditor"));
    editor->setAutoFillBackground(false);
    // The editor paints no background or border of its own, because paintEvent draws the fill and
    // the border for the whole field.
    editor->setStyleSheet(QStringLiteral("background: transparent; border: none;"));
    QPalette pal = editor->palette();
    pal.setColor(QPalette::Text, _options.colors.textColor());
    pal.setColor(QPalette::PlaceholderText, _options.colors.secondaryColor());
    pal.setColor(QPalette::Highlight, AppColors::primary());
    pal.setColor(QPalette::Base, Qt::transparent);
    editor->setPalette(pal);
    editor->installEventFilter(this);

    const KeyboardType type = keyboardType();
    if (type == KeyboardType::number)
        editor->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    else if (type == KeyboardType::multiline)
        editor->setInputMethodHints(Qt::ImhMultiLine);

    if (isReadOnly()) {
        if (_line)
            _line->setReadOnly(true);
        if (_multi)
            _multi->setReadOnly(true);
    }
    if (_options.noKeyboard) {
        // No cursor, no selection, no keyboard: taps go to the field itself.
        editor->setFocusPolicy(Qt::NoFocus);
        editor->setContextMenuPolicy(Qt::NoContextMenu);
        if (_multi)
            _multi->setTextInteractionFlags(Qt::NoTextInteraction);
    }
    if (_options.noKeyboard || _options.pickerMode) {
        // The editor takes no press: a press and its release reach the field
        // (and, for a chooser, the menu or button around it).
        editor->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (_multi)
            _multi->viewport()->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    row->addWidget(editor, 1);

    if (_options.pickerMode) {
        _pickerIcon = new QLabel;
        _pickerIcon->setObjectName(QStringLiteral("pickerIcon"));
        row->addWidget(_pickerIcon, 0, Qt::AlignVCenter);
    } else if (_options.suffixIcon) {
        // A suffix icon is used only outside picker mode. Adding it to the row makes it a child of
        // this field, which then deletes it.
        row->addWidget(_options.suffixIcon, 0, Qt::AlignVCenter);
    }

    // The font is set before updateHeight, which measures the lines with the editor's current
    // font.
    whenScaled(this, [this, editor](const ResponsiveSizes& s) {
        layout()->setContentsMargins(s.wi(16), s.hi(12), s.wi(16), s.hi(12));
        editor->setFont(AppFonts::regular(s.s(14)));
        updatePicker();
        updateHeight();
    });

    // The limit holds for every edit, the on-screen keyboards' too.
    if (_options.maxLength)
        _options.controller->setMaxLength(*_options.maxLength);
    connect(_options.controller, &TextController::changed, this, [this] { syncFromController(); });
    // The signal tells only of later changes, so the text and selection the controller already
    // holds are fetched once here.
    syncFromController();
    // A field asks for the focus once it is on screen: asked for while
    // hidden, the request is lost and the first keys typed go nowhere.
    _wantsFocus = _options.autofocus && !_options.noKeyboard;
}

void AppTextField::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The flag is cleared as it is read, so only the first show takes the focus; a field hidden
    // and shown again leaves it where it is.
    if (!std::exchange(_wantsFocus, false))
        return;
    if (QWidget* input = editor())
        input->setFocus(Qt::OtherFocusReason);
}

AppTextField::~AppTextField() = default;

// noKeyboard wins over an explicit keyboardType, and that wins over the form derived from
// maxLines.
AppTextField::KeyboardType AppTextField::keyboardType() const
{
    if (_options.noKeyboard)
        return KeyboardType::none;
    if (_options.keyboardType)
        return *_options.keyboardType;
    return _options.maxLines && *_options.maxLines == 1 ? KeyboardType::text : KeyboardType::multiline;
}

QColor AppTextField::effectiveFill() const
{
    // A fully transparent fillColor counts as not given and falls back to the page background.
    return _options.fillColor.alpha() == 0 ? _options.colors.scaffoldBgColor() : _options.fillColor;
}

QWidget* AppTextField::editor() const
{
    return _line ? static_cast<QWidget*>(_line) : static_cast<QWidget*>(_multi);
}

void AppTextField::syncFromController()
{
    if (_syncing || !_controllerGuard)
        return;
    _syncing = true;
    TextController* c = _options.controller;
    if (_line) {
        // Text is set only when it differs, since setting it resets the cursor and the undo
        // history.
        if (_line->text() != c->text())
            _line->setText(c->text());
        // The length may be negative, which keeps the direction of the selection: base 4 and
        // extent 1 give -3, so the cursor ends up at 1.
        if (c->hasValidSelection())
            _line->setSelection(c->selectionBase(), c->selectionExtent() - c->selectionBase());
        else
            _line->setCursorPosition(int(c->text().size()));
    } else {
        if (_multi->toPlainText() != c->text())
            _multi->setPlainText(c->text());
        QTextCursor cursor = _multi->textCursor();
        if (c->hasValidSelection()) {
            cursor.setPosition(c->selectionBase());
            cursor.setPosition(c->selectionExtent(), QTextCursor::KeepAnchor);
        } else {
            cursor.movePosition(QTextCursor::End);
        }
        _multi->setTextCursor(cursor);
        updateHeight();
    }
    _syncing = false;
    updatePicker();
}

void AppTextField::syncToController()
{
    if (_syncing || !_controllerGuard)
        return;
    _syncing = true;
    QString text;
    int base;
    int extent;
    if (_line) {
        text = _line->text();
        extent = _line->cursorPosition();
        base = extent;
        if (_line->hasSelectedText()) {
            const int start = _line->selectionStart();
            const int end = start + int(_line->selectedText().size());
            // QLineEdit gives the start of a selection but not its anchor, so the anchor is the
            // end where the cursor is not. With characters 1 to 4 selected and the cursor at 1,
            // extent is 1 and base 4; with the cursor at 4, base is 1.
            base = extent == start ? end : start;
        }
    } else {
        text = _multi->toPlainText();
        const QTextCursor cursor = _multi->textCursor();
        base = cursor.anchor();
        extent = cursor.position();
    }
    // Compared before setValue overwrites the old text. Cursor moves also come through here, and
    // they must not call onChanged.
    const bool textChanged = text != _options.controller->text();
    _options.controller->setValue(text, base, extent);
    // Released before onChanged runs, so that a callback which changes the controller still
    // reaches the editor.
    _syncing = false;
    updatePicker();
    if (textChanged && _options.onChanged)
        _options.onChanged(text);
}

void AppTextField::updatePicker()
{
    if (!_pickerIcon)
        return;
    const ResponsiveSizes s = sizesOf(this);
    _checkShown = !_options.controller->text().isEmpty();
    if (_checkShown)
        _pickerIcon->setPixmap(appIconPixmap(AppIcon::check, s.si(20), AppColors::primary()));
    else
        _pickerIcon->setPixmap(appIconPixmap(AppIcon::picker, s.si(24), _options.colors.textColor()));
}

void AppTextField::updateHeight()
{
    if (!_multi)
        return;
    const QFontMetrics fm(_multi->font());
    int lines = std::max(1, _multi->document()->lineCount());
    // The layout of a QPlainTextEdit gives its document height in lines, not pixels, so it can be
    // compared with the line count and takes in wrapped lines.
    if (_multi->document()->documentLayout())
        lines = std::max(lines, int(_multi->document()->documentLayout()->documentSize().height()));
    lines = std::max(lines, _options.minLines.value_or(1));
    // Applied last, so maxLines wins over minLines. With limits of 2 and 4, one line of text gets
    // the height of two and six lines get that of four.
    if (_options.maxLines)
        lines = std::min(lines, *_options.maxLines);
    // With a document margin of 4 and no frame or contents margins this is 8 + 2 = 10, so three
    // lines spaced 17 pixels apart give a height of 61.
    const int margins = int(std::ceil(_multi->document()->documentMargin() * 2)) + _multi->contentsMargins().top()
        + _multi->contentsMargins().bottom() + _multi->frameWidth() * 2 + 2;
    _multi->setFixedHeight(lines * fm.lineSpacing() + margins);
}

void AppTextField::handleTap()
{
    // The callbacks and keyboards called below may lead to this field being deleted, so self is
    // tested before _options is read again.
    QPointer<AppTextField> self(this);
    if (_options.noKeyboard) {
        hidePlatformInput();
        if (_options.onTap)
            _options.onTap();
        return;
    }
    if (_options.numberKeypad) {
        // The keypad is one of the on-screen keyboards: with them switched
        // off in the settings the field takes the physical keyboard alone.
        if (VirtualKeyboardController::instance().enabled()) {
            hidePlatformInput();
            // One keyboard at a time: the text keyboard of another field
            // does not stay open under the keypad.
            VirtualKeyboardController::instance().hide();
            auto* sheet = new NumberKeyboardScreen(_options.controller, _options.onChanged, _options.colors);
            // A secret shows on the keypad as it shows in the field.
            sheet->setMasked(_line && _line->echoMode() != QLineEdit::Normal);
            Async::unawaited(showDesktopModal(sheet, this, 600.0), QStringLiteral("numberKeypad"));
        }
    } else {
        VirtualKeyboardController::instance().show(this, _options.controller, _options.onChanged);
    }
    if (self && _options.onTap)
        _options.onTap();
}

void AppTextField::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), _options.radius, _options.radius);
    p.fillPath(path, effectiveFill());
    // The focus border takes precedence over the plain one; a borderColor with alpha 0 draws none.
    if (_focused && _options.focusBorder) {
        p.setPen(QPen(AppColors::primary(), 1));
        p.drawPath(path);
    } else if (_options.borderColor.alpha() > 0) {
        p.setPen(QPen(_options.borderColor, 1));
        p.drawPath(path);
    }
}

void AppTextField::mouseReleaseEvent(QMouseEvent* event)
{
    // A release outside the field is no tap, so a press can be called off by dragging away.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        QPointer<AppTextField> self(this);
        handleTap();
        // A chooser is the face of the control around it (a pop-up menu, a
        // picker's button): the release goes on to that control, which took
        // the press, so its tap fires as well.
        if (self && _options.pickerMode)
            event->ignore();
        else
            event->accept();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

bool AppTextField::eventFilter(QObject* watched, QEvent* event)
{
    const bool onEditor = watched == editor() || (_multi && watched == _multi->viewport());
    if (onEditor) {
        switch (event->type()) {
        case QEvent::MouseButtonRelease: {
            auto* me = static_cast<QMouseEvent*>(event);
            auto* w = static_cast<QWidget*>(watched);
            // The tap is only observed: the event goes on to the editor, which still needs the
            // release to finish its own cursor and selection handling.
            if (me->button() == Qt::LeftButton && w->rect().contains(me->position().toPoint())) {
                // The press has placed the cursor already.
                handleTap();
            }
            break;
        }
        case QEvent::KeyPress: {
            // A field that submits takes Enter as its submit key, multi-line
            // or not: a scanner ends every code with it. Shift+Enter still
            // breaks the line.
            auto* key = static_cast<QKeyEvent*>(event);
            // Returning true keeps the key from the editor, so no line break is added to the
            // submitted text. The single-line editor submits through returnPressed instead.
            if (_multi && _options.onSubmitted && !isReadOnly()
                && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
                && !(key->modifiers() & Qt::ShiftModifier)) {
                _options.onSubmitted(_multi->toPlainText());
                return true;
            }
            break;
        }
        case QEvent::FocusIn:
            // The focus belongs to the inner editor, so the field has to note it and repaint
            // itself for paintEvent to change the border.
            _focused = true;
            update();
            break;
        case QEvent::FocusOut:
            _focused = false;
            update();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}
