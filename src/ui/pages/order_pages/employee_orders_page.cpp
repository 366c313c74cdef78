/*
 * Shows an employee's orders as cards, either today's or those of a chosen day or time range, in a
 * desktop page and a phone page. Both pages derive from EmployeeOrdersView, which holds the
 * filter, watches the order providers and keeps a snapshot of the result. Every filter change and
 * every watcher signal runs read, which renews the snapshot, and then redraw, in which the page
 * puts the snapshot into its widgets. The pages make their first read by calling clearFilter at
 * the end of their constructors, once the widgets that redraw touches exist.
 */
#include "ui/pages/order_pages/employee_orders_page.h"

#include "ui/pages/shell_common.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/order_pages/orders_glyphs.h"
#include "ui/pages/page_routes.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"
#include "ui/screens/order_screens/orders_widgets/order_card_grid.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/state_views.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

// ---- dates -------------------------------------------------------------------------

OrderDateRange EmployeeOrders::dayToRange(QDate day)
{
    // The store's range holds both ends; a day stops just before the next
    // midnight, so an order at exactly 00:00 counts in one day only.
    const DateTime start = DateTime::local(day.year(), day.month(), day.day());
    // For 5 March this gives 5 March 00:00:00.000000 to 5 March 23:59:59.999999.
    return {start, start.addDays(1).addMicroseconds(-1)};
}

// Gives text such as "05.03 09:00 — 05.03 18:30" in local time. The year is left out, so ranges
// from different years can read the same.
QString EmployeeOrders::formatRange(const OrderDateRange& range)
{
    const QLocale locale;
    const QString pattern = QStringLiteral("dd.MM HH:mm");
    return locale.toString(range.start.toLocal().toQDateTime(), pattern) + QStringLiteral(" — ")
           + locale.toString(range.end.toLocal().toQDateTime(), pattern);
}

// Keeps the end later than the start, whatever was picked. A start of 14:30 with an end of 14:30
// or 13:00 becomes 14:30 to 14:31.
OrderDateRange EmployeeOrders::finishRange(const DateTime& start, const DateTime& end)
{
    if (end > start)
        return {start, end};
    return {start, start.addSeconds(60)};
}

// Asks for start date, start time, end date and end time in turn. Cancelling one of them, or
// losing the context widget during a wait, gives up the whole choice with nullopt, so the caller's
// present filter stays. With no current range the pickers open on the last 24 hours.
QCoro::Task<std::optional<OrderDateRange>> EmployeeOrders::pickDateTimeRange(
    QWidget* context, std::optional<OrderDateRange> current)
{
    // The widget can be destroyed while a picker is open, so the pointer is checked after each
    // wait before it is used as the next picker's parent.
    QPointer<QWidget> self(context);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime initialStart = current ? current->start.toLocal().toQDateTime() : now.addSecs(-24 * 60 * 60);
    const QDateTime initialEnd = current ? current->end.toLocal().toQDateTime() : now;
    const QDate first(2025, 1, 1);
    // Tomorrow is the last date offered, so a range may end after the present moment.
    const QDate last = now.addSecs(24 * 60 * 60).date();
    const QString startHelp = appText(QStringLiteral("startDate"));
    const QString endHelp = appText(QStringLiteral("endDate"));

    const std::optional<QDate> startDate = co_await showAppDatePicker(context, first, last, initialStart.date(), startHelp);
    if (!startDate || !self)
        co_return std::nullopt;
    const std::optional<QTime> startTime = co_await showAppTimePicker(self, initialStart.time(), startHelp);
    if (!startTime || !self)
        co_return std::nullopt;
    // The pickers' hour and minute are all that is kept, so both ends of the range fall on a whole
    // minute.
    const DateTime start = DateTime::local(startDate->year(), startDate->month(), startDate->day(), startTime->hour(),
                                           startTime->minute());
    // The end picker starts at the chosen start date, so its initial date must not lie before it.
    // If the earlier end was 3 May and the new start is 5 May, it opens on 5 May.
    const QDate endInitial = initialEnd.date() < *startDate ? *startDate : initialEnd.date();
    const std::optional<QDate> endDate = co_await showAppDatePicker(self, *startDate, last, endInitial, endHelp);
    if (!endDate || !self)
        co_return std::nullopt;
    const std::optional<QTime> endTime = co_await showAppTimePicker(self, initialEnd.time(), endHelp);
    if (!endTime || !self)
        co_return std::nullopt;
    const DateTime end =
        DateTime::local(endDate->year(), endDate->month(), endDate->day(), endTime->hour(), endTime->minute());
    co_return finishRange(start, end);
}

// ---- the shared state ----------------------------------------------------------------

namespace {

// The order of the pages is a contract with fillArea, which selects them by index: 0 loading, 1
// error, 2 empty, 3 the grid. The stack becomes the parent of the grid and of the other pages.
QStackedWidget* makeArea(const AppColors& colors, OrderCardGrid* grid, std::function<void()> retry)
{
    auto* stack = new QStackedWidget;
    stack->setObjectName(QStringLiteral("employeeOrdersArea"));
    stack->addWidget(new AppLoadingScreen);
    stack->addWidget(new AppErrorScreen(colors, std::move(retry)));
    stack->addWidget(new AppEmptyWidget);
    stack->addWidget(grid);
    return stack;
}

} // namespace

// Nothing is read here: redraw is carried out by the derived page, which is not constructed yet at
// this point. The page's own constructor starts the first read.
EmployeeOrdersView::EmployeeOrdersView(QWidget* parent)
    : QWidget(parent), _colors(AppStateSource::currentColors()), _watcher(new ProviderWatcher(globalContainer(), this))
{
    connect(_watcher, &ProviderWatcher::changed, this, [this] {
        read();
        redraw();
    });
}

// The snapshot may hold the last copy of a long list, so it is given away to be freed off the
// screen's loop and not during the page's destruction.
EmployeeOrdersView::~EmployeeOrdersView()
{
    Async::releaseOffLoop(std::move(_shown.orders));
}

// Turns either kind of filter into the one form the range provider takes. The setters clear the
// other kind, so at most one is set; nullopt means that no filter is on and today's list is shown.
std::optional<OrderDateRange> EmployeeOrdersView::effectiveRange() const
{
    if (_range)
        return _range;
    if (_day)
        return EmployeeOrders::dayToRange(*_day);
    return std::nullopt;
}

void EmployeeOrdersView::setDay(QDate day)
{
    // Setting one kind of filter drops the other, which keeps a day and a range from being active
    // together. The same holds in setRange.
    _day = day;
    _range.reset();
    read();
    redraw();
}

void EmployeeOrdersView::setRange(OrderDateRange range)
{
    _range = range;
    _day.reset();
    read();
    redraw();
}

// Goes back to today's list. It also serves as the first load of both pages, so it has to work
// when no filter was ever set.
void EmployeeOrdersView::clearFilter()
{
    _day.reset();
    _range.reset();
    read();
    redraw();
}

// Only marks the data as stale; the new orders arrive later through the watcher's signal, which
// runs read and redraw. The same day always yields the same range, so the provider invalidated
// here is the one read is watching.
void EmployeeOrdersView::refresh()
{
    ProviderContainer& c = globalContainer();
    c.invalidate(employeeOrdersProvider);
    if (const std::optional<OrderDateRange> range = effectiveRange())
        c.invalidate(employeeOrdersRangeProvider(*range));
    qDebug().noquote() << QStringLiteral("invalidated");
}

// Takes the watched value into _shown and sums its prices. It does not touch the widgets, so a
// caller has to follow it with redraw.
void EmployeeOrdersView::read()
{
    // Today's list stays watched while a filter shows.
    AsyncValue<QList<Order>> value = _watcher->watch(employeeOrdersProvider);
    if (const std::optional<OrderDateRange> range = effectiveRange())
        value = _watcher->watch(employeeOrdersRangeProvider(*range));
    Shown shown;
    // Loading and failed count only while there is no value at all. A reload, or a reload that
    // failed, with earlier orders still at hand leaves both false, and those orders stay on the
    // screen.
    shown.loading = value.isLoading() && !value.hasValue();
    shown.failed = value.hasError() && !value.hasValue();
    if (value.hasValue())
        shown.orders = *value.value();
    // Comparing the shared storage tells without looking at a single order that nothing changed.
    // Otherwise the sum is built anew: 20000, 35000 and 5000 give 60000.
    if (shown.orders.isSharedWith(_shown.orders) && shown.orders.size() == _shown.orders.size()) {
        // The same list (a refresh while it reloads): the same sum.
        shown.sum = _shown.sum;
    } else {
        // Read through const: the list is shared with the state cell's, and
        // a write access would copy every order on the screen's loop.
        for (const Order& o : std::as_const(shown.orders))
            shown.sum += o.price;
        // The list shown before may be the last copy of a long one.
        Async::releaseOffLoop(std::exchange(_shown.orders, {}));
    }
    _shown = std::move(shown);
    // Sent before the caller's redraw, so a directly connected slot sees the new snapshot while
    // the widgets still show the old one.
    Q_EMIT shownChanged();
}

void EmployeeOrdersView::pickDay()
{
    QPointer<EmployeeOrdersView> self(this);
    const std::optional<QDate> initial = _day ? _day : std::optional<QDate>(QDate::currentDate());
    // The lambda captures nothing and gets its data as parameters. Parameters are copied into the
    // coroutine's frame, while captures would live in the lambda object, which is gone when
    // pickDay returns and the picker is still open.
    auto run = [](QPointer<EmployeeOrdersView> self, std::optional<QDate> initial) -> QCoro::Task<> {
        const QDate first(2025, 1, 1);
        // Unlike the range picker, this one ends at today.
        const QDate last = QDate::currentDate();
        const QString help = appText(QStringLiteral("startDate"));
        const std::optional<QDate> day = co_await showAppDatePicker(self, first, last, initial, help);
        // A cancelled picker gives no day, and the present filter stays.
        if (self && day)
            self->setDay(*day);
    };
    Async::unawaited(run(self, initial), QStringLiteral("employee orders day"));
}

void EmployeeOrdersView::pickRange()
{
    QPointer<EmployeeOrdersView> self(this);
    auto run = [](QPointer<EmployeeOrdersView> self, std::optional<OrderDateRange> current) -> QCoro::Task<> {
        const std::optional<OrderDateRange> range = co_await EmployeeOrders::pickDateTimeRange(self, current);
        if (self && range)
            self->setRange(*range);
    };
    // Only a chosen range is offered as the starting point. While a day filter is on, _range is
    // empty and the pickers open on the last 24 hours.
    Async::unawaited(run(self, _range), QStringLiteral("employee orders range"));
}

// Loading and failure are tested before emptiness, because the snapshot's list is empty in those
// states too and would otherwise read as "no orders". The grid is filled only when there are
// orders, so it keeps its earlier cards behind the other pages.
void EmployeeOrdersView::fillArea(QStackedWidget* stack, OrderCardGrid* grid) const
{
    if (_shown.loading) {
        stack->setCurrentIndex(0);
    } else if (_shown.failed) {
        stack->setCurrentIndex(1);
    } else if (_shown.orders.isEmpty()) {
        stack->setCurrentIndex(2);
    } else {
        grid->setOrders(_shown.orders, _colors, OrderCard::configuredPercentSum());
        stack->setCurrentIndex(3);
    }
}

// ---- desktop ---------------------------------------------------------------------------

namespace {

QPushButton* headerButton(const QString& name, const AppColors& colors)
{
    auto* b = new QPushButton;
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(40);
    Q_UNUSED(colors);
    return b;
}

// A highlighted button marks the filter that is on: accent text and border over a faint accent
// fill. The style sheet is replaced as a whole, so the function can be called again at each
// redraw.
void styleHeaderButton(QPushButton* b, const AppColors& colors, bool highlighted)
{
    const QColor accent = AppColors::primary();
    QColor tint = accent;
    tint.setAlphaF(0.12);
    // The tint needs the ARGB form; the plain name of a colour drops its alpha and would give a
    // solid accent fill.
    const QString fill = highlighted ? tint.name(QColor::HexArgb) : colors.cardColor().name();
    const QString border = highlighted ? accent.name() : colors.outlineColor().name();
    const QString text = highlighted ? accent.name() : colors.textColor().name();
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 10px; "
                                    "color: %3; padding: 0 14px; font-weight: 600; }")
                         .arg(fill, border, text));
}

} // namespace

EmployeeOrdersPage::EmployeeOrdersPage(QWidget* parent) : EmployeeOrdersView(parent)
{
    setObjectName(QStringLiteral("EmployeeOrdersPage"));
    setProperty("routeName", QStringLiteral("EmployeeOrdersPage"));
    Shell::fillBackground(this, _colors.scaffoldBgColor());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 12);
    column->setSpacing(16);

    // The title, the filter's sum and the buttons stand on one line where
    // they fit; in a narrow window (a phone-size till beside its rail) the
    // title reads whole on its own line and the sum and the buttons follow
    // on lines of their own (setNarrow).
    _header = new QVBoxLayout;
    _header->setSpacing(8);
    _top = new QHBoxLayout;
    _top->setSpacing(10);
    auto* title = Shell::label(appText(QStringLiteral("myOrders")), AppFonts::extraBold(24), _colors.textColor());
    title->setObjectName(QStringLiteral("pageTitle"));
    _title = title;
    _top->addWidget(title);
    _top->addStretch(1);
    _header->addLayout(_top);
    _sum = new QLabel;
    _sum->setObjectName(QStringLiteral("employeeOrdersSum"));
    _sum->setTextFormat(Qt::RichText);
    _buttons = new QWidget;
    _buttons->setObjectName(QStringLiteral("employeeOrdersButtons"));
    auto* header = new FlowLayout(_buttons, 10);
    header->setContentsMargins(0, 0, 0, 0);
    _dayButton = headerButton(QStringLiteral("employeeOrdersDayButton"), _colors);
    connect(_dayButton, &QPushButton::clicked, this, &EmployeeOrdersPage::pickDay);
    header->addWidget(_dayButton);
    _rangeButton = headerButton(QStringLiteral("employeeOrdersRangeButton"), _colors);
    connect(_rangeButton, &QPushButton::clicked, this, &EmployeeOrdersPage::pickRange);
    header->addWidget(_rangeButton);
    _clearButton = headerButton(QStringLiteral("employeeOrdersClearButton"), _colors);
    _clearButton->setIcon(QIcon(ordersGlyphPixmap(OrderGlyph::close, 20, QColor(0xE5, 0x39, 0x35))));
    _clearButton->setIconSize(QSize(20, 20));
    _clearButton->setFixedWidth(40);
    _clearButton->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: 1px solid #E53935; "
                                               "border-radius: 10px; color: #E53935; font-weight: bold; }"));
    connect(_clearButton, &QPushButton::clicked, this, &EmployeeOrdersPage::clearFilter);
    header->addWidget(_clearButton);
    auto* refreshButton = headerButton(QStringLiteral("employeeOrdersRefreshButton"), _colors);
    refreshButton->setIcon(QIcon(ordersGlyphPixmap(OrderGlyph::refresh, 20, _colors.textColor())));
    refreshButton->setIconSize(QSize(20, 20));
    refreshButton->setFixedWidth(44);
    styleHeaderButton(refreshButton, _colors, false);
    connect(refreshButton, &QPushButton::clicked, this, &EmployeeOrdersPage::refresh);
    header->addWidget(refreshButton);
    auto* monitoring = headerButton(QStringLiteral("employeeOrdersMonitoringButton"), _colors);
    monitoring->setText(appText(QStringLiteral("monitoring")));
    monitoring->setIcon(QIcon(ordersGlyphPixmap(OrderGlyph::monitoring, 20, _colors.textColor())));
    monitoring->setIconSize(QSize(20, 20));
    styleHeaderButton(monitoring, _colors, false);
    // The width is worked out at the tap from the window's size at that moment: a window 1200 wide
    // gives 720.
    connect(monitoring, &QPushButton::clicked, this,
            [this] { pushDesktopModal(PageRoutes::employeeMonitoringPage(), this, window()->width() * 0.6); });
    header->addWidget(monitoring);
    column->addLayout(_header);
    _column = column;
    // Gives the sum and the buttons their first place in a layout; until now they belong to none.
    // It uses the title, both header layouts and the column, so all of these must be set before.
    setNarrow(false);

    _grid = new OrderCardGrid(3);
    // As many cards a row as fit whole: one on a phone-size window.
    _grid->fitColumnsToWidth(280, 3);
    _stack = makeArea(_colors, _grid, [this] { refresh(); });
    column->addWidget(_stack, 1);

    // Has to stay last: it ends in redraw, which needs the grid and the stack as well as the
    // header buttons.
    clearFilter();
}

// Moves the same two widgets between the title's line and the header column; they are not rebuilt,
// so their text and connections stay. Both are first removed from both layouts, which does nothing
// where a widget is not present, so the function works from either state and at the first call.
void EmployeeOrdersPage::setNarrow(bool narrow)
{
    _narrow = narrow;
    _top->removeWidget(_sum);
    _top->removeWidget(_buttons);
    _header->removeWidget(_sum);
    _header->removeWidget(_buttons);
    _title->setWordWrap(narrow);
    _column->setContentsMargins(narrow ? 12 : 24, narrow ? 12 : 20, narrow ? 12 : 24, 12);
    if (narrow) {
        _header->addWidget(_sum);
        _header->addWidget(_buttons);
    } else {
        _top->addWidget(_sum);
        _top->addWidget(_buttons);
    }
    fitButtons();
}

// Must run after each change of a button's text or visibility and after each switch of layout,
// since the minimum width is worked out from these.
void EmployeeOrdersPage::fitButtons()
{
    // Beside the title the buttons keep one line; under it they wrap.
    int oneLine = 0;
    // Adds each width with the gap of 10 that the flow layout was given, and takes the last gap
    // off below: buttons of 100, 120 and 40 give 290, then 280. A hidden clear button is left out.
    // Visibility is asked relative to the container, so the result is right before the page is
    // shown too.
    for (QPushButton* b : _buttons->findChildren<QPushButton*>(Qt::FindDirectChildrenOnly))
        if (b->isVisibleTo(_buttons))
            oneLine += b->sizeHint().width() + 10;
    _buttons->setMinimumWidth(_narrow ? 0 : std::max(0, oneLine - 10));
}

void EmployeeOrdersPage::resizeEvent(QResizeEvent* event)
{
    EmployeeOrdersView::resizeEvent(event);
    // The header is rearranged only when the width crosses the limit, not at every resize step. A
    // width equal to kNarrowWidth counts as wide.
    const bool narrow = width() < kNarrowWidth;
    if (narrow != _narrow)
        setNarrow(narrow);
}

// Brings the header and the card area in line with the snapshot and the filter. The sum and the
// clear button appear only while a filter is on.
void EmployeeOrdersPage::redraw()
{
    const Shown s = shown();
    const bool filtered = isFiltered();
    _sum->setVisible(filtered);
    if (filtered) {
        QColor pale = _colors.textColor();
        pale.setAlphaF(0.55);
        // The label holds rich text, so the translated word is escaped. The four strings are
        // filled in by one call and the number of orders by a second one, which takes the
        // remaining %5.
        _sum->setText(QStringLiteral("<span style='color:%1; font-size:16px'>%2: <b style='font-weight:800'>%3</b></span>"
                                     "<span style='color:%4; font-size:13px'>  (%5)</span>")
                          .arg(_colors.textColor().name(), appText(QStringLiteral("total")).toHtmlEscaped(),
                               DoubleFormatter::priceUZS(s.sum), pale.name(QColor::HexArgb))
                          .arg(s.orders.size()));
    }
    const std::optional<QDate> day = chosenDay();
    const QColor accent = AppColors::primary();
    // The glyph is a pixmap and does not follow the style sheet's text colour, so it is drawn
    // again in the accent or the text colour whenever the filter may have changed.
    _dayButton->setIcon(QIcon(ordersGlyphPixmap(OrdersGlyph::calendar, 20, day ? accent : _colors.textColor())));
    _dayButton->setIconSize(QSize(20, 20));
    _dayButton->setText(QStringLiteral(" ")
                        + (day ? QLocale().toString(*day, QStringLiteral("dd-MMMM")) : appText(QStringLiteral("startDate"))));
    styleHeaderButton(_dayButton, _colors, day.has_value());
    const std::optional<OrderDateRange> range = chosenRange();
    _rangeButton->setIcon(QIcon(ordersGlyphPixmap(OrdersGlyph::range, 20, range ? accent : _colors.textColor())));
    _rangeButton->setIconSize(QSize(20, 20));
    _rangeButton->setText(QStringLiteral(" ")
                          + (range ? EmployeeOrders::formatRange(*range) : appText(QStringLiteral("dateRange"))));
    styleHeaderButton(_rangeButton, _colors, range.has_value());
    _clearButton->setVisible(filtered);
    // Comes after all texts and the clear button's visibility are set, because the width of the
    // line depends on them.
    fitButtons();
    fillArea(_stack, _grid);
}

// ---- phone ---------------------------------------------------------------------------------

EmployeeOrdersMobilePage::EmployeeOrdersMobilePage(const AppColors& colors, QWidget* parent)
    : EmployeeOrdersView(parent)
{
    // Replaces the colours the base class took from the application state; it must come before the
    // first use of _colors below.
    _colors = colors;
    setObjectName(QStringLiteral("EmployeeOrdersMobilePage"));
    setProperty("routeName", QStringLiteral("EmployeeOrdersMobilePage"));
    Shell::fillBackground(this, _colors.scaffoldBgColor());
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 0);
    column->setSpacing(10);

    // The title reads whole beside the back button; its three buttons
    // stand on a line of their own under it.
    auto* titleBar = new QHBoxLayout;
    titleBar->addWidget(new AppBackButton);
    auto* title = Shell::label(appText(QStringLiteral("myOrders")), AppFonts::extraBold(18), _colors.textColor());
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setWordWrap(true);
    titleBar->addWidget(title, 1);
    column->addLayout(titleBar);
    auto* bar = new QHBoxLayout;
    bar->setSpacing(4);
    bar->addStretch(1);
    // Adds the button to the bar and returns it, so each call can stand directly inside connect;
    // the order of the calls is the order on the screen.
    auto iconButton = [&](const QString& name, const QPixmap& glyph, const QString& tip) {
        auto* b = new QPushButton;
        b->setIcon(QIcon(glyph));
        b->setIconSize(QSize(24, 24));
        b->setObjectName(name);
        b->setToolTip(tip);
        b->setFixedSize(40, 40);
        b->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; color: %1; "
                                        "font-size: 20px; }")
                             .arg(_colors.textColor().name()));
        bar->addWidget(b);
        return b;
    };
    connect(iconButton(QStringLiteral("employeeOrdersDayButton"), ordersGlyphPixmap(OrdersGlyph::calendar, 24, _colors.textColor()), appText(QStringLiteral("startDate"))),
            &QPushButton::clicked, this, &EmployeeOrdersMobilePage::pickDay);
    connect(iconButton(QStringLiteral("employeeOrdersRangeButton"), ordersGlyphPixmap(OrdersGlyph::range, 24, _colors.textColor()), appText(QStringLiteral("dateRange"))),
            &QPushButton::clicked, this, &EmployeeOrdersMobilePage::pickRange);
    // Stands for the pull to refresh of a touch list.
    connect(iconButton(QStringLiteral("employeeOrdersRefreshButton"), ordersGlyphPixmap(OrderGlyph::refresh, 24, _colors.textColor()), QString()),
            &QPushButton::clicked, this, [this] {
                refresh();
                // Goes further than the desktop refresh button: places, the general orders,
                // products and employees are marked stale as well as this page's own lists.
                ProviderContainer& c = globalContainer();
                c.invalidate(placesProvider);
                c.invalidate(ordersProvider);
                c.invalidate(productsProvider);
                c.invalidate(employeeProvider);
            });
    column->addLayout(bar);

    auto* bannerBody = new QWidget;
    auto* bannerRow = new QHBoxLayout(bannerBody);
    bannerRow->setContentsMargins(14, 10, 14, 10);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    _bannerLabel = Shell::label({}, AppFonts::weighted(600, 15), _colors.textColor());
    _bannerLabel->setObjectName(QStringLiteral("employeeOrdersFilterLabel"));
    texts->addWidget(_bannerLabel);
    _bannerCount = Shell::label({}, AppFonts::weighted(400, 13), QColor(0x75, 0x75, 0x75));
    texts->addWidget(_bannerCount);
    bannerRow->addLayout(texts, 1);
    _bannerSum = Shell::label({}, AppFonts::extraBold(16), _colors.textColor());
    _bannerSum->setObjectName(QStringLiteral("employeeOrdersSum"));
    bannerRow->addWidget(_bannerSum);
    auto* cross = new QLabel;
    cross->setPixmap(ordersGlyphPixmap(OrderGlyph::close, 20, QColor(0xE5, 0x39, 0x35)));
    bannerRow->addWidget(cross);
    auto* banner = new SimpleButton(bannerBody);
    banner->setObjectName(QStringLiteral("employeeOrdersBanner"));
    QColor tint = AppColors::primary();
    tint.setAlphaF(0.12);
    bannerBody->setObjectName(QStringLiteral("employeeOrdersBannerBody"));
    bannerBody->setAttribute(Qt::WA_StyledBackground, true);
    // The first rule is bound to the object name, so tint and rounded corners go to the banner
    // body alone; the second keeps its labels from painting a background over the tint.
    bannerBody->setStyleSheet(QStringLiteral("#employeeOrdersBannerBody { background: %1; border-radius: 10px; } "
                                             "#employeeOrdersBannerBody QLabel { background: transparent; }")
                                  .arg(tint.name(QColor::HexArgb)));
    // The whole banner acts as the button that removes the filter; the cross in it is only a
    // picture.
    banner->setOnTap([this] { clearFilter(); });
    _banner = banner;
    column->addWidget(banner);

    _grid = new OrderCardGrid(1);
    _stack = makeArea(_colors, _grid, [this] { refresh(); });
    column->addWidget(_stack, 1);
    // Last for the same reason as on the desktop page: redraw uses the banner, the grid and the
    // stack.
    clearFilter();
}

// A day such as 5 March 2025 reads "2025, 05-March" in an English locale, with the year that the
// desktop button leaves out. Without a filter the text is empty, which does not show because the
// banner is hidden then.
QString EmployeeOrdersMobilePage::filterLabel() const
{
    if (const std::optional<QDate> day = chosenDay())
        return QLocale().toString(*day, QStringLiteral("yyyy, dd-MMMM"));
    if (const std::optional<OrderDateRange> range = chosenRange())
        return EmployeeOrders::formatRange(*range);
    return {};
}

void EmployeeOrdersMobilePage::redraw()
{
    const Shown s = shown();
    // The banner is set before the early return below, so it follows a new filter at once, even
    // while the earlier cards are still on the screen.
    _banner->setVisible(isFiltered());
    _bannerLabel->setText(filterLabel());
    _bannerCount->setText(appText(QStringLiteral("totalOrders")) + QStringLiteral(": ") + QString::number(s.orders.size()));
    _bannerSum->setText(DoubleFormatter::priceUZS(s.sum));
    // While loading with orders still shown, the list stays.
    if (s.loading && _grid->cardCount() > 0)
        return;
    fillArea(_stack, _grid);
}
