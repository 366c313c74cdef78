/*
 * Builds the report dashboard and keeps it current. The constructor lays out the totals box, the
 * chart and a table-driven grid of cards, then subscribes to the data providers; a provider change
 * runs refresh, which redraws totals and cards together. A picked period goes through the pickers
 * to loadPeriod, which awaits the sums and stores them in _figures, where shownFigures finds them.
 * The purchases sum travels separately through onGetShopping. Both loads are coroutines that can
 * overlap or outlive the page, so they take a generation number and a QPointer before suspending
 * and check them before storing a result.
 */
#include "ui/pages/monitoring_pages/monitoring_page.h"

#include "controllers/monitoring_controller.h"
#include "core/config/app_text.h"
#include "core/database/isar_database.h"
#include "core/database/shopping_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/order_models/order.h"
#include "core/model/order_models/order_cancellation.h"
#include "core/model/order_models/order_query.h"
#include "core/services/crash_log_service.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/order_providers.h"
#include "providers/provider_watcher.h"
#include "providers/warehouse_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/monitoring_pages/fiscal_stats_modal.h"
#include "ui/pages/monitoring_pages/monitoring_cancellations_page.h"
#include "ui/pages/monitoring_pages/monitoring_categories_page.h"
#include "ui/pages/monitoring_pages/monitoring_employees_page.h"
#include "ui/pages/monitoring_pages/monitoring_fiscal_page.h"
#include "ui/pages/monitoring_pages/monitoring_ingredients_page.h"
#include "ui/pages/monitoring_pages/monitoring_orders_page.h"
#include "ui/pages/monitoring_pages/monitoring_payments_page.h"
#include "ui/pages/monitoring_pages/monitoring_places_page.h"
#include "ui/pages/monitoring_pages/monitoring_products_page.h"
#include "ui/pages/monitoring_pages/monitoring_shopping_page.h"
#include "ui/pages/page_routes.h"
#include "ui/screens/chart_screens/monitoring_chart_screen.h"
#include "ui/screens/monitoring_screen/monitoring_card_screen.h"
#include "ui/screens/monitoring_screen/monitoring_page_items.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/widget_controller_context.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Only the first character changes: "sales report" becomes "Sales report". The rest keeps its
// case, so abbreviations inside a translated text survive.
QString capitalizedText(const QString& text)
{
    if (text.size() < 2)
        return text.toUpper();
    return text.left(1).toUpper() + text.mid(1);
}

// The moment is turned into local time before its date is taken, since near midnight another zone
// could give the neighbouring day. The month name follows the default locale: 5 March 2025 reads
// "2025, 05-March" in English.
QString dashboardDateText(const DateTime& moment)
{
    return QLocale().toString(moment.toLocal().toQDateTime().date(), QStringLiteral("yyyy, dd-MMMM"));
}

// Returns a copy, so the print coroutines don't depend on the snapshot while they are suspended.
// With no state source or no model in it, a default AppModel is handed out instead of
// dereferencing null.
AppModel dashboardAppModel()
{
    AppStateSource* source = AppStateSource::current();
    const AppModel* model = source ? source->snapshot().model : nullptr;
    return model ? *model : AppModel();
}

QPushButton* dashboardHeaderButton(const QString& name, const QString& text, const AppColors& colors)
{
    auto* b = new QPushButton(appIcon(AppIcon::printer, colors.textColor()), text);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(AppFonts::medium(15));
    b->setMinimumHeight(44);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 12px;"
                                    " padding: 0 16px; }")
                         .arg(colors.cardColor().name(), colors.textColor().name()));
    return b;
}

// A card's place in the table is its number minus one. The constructor, refreshCards and
// openReport all rely on that order, so moving an entry means changing the three of them together.
struct ReportCardSpec {
    const char* titleKey;
    AppIcon icon;
    // Only tested for null here: it decides whether the card gets a tap action. The page itself is
    // picked by card number in openReport.
    const char* route; // the report page the card opens; none: nothing
    // Share of the window's width given to the opened report: 0.8 of a 1200 pixel window is 960
    // pixels.
    double width;
};

const ReportCardSpec kReportCards[] = {
    {"employees", AppIcon::shift, "MonitoringEmployeesPage", 0.8},
    {"products", AppIcon::drink, "MonitoringProductsPage", 0.96},
    {"orders", AppIcon::receipt, "MonitoringOrdersPage", 0.8},
    {"ingredients", AppIcon::ruler, "MonitoringIngredientsPage", 0.8},
    {"payments", AppIcon::payments, "MonitoringPaymentsPage", 0.8},
    {"Categories", AppIcon::gridView, "MonitoringCategoriesPage", 0.8},
    {"fiscalReports", AppIcon::qrCode, "MonitoringFiscalPage", 0.8},
    {"shopping", AppIcon::upload, "MonitoringShoppingPage", 0.8},
    {"cancellations", AppIcon::cancel, "MonitoringCancellationsPage", 0.8},
    {"qaytarilgan", AppIcon::undo, nullptr, 0},
    {"discountReport", AppIcon::discount, "DiscountReportPage", 0.9},
    {"places", AppIcon::diningTable, "MonitoringPlacesPage", 0.8},
};

} // namespace

// ---- pickers ---------------------------------------------------------------------------

QCoro::Task<std::optional<DateTime>> MonitoringPickers::pickDateTime(QWidget* context)
{
    // The dialogs suspend this coroutine, and the widget may be destroyed meanwhile; the QPointer
    // then turns null instead of dangling.
    QPointer<QWidget> self(context);
    const QDate today = QDate::currentDate();
    const std::optional<QDate> day = co_await showAppDatePicker(context, QDate(2025, 1, 1), today, today);
    if (!day)
        co_return std::nullopt;
    // Stays empty when the widget went away during the date picker, which ends in the same 00:00
    // as a cancelled time picker.
    std::optional<QTime> time;
    if (self)
        time = co_await showAppTimePicker(self, QTime(0, 0));
    const QTime at = time.value_or(QTime(0, 0));
    co_return DateTime::local(day->year(), day->month(), day->day(), at.hour(), at.minute());
}

QCoro::Task<std::optional<std::pair<DateTime, DateTime>>> MonitoringPickers::pickDateTimeRange(QWidget* context)
{
    QPointer<QWidget> self(context);
    const QDate today = QDate::currentDate();
    const std::optional<QDate> first = co_await showAppDatePicker(context, QDate(2025, 1, 1), today, today,
                                                                  appText(QStringLiteral("startDate")));
    // Without the widget there is no parent for the second date picker, so the whole choice is
    // dropped, as if cancelled.
    if (!first || !self)
        co_return std::nullopt;
    const std::optional<QDate> last =
        co_await showAppDatePicker(self, QDate(2025, 1, 1), today, today, appText(QStringLiteral("endDate")));
    if (!last)
        co_return std::nullopt;
    // These defaults serve twice: as the time each picker opens with and as the result when it is
    // cancelled or can't be shown.
    QTime startTime(0, 0);
    QTime endTime(23, 59);
    if (self)
        startTime = (co_await showAppTimePicker(self, startTime, QStringLiteral("Boshlanish soati"))).value_or(startTime);
    if (self)
        endTime = (co_await showAppTimePicker(self, endTime, QStringLiteral("Tugash soati"))).value_or(endTime);
    const DateTime start =
        DateTime::local(first->year(), first->month(), first->day(), startTime.hour(), startTime.minute());
    // The end minute is part of the range.
    const DateTime end =
        DateTime::local(last->year(), last->month(), last->day(), endTime.hour(), endTime.minute()).addSeconds(60);
    // With both default times, 3 March to 5 March gives [3 March 00:00, 6 March 00:00): 23:59 plus
    // 60 seconds reaches the next midnight, so the last day is covered whole.
    co_return std::pair{start, end};
}

// ---- the page ---------------------------------------------------------------------------

MonitoringPage::MonitoringPage(QWidget* parent)
    : QWidget(parent), _colors(AppStateSource::currentColors()), _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("MonitoringPage"));
    setProperty("routeName", QStringLiteral("MonitoringPage"));
    ListPageParts::paintPageBackground(this, _colors);
    // The week is summed anew each time the dashboard is built.
    globalContainer().invalidate(weeklySalesProvider);
    // The figures are read off the event loop while the page is built: the
    // count of every order and the week read years of orders.
    _watcher->watch(shoppingCountProvider);
    // These watches are set up before any widget exists. That works because the changed signal is
    // connected only near the end of the constructor, once everything refresh touches has been
    // created.
    _watcher->watch(orderLengthProvider);
    _watcher->watch(weeklySalesProvider);
    _watcher->watch(todayOrderStatsProvider);
    _watcher->watch(todayDashboardCountsProvider);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* title = ListPageParts::textLabel(appText(QStringLiteral("reports")), AppFonts::extraBold(28), _colors.textColor());
    title->setObjectName(QStringLiteral("pageTitle"));
    auto* printDayButton =
        dashboardHeaderButton(QStringLiteral("printDayButton"), appText(QStringLiteral("monitoringCheckPrint")), _colors);
    connect(printDayButton, &QPushButton::clicked, this, &MonitoringPage::printDay);
    auto* printRangeButton = dashboardHeaderButton(
        QStringLiteral("printRangeButton"), capitalizedText(appText(QStringLiteral("reportsForRange"))), _colors);
    connect(printRangeButton, &QPushButton::clicked, this, &MonitoringPage::printRange);
    // The two buttons beside the title, or under it one above the other
    // where the window is narrow.
    auto* buttons = new QWidget;
    buttons->setObjectName(QStringLiteral("printButtons"));
    auto* buttonRow = new QBoxLayout(QBoxLayout::LeftToRight, buttons);
    buttonRow->setContentsMargins(0, 0, 0, 0);
    buttonRow->setSpacing(12);
    buttonRow->addWidget(printDayButton);
    buttonRow->addWidget(printRangeButton);
    WrappingHeadRow::Options head;
    head.lead = title;
    head.movable = buttons;
    head.margins = QMargins(24, 16, 24, 12);
    // Called with the head's arrangement, so the buttons' own direction follows it. The row layout
    // is captured by pointer and belongs to the buttons widget.
    head.onArranged = [buttonRow](bool stacked) {
        buttonRow->setDirection(stacked ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
    };
    _head = new WrappingHeadRow(head);
    _head->setObjectName(QStringLiteral("monitoringHead"));
    outer->addWidget(_head);

    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("monitoringScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the bar permanently shown, the width left for the body doesn't depend on whether its
    // content overflows.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("monitoringBody"));
    ListPageParts::paintPageBackground(body, _colors);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(24, 0, 24, 24);
    col->setSpacing(16);
    _bodyColumn = col;

    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("monitoringTotalsBox"));
    // Lets the widget paint the background and rounded corners given by the style sheet. The rule
    // is bound to the object name, so it doesn't spread to the child widgets in the box.
    box->setAttribute(Qt::WA_StyledBackground);
    box->setStyleSheet(QStringLiteral("#monitoringTotalsBox { background: white; border-radius: 16px; }"));
    auto* bl = new QVBoxLayout(box);
    bl->setContentsMargins(16, 16, 16, 16);
    _totalsColumn = bl;
    bl->setSpacing(14);
    // Created empty; redrawTotals writes the text, first through the refresh call at the end of
    // the constructor. The color is fixed because the box behind it is white whatever _colors
    // holds.
    _period = ListPageParts::textLabel(QString(), AppFonts::extraBold(18), QColor(0x22, 0x22, 0x22));
    _period->setObjectName(QStringLiteral("periodLabel"));
    _period->setWordWrap(true);
    auto* periodChips = new QWidget;
    auto* periodRow = new QHBoxLayout(periodChips);
    periodRow->setContentsMargins(0, 0, 0, 0);
    periodRow->setSpacing(8);
    auto* dayChip = new FilterChip(_colors, appText(QStringLiteral("date")), false, FilterChip::Look::filter,
                                   [this] { pickDay(); });
    dayChip->setIcon(AppIcon::picker);
    dayChip->setObjectName(QStringLiteral("dayChip"));
    periodRow->addWidget(dayChip);
    auto* rangeChip = new FilterChip(_colors, appText(QStringLiteral("dateRange")), false, FilterChip::Look::filter,
                                     [this] { pickRange(); });
    rangeChip->setIcon(AppIcon::picker);
    rangeChip->setObjectName(QStringLiteral("rangeChip"));
    periodRow->addWidget(rangeChip);
    // The chips beside the period, or under it where the box is narrow.
    WrappingHeadRow::Options period;
    period.lead = _period;
    period.leadWidth = 380;
    period.leadStretches = true;
    period.movable = periodChips;
    period.spacing = 8;
    bl->addWidget(new WrappingHeadRow(period));
    _items = new MonitoringPageItems(AppColors(false));
    bl->addWidget(_items);
    col->addWidget(box);

    _chart = new MonitoringChartScreen(_colors);
    col->addWidget(_chart);

    auto* grid = new QGridLayout;
    grid->setSpacing(16);
    _cardGrid = grid;
    // The index counts from 0 and card numbers from 1. The grid starts with three columns,
    // matching the initial _cardColumns: card 5 has index 4 and lands in row 1, column 1.
    for (int i = 0; i < 12; ++i) {
        const ReportCardSpec& spec = kReportCards[i];
        MonitoringCard::Action onTap;
        // An entry without a route passes an empty action to its card. The lambda captures the
        // index by value, as the loop variable is gone by the time of a tap.
        if (spec.route)
            onTap = [this, i] { openReport(i + 1); };
        MonitoringCard::Action onLongPress;
        // Index 6 is card 7, the fiscal reports: besides its report on a tap, a long press opens
        // the fiscal statistics.
        if (i == 6)
            onLongPress = [this] {
                pushDesktopModal(new FiscalStatsModal, this, 700);
            };
        auto* card = new MonitoringCard(_colors, appText(QString::fromLatin1(spec.titleKey)), spec.icon, onTap, onLongPress);
        card->setObjectName(QStringLiteral("monitoringCard%1").arg(i + 1));
        _cards.append(card);
        grid->addWidget(card, i / 3, i % 3);
    }
    col->addLayout(grid);
    col->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll, 1);

    // Connected after the cards, tiles and label exist, since refresh writes to them without null
    // checks.
    connect(_watcher, &ProviderWatcher::changed, this, &MonitoringPage::refresh);
    // The purchases are counted again after any purchase is stored (on this
    // till's screens or through its server): every change of the count after
    // the one shown first reads the shown purchase sum again too.
    {
        // If the count is already settled, the next notification is a real change and must reload
        // the sum. A value that is still being reloaded doesn't count as settled, because its
        // notification would be only the first result.
        const AsyncValue<qint64> counted = globalContainer().read(shoppingCountProvider);
        _purchasesCounted = counted.hasValue() && !counted.isLoading();
    }
    _purchaseCountChanges = std::make_unique<ProviderSubscription>(
        globalContainer().listen(shoppingCountProvider, [self = QPointer<MonitoringPage>(this)] {
            // The listener is held by the container, so it checks that the page still exists
            // before using it.
            if (!self)
                return;
            if (self->_purchasesCounted) {
                self->onGetShopping();
                return;
            }
            // The first settled count only sets the flag. The sum belonging to it is already
            // requested by the onGetShopping call at the end of the constructor, so a second read
            // would be wasted.
            const AsyncValue<qint64> counted = globalContainer().read(shoppingCountProvider);
            self->_purchasesCounted = counted.hasValue() && !counted.isLoading();
        }));
    // Draws everything from what the providers hold now, with a purchases sum of zero;
    // onGetShopping then redraws the totals once the real sum arrives.
    refresh();
    onGetShopping();
}

// Defined in this file because the header only forward-declares ProviderSubscription, and the
// unique_ptr member needs the complete type to delete it.
MonitoringPage::~MonitoringPage() = default;

void MonitoringPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitWidth();
}

void MonitoringPage::fitWidth()
{
    // Three cards a row and the tiles in pairs on a wide window; on a narrow
    // one (a phone) one of each a row, with smaller margins.
    const int columns = width() >= 900 ? 3 : width() >= 560 ? 2 : 1;
    // Resizing sends many events, but the layout depends only on the column count. At 1000 pixels
    // it is three, at 700 two and at 400 one; moving within a band does nothing. As _cardColumns
    // starts at 3, a page that opens wide keeps the constructor's layout.
    if (columns == _cardColumns)
        return;
    _cardColumns = columns;
    const int side = columns == 1 ? 16 : 24;
    if (_bodyColumn)
        _bodyColumn->setContentsMargins(side, 0, side, 24);
    if (_head)
        _head->setSideMargins(side);
    // The tiles stay in pairs for both two and three card columns and go single only in the
    // narrowest layout.
    if (_items)
        _items->setColumns(columns == 1 ? 1 : 2);
    if (_totalsColumn)
        _totalsColumn->setContentsMargins(columns == 1 ? QMargins(12, 12, 12, 12) : QMargins(16, 16, 16, 16));
    if (_cardGrid) {
        // All the cards leave the grid before any is placed again, so no cell holds two of them
        // halfway through. removeWidget only takes a card out of the layout; the card itself lives
        // on.
        for (MonitoringCard* card : _cards)
            _cardGrid->removeWidget(card);
        // With two columns, card 5 (index 4) moves to row 2, column 0.
        for (int i = 0; i < _cards.size(); ++i)
            _cardGrid->addWidget(_cards[i], i / columns, i % columns);
        // Runs over all three columns, not just the used ones: a column that falls out of use must
        // lose its stretch, or it would go on claiming empty space beside the cards.
        for (int c = 0; c < 3; ++c)
            _cardGrid->setColumnStretch(c, c < columns ? 1 : 0);
    }
}

// Takes the card number from 1. A number outside the grid, such as 0 or 13, gives null, because
// QList::value returns a default for a bad index.
MonitoringCard* MonitoringPage::card(int number) const
{
    return _cards.value(number - 1);
}

MonitoringPage::Figures MonitoringPage::shownFigures() const
{
    // Any chosen period switches the source from the live provider to the stored result of
    // loadPeriod, so new orders of today stop moving the totals.
    if (_chosenDay || _rangeStart)
        return _figures;
    const TodayOrderStats today = globalContainer().read(todayOrderStatsProvider).valueOr({});
    // The values are matched to the fields of Figures by position, so the order matters: totalSumm
    // fills productMargin and percentsSumm fills servicePart. loadPeriod builds its Figures in the
    // same order.
    return Figures{today.count, today.ordersSumm, today.totalSumm, today.percentsSumm, today.placePriceSumm};
}

QString MonitoringPage::periodLabel() const
{
    return _period ? _period->text() : QString();
}

// Runs once from the constructor and then on every change the watcher reports. Today's statistics
// are watched here because redrawTotals and refreshCards only read that provider.
void MonitoringPage::refresh()
{
    _watcher->watch(todayOrderStatsProvider);
    redrawTotals();
    refreshCards();
}

void MonitoringPage::redrawTotals()
{
    // The fifth value passed on is a sum made here: a product margin of 100, a service part of 20
    // and a place price of 5 give 125. The margin alone follows as the sixth.
    const Figures f = shownFigures();
    _items->buildMonitoringPageItems(f.ordersCount, f.ordersSumm, f.servicePart, f.placePriceSumm,
                                     f.productMargin + f.servicePart + f.placePriceSumm, f.productMargin, _shoppingSumm);
    QString text;
    if (_isRange) {
        // One moment serves for both missing ends. A range ending at 6 March 00:00 loses a
        // microsecond and is labelled 5 March, the last day it covers.
        const DateTime now = DateTime::now();
        // The end is not part of the range: the label shows its last moment's day.
        const DateTime last = _rangeEnd ? _rangeEnd->addMicroseconds(-1) : now;
        text = dashboardDateText(_rangeStart.value_or(now)) + QStringLiteral(" — ") + dashboardDateText(last)
               + QLatin1Char(' ') + appText(QStringLiteral("reportsForRange"));
    } else {
        text = dashboardDateText(_chosenDay.value_or(DateTime::now())) + QLatin1Char(' ')
               + appText(QStringLiteral("reportsForDay"));
    }
    _period->setText(text);
}

// Writes titles and counts by index, one below the card number. It can run at any time, since
// providers that haven't answered yet either leave the old count or show zero.
void MonitoringPage::refreshCards()
{
    // Shared by the cards whose provider yields a list; the count is the list's size. An error
    // replaces the title, and a later good answer puts the normal one back. Without a value the
    // previous count stays, so a reload doesn't flash zero.
    auto countOf = [this](MonitoringCard* card, auto value, const QString& key) {
        if (value.hasError())
            card->setTitle(QStringLiteral("An Unknown Error: ") + value.errorText());
        else
            card->setTitle(appText(key));
        if (value.hasValue())
            card->setCount(qint64(value.valueOr({}).size()));
    };
    countOf(_cards[0], _watcher->watch(employeeProvider), QStringLiteral("employees"));
    countOf(_cards[1], _watcher->watch(productsProvider), QStringLiteral("products"));
    countOf(_cards[3], _watcher->watch(ingredientsProvider), QStringLiteral("ingredients"));
    const AsyncValue<qint64> purchases = _watcher->watch(shoppingCountProvider);
    _cards[7]->setTitle(purchases.hasError() ? QStringLiteral("An Unknown Error: ") + purchases.errorText()
                                             : appText(QStringLiteral("shopping")));
    if (purchases.hasValue())
        _cards[7]->setCount(purchases.valueOr(0));
    countOf(_cards[11], _watcher->watch(placesProvider), QStringLiteral("places"));
    const AsyncValue<qint64> orders = _watcher->watch(orderLengthProvider);
    _cards[2]->setTitle(orders.hasError() ? QStringLiteral("An Unknown Error: ") + orders.errorText()
                                          : appText(QStringLiteral("orders")));
    // Unlike the purchases card, this one falls back to zero while no count is available.
    _cards[2]->setCount(orders.valueOr(0));
    // The payments and categories cards both show today's order count, whatever period the totals
    // cover.
    const qint64 todayCount = globalContainer().read(todayOrderStatsProvider).valueOr({}).count;
    _cards[4]->setCount(todayCount);
    _cards[5]->setCount(todayCount);
    _cards[6]->setCount(0);
    // The refund card carries its sum in the title, so the title is rebuilt on each refresh and
    // not only when the count changes.
    _cards[9]->setTitle(appText(QStringLiteral("qaytarilgan")) + QStringLiteral(" (")
                        + DoubleFormatter::priceUZS(_refundedSumm) + QLatin1Char(')'));
    _cards[9]->setCount(qint64(_refundedCount));
    // Today's cancellations and discounted orders, whatever period the
    // totals show (read off the event loop).
    const AsyncValue<TodayDashboardCounts> today = _watcher->watch(todayDashboardCountsProvider);
    // An error goes to the crash log and leaves the titles alone; without a value both cards show
    // zero.
    if (today.hasError())
        CrashLogService::instance().report(QStringLiteral("monitoring: cards"), today.errorText());
    const TodayDashboardCounts counts = today.valueOr({});
    _cards[8]->setCount(counts.cancellations);
    _cards[10]->setCount(counts.discounted);
}

// The time decides the mode. 5 March 14:30 becomes the range from 14:30 to 6 March 00:00, while 5
// March 00:00 loads the whole day without switching to a range.
void MonitoringPage::onPickedDay(DateTime picked)
{
    if (picked.hour() > 0 || picked.minute() > 0) {
        onChooseRange(picked, picked.startOfNextDay());
        return;
    }
    Async::unawaited(loadPeriod(picked.startOfDay(), picked.startOfNextDay(), false), QStringLiteral("monitoring day"));
}

void MonitoringPage::onChooseRange(DateTime start, DateTime end)
{
    Async::unawaited(loadPeriod(start, end, true), QStringLiteral("monitoring range"));
}

// Loads one period and shows it. The dates are taken by value, so they live in the coroutine's
// frame while it is suspended.
QCoro::Task<> MonitoringPage::loadPeriod(DateTime from, DateTime to, bool isRange)
{
    QPointer<MonitoringPage> self(this);
    // Numbers this load. If a second one starts while the first waits, the counter moves from 1 to
    // 2, and the first finds on its return that its 1 is outdated.
    const quint64 generation = ++_loadGeneration;
    // A counter rather than a flag, because loads can overlap: the page is busy until the last of
    // them has ended.
    ++_loading;
    QPointer<Route> dialog;
    if (isRange) {
        dialog = showAppLoadingDialog(this);
        // The range and its dates are shown before its figures arrive.
        _isRange = true;
        _rangeStart = from;
        _rangeEnd = to;
        // Must follow the assignments above, as onGetShopping reads the range's start and end from
        // the members.
        onGetShopping();
        redrawTotals();
    }
    std::optional<RangeStats> stats;
    // The failure is kept as text and handled after the try block, so that closing the dialog and
    // lowering the counter are written once for both outcomes.
    QString failure;
    try {
        stats = co_await MonitoringStats::periodStats(from, to, isRange);
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // Comes before the check of the page, so the dialog is closed even when the page has gone.
    // From the next check on, members may be used again.
    if (dialog && dialog->content())
        closeRouteOf(dialog->content());
    if (!self)
        co_return;
    --_loading;
    // Tested before the generation, so an overtaken load still reports its error. The signal is
    // sent here too, so a listener waiting for the load to end isn't left hanging.
    if (!failure.isEmpty()) {
        CrashLogService::instance().report(QStringLiteral("monitoring: calculateRangeStats failed"), failure);
        ShowToast::error(this, failure);
        Q_EMIT figuresShown();
        co_return;
    }
    if (generation != _loadGeneration) {
        Q_EMIT figuresShown();
        co_return; // a newer load has started: its answer wins
    }
    _figures = Figures{stats->ordersCount, stats->ordersSumm, stats->totalSumm, stats->percentsSumm, stats->placePrice};
    if (isRange) {
        _refundedCount = stats->refundedCount;
        _refundedSumm = stats->refundedSumm;
    } else {
        // A day switches the mode only now, together with its figures, whereas a range did so
        // before the wait. Until then the label and the totals keep showing the earlier period.
        _isRange = false;
        _chosenDay = from;
    }
    redrawTotals();
    refreshCards();
    Q_EMIT figuresShown();
}

// Has its own generation counter, so reloading the purchases doesn't discard a running load of the
// order figures, nor the other way round.
void MonitoringPage::onGetShopping()
{
    QPointer<MonitoringPage> self(this);
    const quint64 generation = ++_shoppingGeneration;
    const DateTime start = _rangeStart.value_or(DateTime::now());
    std::optional<DateTime> end;
    // The stored end lies outside the range, so the last moment inside it is passed on: 6 March
    // 00:00 becomes the final microsecond of 5 March. With no range, only a start of now is
    // passed.
    if (_rangeEnd)
        end = _rangeEnd->addMicroseconds(-1);
    // The lambda captures nothing and takes all it needs as parameters. Parameters are copied into
    // the coroutine's frame, while captures would stay in the temporary lambda, which is destroyed
    // before the coroutine resumes. The pick and print methods below follow the same pattern.
    Async::unawaited(
        [](QPointer<MonitoringPage> self, quint64 generation, DateTime start, std::optional<DateTime> end) -> QCoro::Task<> {
            double sum = 0;
            try {
                sum = co_await ShoppingDatabase().getShoppingStats(start, end);
            } catch (const std::exception& e) {
                // A failed read is logged and leaves the last good sum on the tiles.
                CrashLogService::instance().report(QStringLiteral("monitoring: getShoppingStats failed"),
                                                   QString::fromUtf8(e.what()));
                co_return;
            }
            if (!self || generation != self->_shoppingGeneration)
                co_return;
            self->_shoppingSumm = sum;
            self->redrawTotals();
        }(self, generation, start, end),
        QStringLiteral("monitoring purchases"));
}

// Both pickers can stay open for long, so the page is checked again before the result reaches
// onPickedDay, which decides between day and range. A cancelled date changes nothing.
void MonitoringPage::pickDay()
{
    QPointer<MonitoringPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringPage> self) -> QCoro::Task<> {
            const std::optional<DateTime> picked = co_await MonitoringPickers::pickDateTime(self);
            if (self && picked)
                self->onPickedDay(*picked);
        }(self),
        QStringLiteral("monitoring day"));
}

void MonitoringPage::pickRange()
{
    QPointer<MonitoringPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringPage> self) -> QCoro::Task<> {
            const auto range = co_await MonitoringPickers::pickDateTimeRange(self);
            if (self && range)
                self->onChooseRange(range->first, range->second);
        }(self),
        QStringLiteral("monitoring range"));
}

// Asks for its own date and leaves the shown period alone, so printing another day doesn't disturb
// the dashboard.
void MonitoringPage::printDay()
{
    QPointer<MonitoringPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringPage> self) -> QCoro::Task<> {
            const std::optional<DateTime> picked = co_await MonitoringPickers::pickDateTime(self);
            if (!self || !picked)
                co_return;
            // The controller is a local of the coroutine, so it lives in the frame until the
            // awaited print has finished.
            MonitoringController controller(std::make_shared<WidgetControllerContext>(self), dashboardAppModel());
            co_await controller.onPrintDayMonitoring(*picked);
        }(self),
        QStringLiteral("monitoring print day"));
}

// As with printDay, but both ends are passed on as picked, with the end already moved past its
// last minute.
void MonitoringPage::printRange()
{
    QPointer<MonitoringPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringPage> self) -> QCoro::Task<> {
            const auto range = co_await MonitoringPickers::pickDateTimeRange(self);
            if (!self || !range)
                co_return;
            MonitoringController controller(std::make_shared<WidgetControllerContext>(self), dashboardAppModel());
            co_await controller.onPrintRangeMonitoring(range->first, range->second);
        }(self),
        QStringLiteral("monitoring print range"));
}

// Expects a card number from 1 to 12, because it indexes the table before choosing a page. A new
// card needs both a table entry and a branch here.
void MonitoringPage::openReport(int number)
{
    const ReportCardSpec& spec = kReportCards[number - 1];
    QWidget* page = nullptr;
    if (number == 1)
        page = new MonitoringEmployeesPage;
    else if (number == 3)
        page = new MonitoringOrdersPage;
    else if (number == 4)
        page = new MonitoringIngredientsPage;
    else if (number == 5)
        page = new MonitoringPaymentsPage(_colors);
    else if (number == 8)
        page = new MonitoringShoppingPage;
    else if (number == 11)
        page = PageRoutes::discountReportPage();
    else if (number == 7)
        page = new MonitoringFiscalPage;
    else if (number == 9)
        page = new MonitoringCancellationsPage;
    else if (number == 2)
        page = new MonitoringProductsPage;
    else if (number == 6)
        page = new MonitoringCategoriesPage;
    else if (number == 12)
        page = new MonitoringPlacesPage(_colors);
    else
        return; // the refunded orders' card opens nothing
    // The width is taken from the whole window, not from this page: for the products card, 0.96 of
    // 1000 pixels gives 960. A page without a width yet passes none.
    pushDesktopModal(page, this, width() > 0 ? std::optional<double>(window()->width() * spec.width) : std::nullopt);
}
