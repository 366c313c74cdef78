/*
 * Shows the fiscal shift of one day and lets the user close it or print its report. A load reads
 * the settings and the drive's receipts, aggregates them into a summary for the chosen day and
 * then rebuilds the whole widget tree from the page's fields. Picking another day works on the
 * receipts already held and sends no request. Closing and printing run as coroutines that may
 * outlive the page, so they hold it through a QPointer and check it after waiting. Since a rebuild
 * discards the old widgets, state belongs in the fields and not in the widgets.
 */
#include "ui/pages/shift_page/shift_page.h"

#include "controllers/payment_controller.h"
#include "core/config/app_colors.h"
#include "core/config/app_text.h"
#include "core/config/font_utils.h"
#include "core/database/app_state_database.h"
#include "core/extensions/double_formatter.h"
#include "core/tax/rahmat_service.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/pages/shell_common.h"
#include "ui/pages/shift_page/shift_report.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/fiscal_screen_widget.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/layout_items.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/state_views.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

const QColor kShiftOpenColour(0x4C, 0xAF, 0x50);
const QColor kShiftClosedColour(0xFF, 0x98, 0x00);
const QColor kShiftNoDataColour(0x9E, 0x9E, 0x9E);
const QColor kShiftSalesColour(0x00, 0x96, 0x88);
const QColor kShiftRefundsColour(0xE5, 0x39, 0x35);
const QColor kShiftPrintColour(0x60, 0x7D, 0x8B);

// The calendar date in local time, read from the clock at each call, so the result changes at
// local midnight.
QDate shiftToday()
{
    return DateTime::now().toLocal().toQDateTime().date();
}

// Local midnight at the start of `d`, the form in which the figures take a day.
DateTime shiftDayStart(const QDate& d)
{
    return DateTime::local(d.year(), d.month(), d.day());
}

// Amounts are held in tiyin, a hundred to the sum: 1234550 is formatted as 12345.5.
QString shiftMoney(qint64 tiyin)
{
    return DoubleFormatter::priceUZS(double(tiyin) / 100);
}

// The colour comes in by value, so the shared constants above keep their full opacity.
QColor shiftTint(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

// A rounded card with a 2-px border of `colour` over a light tint of it.
QFrame* shiftCard(const QString& name, const QColor& colour, const AppColors& colors)
{
    auto* card = new QFrame;
    card->setObjectName(name);
    // An alpha of 24 out of 255 is a tint of about 9 %.
    const QColor fill = shiftTint(colour, 24);
    // The border is tied to the object name so that frames inside the card don't get one, and the
    // second rule clears it for the labels. HexArgb keeps the alpha in the colour text; a plain
    // name() would drop it and paint the card solid.
    card->setStyleSheet(QStringLiteral("QFrame#%1 { border: 2px solid %2; border-radius: 14px; background: %3; }"
                                       "QFrame#%1 QLabel { border: none; background: transparent; }")
                            .arg(name, colour.name(), fill.name(QColor::HexArgb)));
    Q_UNUSED(colors);
    return card;
}

QLabel* shiftLabel(const QString& name, const QString& text, const QFont& font, const QColor& colour)
{
    QLabel* l = Shell::label(text, font, colour);
    l->setObjectName(name);
    return l;
}

QWidget* shiftIconDisc(AppIcon icon, const QColor& colour, int size)
{
    auto* disc = new QLabel;
    disc->setFixedSize(size, size);
    disc->setAlignment(Qt::AlignCenter);
    // A radius of half the side makes the square label a circle. For a size of 48 the radius is 24
    // and the icon is 28 pixels, as 48 * 3 / 5 is cut to a whole number.
    disc->setStyleSheet(QStringLiteral("background: %1; border-radius: %2px;").arg(colour.name()).arg(size / 2));
    disc->setPixmap(appIconPixmap(icon, size * 3 / 5, Qt::white, disc->devicePixelRatioF()));
    return disc;
}

// A wide button; without `onTap` it is grey at 30 % and does nothing.
QWidget* shiftActionButton(const QString& name, const QString& title, AppIcon icon, const QColor& colour,
                           const AppColors& colors, SimpleButton::Action onTap)
{
    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    // Read before `onTap` is moved into the options, because the moved-from action can no longer
    // tell whether there was one, and the property at the end still needs the answer.
    const bool enabled = bool(onTap);
    const QColor ink = enabled ? QColor(Qt::white) : shiftTint(colors.textColor(), 110);
    auto* glyph = new QLabel;
    glyph->setPixmap(appIconPixmap(icon, 20, ink, glyph->devicePixelRatioF()));
    row->addWidget(glyph);
    row->addWidget(Shell::label(title, AppFonts::medium(16), ink));
    row->addStretch(1);
    AppPrimaryButton::Options o{.colors = colors};
    o.child = inner;
    // 77 out of 255 is the 30 % of the grey; the caller's `colour` is ignored when there is no
    // action.
    o.color = enabled ? colour : shiftTint(QColor(0x9E, 0x9E, 0x9E), 77);
    o.borderColor = o.color;
    o.onTap = std::move(onTap);
    o.insets = QMargins(0, 16, 0, 16);
    auto* button = new AppPrimaryButton(o);
    button->setObjectName(name);
    button->setProperty("enabledAction", enabled);
    return button;
}

} // namespace

ShiftPage::ShiftPage(QWidget* parent) : QWidget(parent), _day(shiftToday())
{
    setObjectName(QStringLiteral("ShiftPage"));
    setProperty("routeName", QStringLiteral("ShiftPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // rebuild() returns at once while there is no slot, so this has to be set before the first
    // call.
    _slot = layout;
    rebuild();
    load();
}

ShiftPage::~ShiftPage() = default;

// Compared with the clock each time, while `_day` stays as chosen: a page left open past midnight
// counts as a past day from its next rebuild on, and then offers the archive button in place of
// open or close.
bool ShiftPage::isToday() const
{
    return _day == shiftToday();
}

// Each load takes the next sequence number, which makes the answer of any load still running
// stale. The rebuild in between swaps the figures for the loading screen.
void ShiftPage::load()
{
    _loading = true;
    rebuild();
    Async::unawaited(runLoad(++_loadSeq), QStringLiteral("shift page load"));
}

// Collects everything in locals first and touches the page only after the last wait, once it is
// known that the page still exists and that no newer load has begun. With loads 1 and 2 running,
// the answer of 1 is dropped even if it comes last.
QCoro::Task<> ShiftPage::runLoad(quint64 seq)
{
    QPointer<ShiftPage> self(this);
    const DateTime day = shiftDayStart(_day);
    std::optional<DateTime> closedAt;
    std::optional<QList<RahmatReceiptListItem>> list;
    QString failure;
    try {
        const AppModel settings = co_await AppStateDatabase().getApp();
        if (settings.rahmatShiftClosedAt)
            closedAt = DateTime::tryParse(*settings.rahmatShiftClosedAt);
        // A missing and an empty address both fall back to the default one.
        const QString url = settings.fiscalDriveUrl && !settings.fiscalDriveUrl->isEmpty()
                                ? *settings.fiscalDriveUrl : RahmatService::kDefaultBaseUrl;
        RahmatService service(url);
        const auto reply = co_await service.getReceipts();
        // After this line `list` is set even when the reply has no success or no data; it stays
        // unset only if something threw, which is how the code below tells a failure from an empty
        // list.
        list = reply.success && reply.data ? *reply.data : QList<RahmatReceiptListItem>();
    } catch (...) {
        // Only the text is kept here. It is reported after the check below, so a failed load that
        // a newer one has replaced shows no toast.
        failure = Async::describeCurrentException();
    }
    // A newer load, or the page gone: this answer is dropped.
    if (!self || seq != self->_loadSeq)
        co_return;
    self->_closedAt = closedAt;
    if (list) {
        self->_receipts = *list;
        self->_summary = ShiftFigures::aggregate(self->_receipts, day, closedAt, DateTime::now());
    } else {
        // The receipts of the last good load are kept on failure and only the summary is emptied;
        // choosing a day afterwards aggregates those receipts again.
        self->_summary = ShiftSummary::empty(day);
        Async::reportError(QStringLiteral("shift page"), failure);
        ShowToast::error(self, failure);
    }
    // Must be cleared before rebuild(), which shows the loading screen for as long as it is set.
    // The signal follows a failed load as well as a good one.
    self->_loading = false;
    self->rebuild();
    Q_EMIT self->loaded();
}

// Does nothing until a load has finished, when there are neither receipts nor a summary. The
// present time is passed anew at each call, as the figures are worked out against it.
void ShiftPage::recompute()
{
    if (_receipts.isEmpty() && !_summary)
        return;
    _summary = ShiftFigures::aggregate(_receipts, shiftDayStart(_day), _closedAt, DateTime::now());
}

// Uses the receipts in memory and starts no load. Without receipts the summary is left as it
// stands and only the header takes the new date.
void ShiftPage::chooseDay(const QDate& day)
{
    _day = day;
    if (!_receipts.isEmpty())
        recompute();
    rebuild();
}

void ShiftPage::pickDate()
{
    QPointer<ShiftPage> self(this);
    const QDate today = shiftToday();
    // The lambda takes its values as parameters, not captures: parameters are copied into the
    // coroutine's frame, while captures would die with the temporary lambda at the end of this
    // statement, before the picker has answered.
    Async::unawaited(
        [](QPointer<ShiftPage> self, QDate first, QDate last, QDate current) -> QCoro::Task<> {
            const std::optional<QDate> picked = co_await showAppDatePicker(self, first, last, current);
            // With no date picked, or the page gone meanwhile, nothing changes.
            if (self && picked)
                self->chooseDay(*picked);
        }(self, today.addDays(-365), today, _day),
        QStringLiteral("shift page date"));
}

// Sends nothing and changes no state. The message tells the user that the shift opens by itself
// with the first fiscalised receipt.
void ShiftPage::onOpen()
{
    ShowToast::success(this, appText(QStringLiteral("Smena birinchi fiskallangan chekda avtomatik ochiladi")));
}

// Holds a loading dialog up while the fiscal day is being closed, takes it down on success and on
// failure, and reloads only if the closing went through. The page is passed as a parameter for the
// same reason as in pickDate().
void ShiftPage::onClose()
{
    QPointer<ShiftPage> self(this);
    Async::unawaited(
        [](QPointer<ShiftPage> self) -> QCoro::Task<> {
            // The route may be gone before the closing ends, so it is held weakly and tested
            // before it is removed.
            QPointer<Route> loading(showAppLoadingDialog(self));
            bool closed = false;
            try {
                const AppModel settings = co_await AppStateDatabase().getApp();
                if (!self)
                    co_return;
                PaymentController controller(fiscalScreenOf(self), std::make_shared<AppModel>(settings));
                closed = co_await controller.closeFiscalDay();
            } catch (...) {
                // Without this an exception would leave the loading dialog over the page. The
                // exception is passed on, so closeFinished() is not emitted in this case.
                if (self && loading)
                    if (AppNavigator* nav = AppNavigator::of(self))
                        nav->remove(loading);
                throw;
            }
            if (!self)
                co_return;
            if (loading)
                if (AppNavigator* nav = AppNavigator::of(self))
                    nav->remove(loading);
            if (closed) {
                // The clock's time stands in until load() below has read the stored closing time,
                // which then replaces it.
                self->_closedAt = DateTime::now();
                self->_summary = self->_receipts.isEmpty()
                                     ? ShiftSummary::empty(shiftDayStart(self->_day))
                                     : ShiftFigures::aggregate(self->_receipts, shiftDayStart(self->_day),
                                                               self->_closedAt, DateTime::now());
                self->rebuild();
                ShowToast::success(self, appText(QStringLiteral("Smena yopildi")));
                self->load();
            }
            // Emitted with false as well, when the controller returned without closing. After a
            // successful closing it does not wait for the reload to finish.
            Q_EMIT self->closeFinished(closed);
        }(self),
        QStringLiteral("shift close"));
}

void ShiftPage::onPrintReport()
{
    // The same condition leaves the print button without an action in rebuild(); the test here
    // covers calls that come another way.
    if (!_summary || _summary->isEmpty())
        return;
    // Summary and number are copied before the first wait, because a reload or another day can
    // replace `_summary` while the report is being made. The printed report therefore shows the
    // figures as they were at the tap.
    const ShiftSummary summary = *_summary;
    const int number = ShiftFigures::shiftNumber(_receipts, summary.date);
    QPointer<ShiftPage> self(this);
    Async::unawaited(
        [](QPointer<ShiftPage> self, ShiftSummary summary, int number) -> QCoro::Task<> {
            const AppModel settings = co_await AppStateDatabase().getApp();
            // The fonts must be ready before the document is built; they are loaded here only if
            // nobody has done so yet.
            if (!FontUtils::instance().isReady())
                co_await FontUtils::instance().init();
            const pdf::Document document = ShiftReport::build(settings, number, summary, DateTime::now());
            co_await ShiftReport::print(settings, document);
            // Printing itself does not need the page and goes on after it has closed; only the
            // signal does.
            if (self)
                Q_EMIT self->reportPrinted();
        }(self, summary, number),
        QStringLiteral("shift report"));
}

namespace {
// Below this width the page stacks its parts: each title, figure and button
// keeps the whole width of the page.
constexpr int kShiftNarrowWidth = 640;
} // namespace

void ShiftPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool narrow = width() < kShiftNarrowWidth;
    // The tree is rebuilt only when the width crosses the limit: going from 900 to 700 leaves it
    // alone, going from 700 to 600 rebuilds it stacked.
    if (narrow != _narrow) {
        _narrow = narrow;
        rebuild();
    }
}

// Makes the whole content anew from the day, the summary, the loading flag and the width, so it
// must be called after any of them changes. No pointer to a widget inside the content may be kept
// across a call.
void ShiftPage::rebuild()
{
    if (!_slot)
        return;
    _narrow = width() < kShiftNarrowWidth;
    // A rebuild can start from a tap on a button inside this very content, such as refresh, so the
    // old tree may not be deleted on the spot. Hiding it takes it out of the layout until the
    // event loop deletes it.
    if (_content) {
        _content->hide();
        _content->deleteLater();
    }
    const AppColors colors = AppStateSource::currentColors();
    auto* body = new QWidget;
    Shell::fillBackground(body, colors.scaffoldBgColor());
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(24, 16, 24, 24);
    col->setSpacing(16);

    // Header: icon, title, refresh and the day.
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    auto* glyph = new QLabel;
    glyph->setPixmap(appIconPixmap(AppIcon::shift, 28, colors.textColor(), glyph->devicePixelRatioF()));
    head->addWidget(glyph);
    head->addWidget(shiftLabel(QStringLiteral("shiftTitle"), appText(QStringLiteral("Smena")), AppFonts::weighted(700, 24),
                               colors.textColor()));
    head->addStretch(1);
    // A narrow page puts the refresh and the day on a line of their own
    // under the title.
    QHBoxLayout* tools = head;
    if (_narrow) {
        col->addLayout(head);
        tools = new QHBoxLayout;
        tools->setSpacing(12);
    }
    auto* refresh = new FilterChip(colors, QString(), false, FilterChip::Look::filter, [this] { load(); });
    refresh->setIcon(AppIcon::sync);
    refresh->setObjectName(QStringLiteral("shiftRefreshButton"));
    tools->addWidget(refresh);
    auto* date = new FilterChip(colors, ShiftFigures::fmtDate(shiftDayStart(_day)), false, FilterChip::Look::filter,
                                [this] { pickDate(); });
    date->setIcon(AppIcon::picker);
    date->setObjectName(QStringLiteral("shiftDateButton"));
    tools->addWidget(date);
    if (_narrow)
        tools->addStretch(1);
    // On a wide page `tools` is the title line itself, which enters the column only here; a narrow
    // page has already added the title line above.
    col->addLayout(tools);

    // The header is in place by now, so refresh and date can still be used while the figures load.
    // This exit must set `_content` too, or the next rebuild would leave the loading screen
    // behind.
    if (_loading || !_summary) {
        col->addWidget(new AppLoadingScreen, 1);
        _content = body;
        _slot->addWidget(body);
        return;
    }
    const ShiftSummary& s = *_summary;

    // Status card.
    const QColor status = s.isOpen ? kShiftOpenColour : (!s.isEmpty() ? kShiftClosedColour : kShiftNoDataColour);
    const QString title = s.isOpen ? QStringLiteral("Smena OCHIQ")
                                   : (!s.isEmpty() ? QStringLiteral("Smena yopiq") : QStringLiteral("Ma'lumot yo'q"));
    QString second;
    if (s.firstReceiptAt)
        second = appText(QStringLiteral("Birinchi chek")) + QStringLiteral(": ") + ShiftFigures::fmtTime(*s.firstReceiptAt);
    else
        second = appText(isToday() ? QStringLiteral("Bugun chek yozilmadi") : QStringLiteral("Bu kunda chek yo'q"));
    QFrame* statusCard = shiftCard(QStringLiteral("shiftStatusCard"), status, colors);
    statusCard->setProperty("statusColour", status.name());
    auto* statusRow = new QHBoxLayout(statusCard);
    statusRow->setContentsMargins(20, 16, 20, 16);
    statusRow->setSpacing(16);
    statusRow->addWidget(shiftIconDisc(s.isOpen ? AppIcon::checkCircle : AppIcon::shift, status, 48));
    auto* statusText = new QVBoxLayout;
    statusText->setSpacing(4);
    statusText->addWidget(shiftLabel(QStringLiteral("shiftStatusTitle"), appText(title), AppFonts::weighted(700, 20), status));
    statusText->addWidget(shiftLabel(QStringLiteral("shiftStatusLine"), second, AppFonts::regular(15), colors.secondaryColor()));
    statusRow->addLayout(statusText, 1);
    col->addWidget(statusCard);

    // Sales and refunds.
    const auto statCard = [&](const QString& name, const QString& key, AppIcon icon, const QColor& colour, int count,
                              qint64 cash, qint64 card) {
        // `name` is also the prefix of the labels' object names: "shiftSales" gives
        // "shiftSalesCount", "shiftSalesTotal" and so on.
        QFrame* frame = shiftCard(name, colour, colors);
        auto* c = new QVBoxLayout(frame);
        c->setContentsMargins(20, 16, 20, 16);
        c->setSpacing(6);
        auto* top = new QHBoxLayout;
        auto* icn = new QLabel;
        icn->setPixmap(appIconPixmap(icon, 22, colour, icn->devicePixelRatioF()));
        top->addWidget(icn);
        top->addWidget(Shell::label(appText(key), AppFonts::medium(16), colors.textColor()));
        top->addStretch(1);
        c->addLayout(top);
        c->addWidget(shiftLabel(name + QStringLiteral("Count"), QString::number(count) + QLatin1Char(' ') + appText(QStringLiteral("ta")),
                                AppFonts::weighted(700, 22), colors.textColor()));
        c->addWidget(shiftLabel(name + QStringLiteral("Total"), shiftMoney(cash + card), AppFonts::weighted(700, 18), colour));
        // The split shows only if there is an amount, and then both lines appear even if one is
        // zero. Cash of 150000 and card of 50000 tiyin give a total of 2000 with 1500 and 500
        // under it; with both at zero the total stands alone.
        if (cash > 0 || card > 0) {
            c->addWidget(shiftLabel(name + QStringLiteral("Cash"), appText(QStringLiteral("Naqd")) + QStringLiteral(": ") + shiftMoney(cash),
                                    AppFonts::regular(13), colors.secondaryColor()));
            c->addWidget(shiftLabel(name + QStringLiteral("Card"), appText(QStringLiteral("Karta")) + QStringLiteral(": ") + shiftMoney(card),
                                    AppFonts::regular(13), colors.secondaryColor()));
        }
        return frame;
    };
    auto* stats = new QBoxLayout(_narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    stats->setSpacing(16);
    stats->addWidget(statCard(QStringLiteral("shiftSales"), QStringLiteral("Sotuvlar"), AppIcon::receipt, kShiftSalesColour,
                              s.salesCount, s.salesCashTiyin, s.salesCardTiyin), 1);
    stats->addWidget(statCard(QStringLiteral("shiftRefunds"), QStringLiteral("Qaytarishlar"), AppIcon::undo, kShiftRefundsColour,
                              s.refundsCount, s.refundsCashTiyin, s.refundsCardTiyin), 1);
    col->addLayout(stats);

    // Info rows.
    auto* info = new QFrame;
    info->setObjectName(QStringLiteral("shiftInfo"));
    info->setStyleSheet(QStringLiteral("QFrame#shiftInfo { background: %1; border-radius: 14px; }").arg(colors.cardColor().name()));
    auto* rows = new QVBoxLayout(info);
    rows->setContentsMargins(20, 12, 20, 12);
    rows->setSpacing(10);
    // A narrow page shows each figure under its name.
    const auto infoRow = [&](const QString& name, const QString& key, const QString& value) {
        auto* r = new QBoxLayout(_narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
        r->setSpacing(_narrow ? 2 : 0);
        r->addWidget(Shell::label(appText(key) + QStringLiteral(": "), AppFonts::regular(15), colors.secondaryColor()));
        r->addWidget(shiftLabel(name, value, AppFonts::weighted(700, 15), colors.textColor()));
        // The stretch takes up the spare width, which keeps the value next to its name.
        if (!_narrow)
            r->addStretch(1);
        rows->addLayout(r);
    };
    infoRow(QStringLiteral("shiftVat"), QStringLiteral("Jami QQS"), ShiftFigures::vatText(s.vatTiyin));
    // This figure goes to the formatter undivided, unlike the tiyin amounts that pass through
    // shiftMoney().
    infoRow(QStringLiteral("shiftNet"), QStringLiteral("Sof tushum"), DoubleFormatter::priceUZS(s.netSumUzs()));
    // The row is left out without a first number; without a last one the right side of the arrow
    // stays empty.
    if (s.firstReceiptSeq)
        infoRow(QStringLiteral("shiftReceiptSeqs"), QStringLiteral("Chek raqamlari"),
                *s.firstReceiptSeq + QStringLiteral(" → ") + s.lastReceiptSeq.value_or(QString()));
    if (s.firstReceiptAt) {
        const auto at = [](const DateTime& t) { return ShiftFigures::fmtDate(t) + QLatin1Char(' ') + ShiftFigures::fmtTime(t); };
        infoRow(QStringLiteral("shiftFirstOperation"), QStringLiteral("Birinchi operatsiya"), at(*s.firstReceiptAt));
        // If no last time is set, the first one is shown in both rows.
        infoRow(QStringLiteral("shiftLastOperation"), QStringLiteral("Oxirgi operatsiya"), at(s.lastReceiptAt.value_or(*s.firstReceiptAt)));
    }
    col->addWidget(info);
    col->addStretch(1);

    // Buttons.
    auto* buttons = new QBoxLayout(_narrow ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    buttons->setSpacing(_narrow ? 12 : 16);
    // Left empty for a day without receipts, which makes shiftActionButton() draw the button grey
    // and inert.
    SimpleButton::Action print;
    if (!s.isEmpty())
        print = [this] { onPrintReport(); };
    buttons->addWidget(shiftActionButton(QStringLiteral("shiftPrintButton"), appText(QStringLiteral("Chop etish")),
                                         AppIcon::printer, kShiftPrintColour, colors, print), 1);
    // Only today's shift can be opened or closed. Another day gets an inert button whatever its
    // state, so the open flag is looked at for today alone.
    if (!isToday())
        buttons->addWidget(shiftActionButton(QStringLiteral("shiftArchiveButton"), appText(QStringLiteral("Arxiv kun")),
                                             AppIcon::shift, kShiftNoDataColour, colors, {}), 1);
    else if (s.isOpen)
        buttons->addWidget(shiftActionButton(QStringLiteral("shiftCloseButton"), appText(QStringLiteral("Smenani yopish")),
                                             AppIcon::cancel, kShiftRefundsColour, colors, [this] { onClose(); }), 1);
    else
        buttons->addWidget(shiftActionButton(QStringLiteral("shiftOpenButton"), appText(QStringLiteral("Smenani ochish")),
                                             AppIcon::checkCircle, kShiftOpenColour, colors, [this] { onOpen(); }), 1);
    col->addLayout(buttons);

    // Stacked, the page is taller than a phone: it scrolls, never squeezes.
    if (_narrow) {
        auto* scroll = new QScrollArea;
        scroll->setObjectName(QStringLiteral("shiftScroll"));
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setWidgetResizable(true);
        // The body is resized to the viewport's width, so scrolling is meant to be vertical only.
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidget(body);
        Shell::fillBackground(scroll->viewport(), colors.scaffoldBgColor());
        // The outermost widget has to be remembered: deleting the scroll area takes the body with
        // it, while deleting just the body would leave an empty scroll area in the slot.
        _content = scroll;
        _slot->addWidget(scroll);
        return;
    }
    _content = body;
    _slot->addWidget(body);
}
