/*
 * Builds the common frame of the settings screens and carries their changes to the app record. The
 * widget factories return widgets without a parent, so the caller has to put them into a layout
 * that takes them over. A change is a function applied to the record: storeNow() and
 * storeAndConfirm() both pass it to storeRecord(), which writes it through AppStateDatabase and
 * then invalidates appStateProvider, so that what depends on the record can reload. Inputs for
 * sizes use decimalText() on the way in and readNumber() on the way out.
 */
#include "ui/screens/settings/settings_layout.h"

#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "providers/app_state_provider.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/show_toast.h"
#include "core/utils/async.h"
#include "core/utils/timers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>

namespace {
// A QLabel draws plain text in the WindowText role. The palette is copied and changed in that one
// role, so the others stay as they were.
void paintTextColour(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}
} // namespace

SettingsSectionWrapper::SettingsSectionWrapper(const AppColors& colors, const QString& title, AppIcon icon,
                                               const QColor& accent, const QList<QWidget*>& children,
                                               QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("settingsSection"));
    // A plain widget paints no background of its own; with this flag it is filled with the Window
    // colour set below.
    setAutoFillBackground(true);
    QPalette bg = palette();
    bg.setColor(QPalette::Window, colors.scaffoldBgColor());
    setPalette(bg);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QWidget;
    header->setAutoFillBackground(true);
    QPalette hp = header->palette();
    hp.setColor(QPalette::Window, colors.cardColor());
    header->setPalette(hp);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(24, 18, 24, 18);
    row->setSpacing(14);
    auto* iconLabel = new QLabel;
    iconLabel->setPixmap(appIconPixmap(icon, 28, accent, devicePixelRatioF()));
    row->addWidget(iconLabel);
    _title = new QLabel(title);
    _title->setObjectName(QStringLiteral("settingsSectionTitle"));
    _title->setFont(AppFonts::extraBold(22));
    paintTextColour(_title, colors.textColor());
    row->addWidget(_title, 1);
    outer->addWidget(header);

    QWidget* body = nullptr;
    // The call sets body through its reference parameter; before this line it is null.
    QScrollArea* scroll = SettingsParts::scrollingBody(colors, body);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);
    for (QWidget* child : children)
        column->addWidget(child);
    // The stretch takes up the spare height, so a few cards stay at the top instead of spreading
    // out. The header lies outside the scroll area and therefore stays in view.
    column->addStretch();
    outer->addWidget(scroll, 1);
}

SettingsCard::SettingsCard(const AppColors& colors, const QList<QWidget*>& children, std::optional<int> spacing,
                           QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
{
    _column = new QVBoxLayout(this);
    // The spacing argument sets the inner margin, 16 if it is left out; the gap between the
    // children is 12 either way.
    const int inner = spacing.value_or(16);
    _column->setContentsMargins(inner, inner, inner, inner);
    _column->setSpacing(12);
    // Children keep their natural width at the top left. A caller that wants them to fill the card
    // replaces this through column().
    _column->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    for (QWidget* child : children)
        _column->addWidget(child);
}

// The card is painted by hand because a palette background cannot have round corners.
void SettingsCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(_colors.dividerColor(), 1));
    p.setBrush(_colors.cardColor());
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
}

QLabel* SettingsParts::label(const AppColors& colors, const QString& text, bool bold)
{
    auto* l = new QLabel(text);
    // Wrapping lets a long text grow in height instead of forcing the card wider.
    l->setWordWrap(true);
    l->setFont(bold ? AppFonts::extraBold(17) : AppFonts::medium(14));
    paintTextColour(l, bold ? colors.textColor() : colors.secondaryColor());
    return l;
}

AppPrimaryButton* SettingsParts::saveButton(const AppColors& colors, SimpleButton::Action onTap,
                                            const QString& objectName)
{
    AppPrimaryButton::Options o;
    o.colors = colors;
    o.title = appText(QStringLiteral("save"));
    o.onTap = std::move(onTap);
    auto* button = new AppPrimaryButton(o);
    button->setObjectName(objectName);
    return button;
}

// Returns a copy, or a default record while no model is loaded, so callers need no null check.
// Editing the copy changes nothing; changes go through the store methods.
AppModel SettingsParts::currentRecord()
{
    const AppStateSource::Snapshot s = AppStateSource::current()->snapshot();
    return s.model ? *s.model : AppModel();
}

// The change is taken by value so that the coroutine frame owns it: the caller has usually
// returned before it is applied.
QCoro::Task<> SettingsParts::storeRecord(Change change)
{
    // The control that asked may be rebuilt by the reload: let its handler
    // return first.
    co_await Timers::wait(0);
    co_await AppStateDatabase().changeApp(std::move(change));
    // The provider is invalidated only after the write has finished, so the reload finds the new
    // values. If the write throws, this step is skipped.
    if (hasGlobalContainer())
        globalContainer().invalidate(appStateProvider);
}

QScrollArea* SettingsParts::scrollingBody(const AppColors& colors, QWidget*& body)
{
    auto* scroll = new QScrollArea;
    // The body follows the width of the viewport, and as the horizontal bar is off, the content
    // has to fit that width.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    body = new QWidget;
    body->setAutoFillBackground(true);
    QPalette bg = body->palette();
    bg.setColor(QPalette::Window, colors.scaffoldBgColor());
    body->setPalette(bg);
    scroll->setWidget(body);
    return scroll;
}

// busy(true) runs at once; after the write come busy(false), the toast and done, in that order. If
// the write fails, busy(false) runs and the exception goes on to Async::unawaited, with no toast
// and no done. Once the owner is gone none of the later callbacks run, because they may reach into
// it; the write itself still takes place.
void SettingsParts::storeAndConfirm(QWidget* owner, Change change, const QString& toast, const QString& source,
                                    std::function<void()> done, std::function<void(bool)> busy)
{
    if (busy)
        busy(true);
    Async::unawaited(
        [](QPointer<QWidget> owner, Change change, QString toast, std::function<void()> done,
           std::function<void(bool)> busy) -> QCoro::Task<> {
            try {
                co_await storeRecord(std::move(change));
            } catch (...) {
                if (busy && owner)
                    busy(false);
                throw;
            }
            if (!owner)
                co_return;
            if (busy)
                busy(false);
            ShowToast::success(owner, toast);
            if (done)
                done();
        }(QPointer<QWidget>(owner), std::move(change), toast, std::move(done), std::move(busy)),
        source);
}

// For controls that show their new state themselves, so success brings no message. The change is
// copied into the coroutine, and the caller's function need not outlive this call.
void SettingsParts::storeNow(const std::function<void(AppModel&)>& change, const QString& source)
{
    Async::unawaited(storeRecord(change), source);
}

// The whole text has to be a finite number: "7.5" and " +7.5 " give 7.5, while "7,5", "12px",
// "nan" and "1e999" give no value. from_chars ignores the locale, so the point is the only decimal
// mark.
std::optional<double> SettingsParts::readNumber(const QString& text)
{
    // A character outside Latin-1 becomes a question mark here, which the parser then refuses.
    const QByteArray bytes = text.trimmed().toLatin1();
    if (bytes.isEmpty() || text.trimmed().size() != bytes.size())
        return std::nullopt;
    double value = 0;
    const char* end = bytes.constData() + bytes.size();
    const char* begin = bytes.constData();
    // from_chars accepts a minus sign but no plus, so the plus is skipped by hand. A lone "+"
    // leaves nothing to parse and gives no value.
    if (*begin == '+')
        ++begin;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString SettingsParts::decimalText(double value)
{
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    QString text = QString::fromLatin1(buffer, ec == std::errc() ? int(ptr - buffer) : 0);
    // A text with an exponent must not get ".0" after it, and the letter n catches both "inf" and
    // "nan".
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1Char('n')))
        text += QStringLiteral(".0");
    return text;
}

AppTextField* SettingsParts::field(const AppColors& colors, TextController* controller, const QString& hint,
                                   const QString& objectName, bool numeric)
{
    AppTextField::Options o;
    o.maxLines = 1;
    // The text lives in the controller, so a field built anew with the same controller shows what
    // was typed before; the printing sheet relies on this.
    o.controller = controller;
    o.colors = colors;
    o.hint = hint;
    o.numberKeypad = numeric;
    o.borderColor = colors.dividerColor();
    auto* f = new AppTextField(o);
    f->setObjectName(objectName);
    return f;
}

QWidget* SettingsParts::divider(const AppColors& colors)
{
    auto* line = new QWidget;
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(colors.dividerColor().name()));
    return line;
}

// All entries get the same stretch. A null entry becomes an empty widget that still takes its
// share, so a row of two and a null lines up with a row of three.
QWidget* SettingsParts::row(const QList<QWidget*>& widgets, int spacing)
{
    auto* w = new QWidget;
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(spacing);
    for (QWidget* child : widgets)
        h->addWidget(child ? child : new QWidget, 1);
    return w;
}

QWidget* SettingsParts::labelled(const AppColors& colors, const QString& text, QWidget* field)
{
    auto* w = new QWidget;
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(6);
    v->addWidget(label(colors, text));
    v->addWidget(field);
    return w;
}

// The build function is kept by the wrapper and can run many times, so what it captures must live
// as long as the wrapper, and state that should outlast a rebuild belongs outside it. The model is
// not passed on; a builder that needs the record calls currentRecord().
QWidget* SettingsParts::rebuilt(std::function<QWidget*(const AppColors& colors)> build)
{
    return new AppStateWrapper([build = std::move(build)](const AppColors& colors, const AppModel*) -> QWidget* {
        return build(colors);
    });
}
