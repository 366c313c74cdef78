/*
 * Shows the stored orders as pages of cards, with filter menus, a search field and paging. The
 * filter setters and paging buttons change the filter or page and go through startLoad(), which
 * clears the old result and starts the coroutine load() under a new generation number. A result
 * that is still current is shown at once by rebuild() or, on a page not yet visible, built in
 * small batches by makeCardsInTurns(). Both routes make the grid in the same order: startGrid(),
 * makeCards(), endGrid(). After the first finished load the page also watches the store and
 * reloads on changes. The flags _loading and _failed, together with _orders, decide which view of
 * the stack is visible.
 */
#include "ui/screens/order_screens/orders_widgets/orders_page.h"

#include "core/config/app_text.h"
#include "core/database/isar_database.h"
#include "core/model/order_models/order.h"
#include "core/utils/async.h"
#include "core/extensions/date_time_extension.h"
#include "providers/order_percent_provider.h"
#include "providers/catalogue_providers.h"
#include "ui/config/app_router.h"
#include "ui/pages/page_routes.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/state_views.h"
#include "ui/screens/order_screens/orders_widgets/add_order_btn.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"
#include "ui/screens/order_screens/orders_widgets/order_card_grid.h"

#include <QCalendarWidget>
#include <QLocale>
#include <QDebug>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <stdexcept>

namespace {

// The columns a grid of cards was started with.
constexpr const char* kGridColumnsProperty = "ordersGridColumns";

// The entries of the status menu, in menu order. They also serve as the actions' object names,
// which updateLabels() compares with the filter to tick the current one.
const QString statusValues[] = {QStringLiteral("all"), QStringLiteral("opened"), QStringLiteral("completed"),
                                QStringLiteral("cancelled"), QStringLiteral("all_dates")};

// Turns a status value into the key of its menu text. Only two differ: "cancelled" reads as
// "refunded" and "all_dates" uses "allDates"; "opened", for example, stays "opened".
QString statusEntryKey(const QString& value)
{
    if (value == QLatin1String("cancelled"))
        return QStringLiteral("refunded");
    if (value == QLatin1String("all_dates"))
        return QStringLiteral("allDates");
    return value;
}

// Opens `menu` under `button` without waiting for it (no nested event loop).
void popupBelow(QWidget* button, QMenu* menu)
{
    menu->setMinimumWidth(button->width());
    menu->popup(button->mapToGlobal(QPoint(0, button->height() + 4)));
}

// A coroutine only to fit Source::load: it has no co_await, so the page is read within the call.
// The parameters are taken by value and thus live in the coroutine's frame. An exception from the
// query reaches load() at its co_await.
QCoro::Task<QList<Order>> loadLocal(OrdersFilter filter, int page)
{
    co_return OrdersQuery::loadPage(IsarDatabase::instance().isar(), filter, page);
}

} // namespace

OrdersPage::Source OrdersPage::localSource()
{
    Source s;
    s.load = loadLocal;
    s.watch = [](std::function<void()> onChange) {
        return IsarDatabase::instance().isar().collection<OrderIsar>().watchLazy(std::move(onChange));
    };
    s.servicePercentSum = &OrderCard::configuredPercentSum;
    return s;
}

OrdersPage::OrdersPage(std::function<void()> onAddOrder, Source source, QWidget* parent)
    : QWidget(parent), _source(std::move(source)), _onAddOrder(std::move(onAddOrder))
{
    setObjectName(QStringLiteral("OrdersPage"));
    if (AppStateSource* state = AppStateSource::current())
        _colors = AppColors(state->snapshot().isDark);
    const QString accent = AppColors::primary().name();
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, _colors.scaffoldBgColor());
    setPalette(pal);
    // The id selector limits the colour to labels inside this page.
    setStyleSheet(QStringLiteral("#OrdersPage QLabel { color: %1; }").arg(_colors.textColor().name()));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 20, 24, 20);
    column->setSpacing(14);

    // Filter row: place, employee and product menus and the date button,
    // of equal width.
    auto* filters = new QGridLayout;
    _filters = filters;
    filters->setSpacing(12);
    // Makes a filter button with its menu. The outer lambda may capture by reference because it is
    // used only within the constructor; the connected ones outlive it and so copy their pointers.
    auto menuButton = [&](const QString& name, void (OrdersPage::*fill)(QMenu*)) {
        auto* button = new QPushButton;
        button->setObjectName(name);
        button->setMinimumHeight(44);
        button->setCursor(Qt::PointingHandCursor);
        auto* menu = new QMenu(button);
        menu->setObjectName(name + QStringLiteral("Menu"));
        // Filled anew at each opening, just before the menu shows, so it reflects the lists and
        // the drilled-down place of that moment.
        connect(menu, &QMenu::aboutToShow, this, [this, menu, fill] { (this->*fill)(menu); });
        connect(button, &QPushButton::clicked, menu, [button, menu] { popupBelow(button, menu); });
        return button;
    };
    _placeButton = menuButton(QStringLiteral("ordersPlaceButton"), &OrdersPage::fillPlaceMenu);
    _employeeButton = menuButton(QStringLiteral("ordersEmployeeButton"), &OrdersPage::fillEmployeeMenu);
    _productButton = menuButton(QStringLiteral("ordersProductButton"), &OrdersPage::fillProductMenu);
    _dateButton = new QPushButton;
    _dateButton->setObjectName(QStringLiteral("ordersDateButton"));
    _dateButton->setMinimumHeight(44);
    _dateButton->setCursor(Qt::PointingHandCursor);
    _dateButton->setStyleSheet(
        QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 10px; padding: 0 16px; "
                       "font-weight: 600; } QPushButton::menu-indicator { width: 0; }")
            .arg(accent));
    auto* dateMenu = new QMenu(_dateButton);
    dateMenu->setObjectName(QStringLiteral("ordersDateMenu"));
    // The calendar is made when the menu first opens: most visits never
    // change the day, and a calendar is a large tree to make and style.
    connect(dateMenu, &QMenu::aboutToShow, this, [this, dateMenu] {
        // A menu that has an action already holds its calendar.
        if (!dateMenu->actions().isEmpty())
            return;
        auto* calendar = new QCalendarWidget;
        calendar->setObjectName(QStringLiteral("ordersDateCalendar"));
        calendar->setMinimumDate(QDate(2025, 1, 1));
        calendar->setMaximumDate(QDate::currentDate());
        auto* calendarAction = new QWidgetAction(dateMenu);
        calendarAction->setDefaultWidget(calendar);
        dateMenu->addAction(calendarAction);
        connect(calendar, &QCalendarWidget::clicked, this, [this, dateMenu](QDate d) {
            // The click lands in the embedded calendar and not on a menu entry, so the menu has to
            // be closed by hand.
            dateMenu->close();
            setDay(DateTime::local(d.year(), d.month(), d.day()));
        });
    });
    connect(_dateButton, &QPushButton::clicked, dateMenu, [this, dateMenu] { popupBelow(_dateButton, dateMenu); });
    column->addLayout(filters);

    // Title row: title, status menu, search.
    auto* titleRow = new QGridLayout;
    _titleRow = titleRow;
    titleRow->setHorizontalSpacing(12);
    titleRow->setVerticalSpacing(10);
    _title = new QLabel(appText(QStringLiteral("orders")));
    _title->setStyleSheet(QStringLiteral("font-size: 26px; font-weight: bold;"));
    const QString fieldStyle = QStringLiteral("border: 1px solid %1; border-radius: 8px; padding: 0 12px 0 14px; "
                                              "background: %2; color: %3; text-align: left;")
                                   .arg(_colors.outlineColor().name(), _colors.cardColor().name(),
                                        _colors.textColor().name());
    _statusButton = new QPushButton;
    _statusButton->setObjectName(QStringLiteral("ordersStatusButton"));
    _statusButton->setFixedSize(300, 44);
    _statusButton->setStyleSheet(QStringLiteral("QPushButton { %1 } QPushButton::menu-indicator { width: 0; }")
                                     .arg(fieldStyle));
    auto* statusMenu = new QMenu(_statusButton);
    statusMenu->setObjectName(QStringLiteral("ordersStatusMenu"));
    for (const QString& value : statusValues) {
        QAction* a = statusMenu->addAction(appText(statusEntryKey(value)));
        a->setObjectName(value);
        connect(a, &QAction::triggered, this, [this, value] { setStatus(value); });
    }
    _statusMenu = statusMenu;
    connect(_statusButton, &QPushButton::clicked, statusMenu, [this, statusMenu] { popupBelow(_statusButton, statusMenu); });

    _search = new QLineEdit;
    _search->setObjectName(QStringLiteral("ordersSearch"));
    _search->setPlaceholderText(appText(QStringLiteral("enterOrderId")));
    _search->setFixedSize(300, 44);
    _search->setStyleSheet(QStringLiteral("QLineEdit { %1 }").arg(fieldStyle));
    connect(_search, &QLineEdit::textChanged, this, &OrdersPage::setSearch);
    column->addLayout(titleRow);
    // Starts in the desktop form; resizeEvent() or the first batch of cards switches to the phone
    // form. The filter buttons, title, status button and search field must exist by now.
    arrange(false);

    // The order of adding is a contract: rebuild() and endGrid() select the views by these
    // indexes, and scrollArea() casts the widget at index 3.
    _body = new QStackedWidget;
    _body->addWidget(new AppLoadingScreen);               // 0 loading
    _body->addWidget(new AppEmptyWidget);                 // 1 empty
    _body->addWidget(new AppErrorScreen(_colors, [this] { startLoad(_page); })); // 2 error
    auto* scroll = new QScrollArea;                       // 3 the grid
    scroll->setObjectName(QStringLiteral("ordersScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }")
                          + thinScrollBarStyle());
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _grid = new QWidget;
    _grid->setObjectName(QStringLiteral("ordersGrid"));
    scroll->setWidget(_grid);
    _body->addWidget(scroll);
    column->addWidget(_body, 1);

    // A timer of no delay, not a queued call: it fires once the loop has
    // handled what was waiting, its timers too.
    _nextCards = new QTimer(this);
    _nextCards->setSingleShot(true);
    _nextCards->setInterval(0);
    connect(_nextCards, &QTimer::timeout, this, &OrdersPage::makeCardsInTurns);

    auto* add = new AddOrderBtn(_onAddOrder, this);
    add->floatOver(this, 32);
    _addButton = add;

    updateLabels();
    // Must stay the last step: a source that answers without suspending lets load() run on within
    // this call, and that needs the stack, the labels and the card timer.
    startLoad(1);
}

// "all_dates" is a menu entry, not an order status: it sets the flag and resets the status to
// "all". Another entry clears the flag, and the day chosen earlier applies again.
void OrdersPage::setStatus(const QString& status)
{
    _page = 1;
    if (status == QLatin1String("all_dates")) {
        _filter.allDates = true;
        _filter.status = QStringLiteral("all");
    } else {
        _filter.allDates = false;
        _filter.status = status;
    }
    startLoad(1);
}

// Picking a day ends the all-dates mode but keeps the status and the other filters.
void OrdersPage::setDay(const DateTime& day)
{
    _filter.day = day;
    _filter.allDates = false;
    startLoad(1);
}

void OrdersPage::setPlace(std::optional<QString> placeId)
{
    _filter.placeId = std::move(placeId);
    startLoad(1);
}

// Handles an entry of the place menu in one of three ways. No place clears both the drill-down and
// the filter. A place with children is only opened: the labels change, nothing is loaded, and the
// next opening of the menu lists its children. A place without children becomes the filter;
// _drillPlace stays, so the menu goes on listing its siblings until "all" is chosen.
void OrdersPage::choosePlaceEntry(const std::optional<Place>& place)
{
    if (!place) {
        _drillPlace.reset();
        _chosenPlace.reset();
        setPlace(std::nullopt);
        return;
    }
    if (place->children && !place->children->isEmpty()) {
        _drillPlace = place;
        updateLabels();
        return;
    }
    _chosenPlace = place;
    setPlace(place->id);
}

// A menu entry made in code, not read from the employee list. Choosing it still sets an employee
// filter, an optional that holds this id, unlike the std::nullopt of "all".
Employee OrdersPage::builtInAdministrator()
{
    Employee admin;
    admin.id = QString();
    admin.fullname = QStringLiteral("Admin");
    admin.roleId = QStringLiteral("0");
    admin.roleName = QStringLiteral("Admin");
    return admin;
}

namespace {

// Reads a provider's current state. A std::logic_error from the read counts as a loaded but empty
// list, so listMissing() then adds no entry; other exceptions pass through.
template <typename T>
AsyncValue<QList<T>> readList(const FutureProvider<QList<T>>& provider)
{
    try {
        return globalContainer().read(provider);
    } catch (const std::logic_error&) {
        return AsyncValue<QList<T>>::data({});
    }
}

// The loading or error entry of a menu whose list is not there.
template <typename T>
bool listMissing(QMenu* menu, const AsyncValue<QList<T>>& value)
{
    // A value wins over an error: as long as a list is there, it is shown.
    if (value.hasValue())
        return false;
    QAction* a = menu->addAction(value.hasError() ? QStringLiteral("An Unknown Error: ") + value.errorText()
                                                  : QStringLiteral("…"));
    // Disabled, as the entry only informs and cannot be chosen.
    a->setEnabled(false);
    return true;
}

// The name (`field`) of the entry of `provider`'s list with the chosen id;
// `fallback` when none is chosen or the list does not hold it (yet).
template <typename T>
QString chosenName(const FutureProvider<QList<T>>& provider, const std::optional<QString>& id, QString T::*field,
                   const QString& fallback)
{
    if (!id)
        return fallback;
    const AsyncValue<QList<T>> list = readList(provider);
    if (list.hasValue())
        for (const T& entry : *list.value())
            if (entry.id == *id)
                return entry.*field;
    return fallback;
}

} // namespace

// The chosen place comes before the drilled-down one. Both are copies kept by the page, so the
// name does not depend on the place list being loaded.
QString OrdersPage::placeLabel() const
{
    if (_chosenPlace)
        return _chosenPlace->name;
    if (_drillPlace)
        return _drillPlace->name;
    return appText(QStringLiteral("places"));
}

QString OrdersPage::employeeLabel() const
{
    return chosenName(employeeProvider, _filter.employeeId, &Employee::fullname, appText(QStringLiteral("employees")));
}

QString OrdersPage::productLabel() const
{
    return chosenName(productsProvider, _filter.productId, &Product::name, appText(QStringLiteral("products")));
}

// Lists the children of the drilled-down place, or the top list from the provider when there is
// none. "all" comes first and is there even while the list is missing, so the filter can still be
// cleared.
void OrdersPage::fillPlaceMenu(QMenu* menu)
{
    menu->clear();
    QAction* all = menu->addAction(appText(QStringLiteral("all")));
    all->setObjectName(QStringLiteral("all"));
    connect(all, &QAction::triggered, this, [this] { choosePlaceEntry(std::nullopt); });
    QList<Place> places;
    if (_drillPlace) {
        places = _drillPlace->children.value_or(QList<Place>());
    } else {
        const AsyncValue<QList<Place>> value = readList(placesProvider);
        if (listMissing(menu, value))
            return;
        places = *value.value();
    }
    for (const Place& place : places) {
        QAction* a = menu->addAction(place.name);
        a->setObjectName(place.id);
        // The place is captured by value, since the local list is gone when the entry is
        // triggered.
        connect(a, &QAction::triggered, this, [this, place] {
            // A second copy, because the captured one is const. A child without a father gets a
            // copy of the drilled-down place as its father before it is chosen.
            Place chosen = place;
            if (_drillPlace && !chosen.father)
                chosen.father = std::make_shared<Place>(*_drillPlace);
            choosePlaceEntry(chosen);
        });
    }
}

// The built-in administrator heads the list, but is offered only once the employee list is there.
void OrdersPage::fillEmployeeMenu(QMenu* menu)
{
    menu->clear();
    QAction* all = menu->addAction(appText(QStringLiteral("all")));
    all->setObjectName(QStringLiteral("all"));
    connect(all, &QAction::triggered, this, [this] { setEmployee(std::nullopt); });
    const AsyncValue<QList<Employee>> value = readList(employeeProvider);
    if (listMissing(menu, value))
        return;
    QList<Employee> entries{builtInAdministrator()};
    entries.append(*value.value());
    for (const Employee& e : entries) {
        QAction* a = menu->addAction(e.fullname);
        a->setObjectName(e.id.isEmpty() ? QStringLiteral("Admin") : e.id);
        connect(a, &QAction::triggered, this, [this, id = e.id] { setEmployee(id); });
    }
}

void OrdersPage::fillProductMenu(QMenu* menu)
{
    menu->clear();
    QAction* all = menu->addAction(appText(QStringLiteral("all")));
    all->setObjectName(QStringLiteral("all"));
    connect(all, &QAction::triggered, this, [this] { setProduct(std::nullopt); });
    const AsyncValue<QList<Product>> value = readList(productsProvider);
    if (listMissing(menu, value))
        return;
    const QList<Product>& products = *value.value();
    // Shows at most maxMenuProducts products, the first ones in list order.
    for (int i = 0; i < products.size() && i < maxMenuProducts; ++i) {
        QAction* a = menu->addAction(products[i].name);
        a->setObjectName(products[i].id);
        connect(a, &QAction::triggered, this, [this, id = products[i].id] { setProduct(id); });
    }
}

void OrdersPage::setEmployee(std::optional<QString> employeeId)
{
    _filter.employeeId = std::move(employeeId);
    startLoad(1);
}

void OrdersPage::setProduct(std::optional<QString> productId)
{
    _filter.productId = std::move(productId);
    startLoad(1);
}

// Serves both the field's signal and direct calls, with one load per change. For setSearch("12")
// on an empty field, setText() calls back in here; the inner call finds the field equal, stores
// "12" and loads. Back in the outer call, the filter already equals the text, so it returns.
void OrdersPage::setSearch(const QString& text)
{
    if (_search->text() != text)
        _search->setText(text); // comes back here through textChanged
    if (_filter.search == text)
        return;
    _filter.search = text;
    startLoad(1);
}

// Has no upper limit of its own; endGrid() makes the button for it only under a full page.
void OrdersPage::nextPage()
{
    startLoad(_page + 1);
}

void OrdersPage::previousPage()
{
    if (_page > 1)
        startLoad(_page - 1);
}

// The single entry to loading. The flags are set and the orders cleared before rebuild(), which
// therefore switches to the loading view. The timer is stopped before the unfinished grid is
// deleted; deleting null does nothing when there is none.
void OrdersPage::startLoad(int page)
{
    _page = page;
    _loading = true;
    _failed = false;
    _orders.clear();
    // A grid still being made belongs to the load this one replaces.
    _nextCards->stop();
    delete _building.data();
    updateLabels();
    rebuild();
    // The raised generation makes earlier loads stale. If load 5 is still waiting when load 6
    // starts, 5 finds 6 in the page on its return and drops its result, so a slow answer cannot
    // replace a newer one.
    Async::unawaited(load(page, ++_generation), QStringLiteral("orders page load"));
}

QCoro::Task<> OrdersPage::load(int page, quint64 generation)
{
    // The page may be destroyed while the coroutine waits, so this pointer is checked before a
    // member is touched again.
    QPointer<OrdersPage> self(this);
    qDebug().noquote() << (QStringLiteral("_onLoadData: showAllDates=") + (_filter.allDates ? QStringLiteral("true") : QStringLiteral("false"))
            + QStringLiteral(", status=") + _filter.status + QStringLiteral(", page=") + QString::number(page));
    // A copy, as the filter can change while the load is waiting.
    const OrdersFilter filter = _filter;
    QList<Order> orders;
    bool failed = false;
    try {
        orders = co_await _source.load(filter, page);
    } catch (const std::exception& e) {
        // Only noted here: the generation check below comes first, so the failure of an outdated
        // load is logged but not shown.
        failed = true;
        qWarning().noquote() << QStringLiteral("orders page load failed: ") + QString::fromUtf8(e.what());
    }
    // A newer load owns the page now.
    if (!self || generation != self->_generation)
        co_return;
    _orders = std::move(orders);
    // Failed and empty results have no cards to make and are shown directly, visible or not.
    if (!isVisible() && !failed && !_orders.isEmpty()) {
        // A page made before it is shown (the main page right after a
        // login, whose first page this is) makes its cards a few at a time,
        // one turn of the loop each, in a grid that shows once it is whole:
        // the window stays responsive and never shows half a grid.
        _building = new QWidget(scrollArea()->viewport());
        _building->hide();
        // _loading stays true while the batches run. The loading view remains, and resizeEvent()
        // and onCollectionChanged() start no rebuild or reload in between.
        _buildingFrom = 0;
        _nextCards->start();
        co_return;
    }
    showLoaded(failed);
}

void OrdersPage::showLoaded(bool failed)
{
    // The flags must be set before rebuild(), which picks the view from them.
    _loading = false;
    _failed = failed;
    rebuild();
    startWatching();
    Q_EMIT loaded();
}

// Registers the watcher once, after the first finished load. Later loads find _watching set, so
// changes are not reported twice. A source without a watch function is left unwatched.
void OrdersPage::startWatching()
{
    if (_watching || !_source.watch)
        return;
    _watching = true;
    QPointer<OrdersPage> self(this);
    _watch = _source.watch([self] {
        if (self)
            self->onCollectionChanged();
    });
}

// Makes one batch of cards per timer shot and, after the last, puts the finished grid on show.
// With batches of 4 and 10 orders, for example, the ranges would be 0 to 4, 4 to 8 and 8 to 10,
// each end excluded.
void OrdersPage::makeCardsInTurns()
{
    if (!_building)
        return;
    const int from = _buildingFrom;
    // Only the first batch settles the form, and it does so before startGrid(), which records the
    // column count for the whole grid.
    if (from == 0) {
        // A page laid out before it is shown knows its width, hence its form.
        if (testAttribute(Qt::WA_Resized) && (width() < 600) != _phone)
            arrange(width() < 600);
        startGrid(_building);
    }
    const int to = std::min<int>(from + cardsPerTurn, int(_orders.size()));
    makeCards(_building, from, to);
    // Styled now, so that showing the grid does not style every card at once.
    for (QWidget* card : _building->findChildren<QWidget*>(QStringLiteral("orderCard"), Qt::FindDirectChildrenOnly))
        card->ensurePolished();
    // The timer is single-shot, so it is started again for the next batch; waiting events are
    // handled in between.
    if (to < _orders.size()) {
        _buildingFrom = to;
        _nextCards->start();
        return;
    }
    QWidget* grid = _building;
    // Let go before the grid is shown: startLoad() deletes whatever _building points to, which
    // would otherwise be the grid on display.
    _building = nullptr;
    _loading = false;
    _failed = false;
    updateLabels();
    // A grid begun with 3 columns no longer fits if the page has since become narrower than 600:
    // columns() is then 1. In that case rebuild() makes the cards again in one go.
    if (grid->property(kGridColumnsProperty).toInt() != columns()) {
        // The page changed its form meanwhile: the grid is made again.
        delete grid;
        rebuild();
    } else {
        endGrid(grid);
    }
    startWatching();
    Q_EMIT loaded();
}

// Reloads from page 1 when the store changes, but only while the filter's day is today. Changes
// during a load or while cards are being made are passed over.
void OrdersPage::onCollectionChanged()
{
    if (_loading || !DateTimeExtension::isToday(_filter.day))
        return;
    startLoad(1);
}

// Brings the button texts, the ticks of the status menu and the button colours in line with the
// filter. In all-dates mode the stored status is "all", so the flag has to be looked at before the
// status.
void OrdersPage::updateLabels()
{
    QString status = appText(statusEntryKey(_filter.status));
    if (_filter.allDates)
        status = appText(QStringLiteral("all_dates"));
    _statusButton->setText(status);
    for (QAction* a : _statusMenu->actions()) {
        const bool current = _filter.allDates ? a->objectName() == QLatin1String("all_dates")
                                              : a->objectName() == _filter.status;
        // Comes before setChecked(), as an action that is not checkable shows no tick.
        a->setCheckable(true);
        a->setChecked(current);
    }
    const QColor accent = AppColors::primary();
    QColor lightGreen = accent;
    lightGreen.setAlphaF(0.15);
    auto style = [&](QPushButton* b, int mode) { // 0 plain, 1 chosen, 2 drill-down
        QString fill = _colors.cardColor().name();
        QString border = _colors.outlineColor().name();
        QString text = _colors.textColor().name();
        if (mode == 1) {
            fill = accent.name();
            border = accent.name();
            text = QStringLiteral("white");
        } else if (mode == 2) {
            // HexArgb keeps the alpha of 0.15; the plain name() would drop it and give the full
            // accent colour.
            fill = lightGreen.name(QColor::HexArgb);
        }
        b->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: 1px solid %2; border-radius: 10px; "
                                        "color: %3; padding: 0 14px; text-align: left; font-weight: 600; } "
                                        "QPushButton::menu-indicator { subcontrol-position: right center; "
                                        "right: 10px; }")
                             .arg(fill, border, text));
    };
    const QString arrow = QStringLiteral("  ▾");
    _placeButton->setText(placeLabel() + arrow);
    style(_placeButton, _chosenPlace ? 1 : (_drillPlace ? 2 : 0));
    _employeeButton->setText(employeeLabel() + arrow);
    style(_employeeButton, _filter.employeeId ? 1 : 0);
    _productButton->setText(productLabel() + arrow);
    style(_productButton, _filter.productId ? 1 : 0);
    // A day reads like "5-March" in an English locale.
    _dateButton->setText(_filter.allDates ? appText(QStringLiteral("all"))
                                          : QLocale().toString(_filter.day.toLocal().toQDateTime(), QStringLiteral("d-MMMM")));
}

// Chooses the view from the page's state and makes the whole grid at once when there are orders.
// The order of the checks counts: _orders is empty during a load and after a failure too, so the
// empty view comes last.
void OrdersPage::rebuild()
{
    updateLabels();
    if (_loading) {
        _body->setCurrentIndex(0);
        return;
    }
    if (_failed) {
        _body->setCurrentIndex(2);
        return;
    }
    if (_orders.isEmpty()) {
        _body->setCurrentIndex(1);
        return;
    }
    // A fresh grid widget: the old cards go with the old one.
    auto* grid = new QWidget(scrollArea()->viewport());
    startGrid(grid);
    makeCards(grid, 0, int(_orders.size()));
    endGrid(grid);
}

// The cast is valid only as long as the constructor adds the scroll area as the fourth widget.
QScrollArea* OrdersPage::scrollArea() const
{
    return static_cast<QScrollArea*>(_body->widget(3));
}

int OrdersPage::columns() const
{
    return _phone ? 1 : 3;
}

// Stores the column count on the grid itself. makeCards() and endGrid() read it from there, so a
// grid made over several turns keeps one layout even if _phone changes meanwhile.
void OrdersPage::startGrid(QWidget* grid)
{
    grid->setObjectName(QStringLiteral("ordersGrid"));
    grid->setProperty(kGridColumnsProperty, columns());
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(16);
}

// Adds the cards for the orders from `from` up to but not including `to`. The grid must have been
// through startGrid(), which gives it the layout and the column count used here.
void OrdersPage::makeCards(QWidget* grid, int from, int to)
{
    auto* layout = static_cast<QGridLayout*>(grid->layout());
    // Asked once per call and shared by the batch; without a function the cards get no percent
    // sum.
    const std::optional<double> percents =
        _source.servicePercentSum ? _source.servicePercentSum() : std::optional<double>();
    const int columns = grid->property(kGridColumnsProperty).toInt();
    for (int i = from; i < to; ++i) {
        // Made in the grid: a card taken into it later would be styled again.
        auto* card = new OrderCard(_orders[i], _colors, percents, std::nullopt, grid);
        card->setMinimumHeight(170);
        // Fills row by row: with 3 columns, order 7 goes to row 2, column 1, both counted from 0.
        layout->addWidget(card, i / columns, i % columns);
    }
}

// Completes a grid that holds its cards: equal columns, the paging row, then the swap into the
// scroll area. Until the swap the previous grid stays in place.
void OrdersPage::endGrid(QWidget* grid)
{
    auto* layout = static_cast<QGridLayout*>(grid->layout());
    const int columns = grid->property(kGridColumnsProperty).toInt();
    for (int c = 0; c < columns; ++c)
        layout->setColumnStretch(c, 1);
    // Rounds up to the first row below the cards. 7 orders in 3 columns give (7 + 2) / 3 = 3,
    // below rows 0 to 2; 6 orders give 8 / 3 = 2.
    const int pagingRow = int((_orders.size() + columns - 1) / columns);
    auto* paging = new QHBoxLayout;
    paging->addStretch(1);
    if (_page > 1) {
        auto* prev = new QPushButton(QStringLiteral("← ") + QString::number(_page - 1));
        prev->setObjectName(QStringLiteral("ordersPreviousPage"));
        connect(prev, &QPushButton::clicked, this, &OrdersPage::previousPage);
        paging->addWidget(prev);
    }
    // Shows the range of positions the page covers, not the number of orders on it. With a page
    // size of 30, for example, page 2 would read "2 (31 - 60)".
    auto* pageLabel = new QLabel(QStringLiteral("%1 (%2 - %3)")
                                     .arg(_page)
                                     .arg((_page - 1) * OrdersQuery::pageSize + 1)
                                     .arg(_page * OrdersQuery::pageSize));
    pageLabel->setObjectName(QStringLiteral("ordersPageLabel"));
    paging->addWidget(pageLabel);
    // The total is not known here, so a full page is the only sign that more may follow. If
    // nothing does, the next page shows the empty view.
    if (_orders.size() == OrdersQuery::pageSize) {
        auto* next = new QPushButton(QString::number(_page + 1) + QStringLiteral(" →"));
        next->setObjectName(QStringLiteral("ordersNextPage"));
        connect(next, &QPushButton::clicked, this, &OrdersPage::nextPage);
        paging->addWidget(next);
    }
    paging->addStretch(1);
    layout->addLayout(paging, pagingRow, 0, 1, columns);
    // An empty row below the paging takes the spare height, so a few cards stay at the top.
    layout->setRowStretch(pagingRow + 1, 1);
    QScrollArea* scroll = scrollArea();
    // takeWidget() passes ownership to the caller, so the old grid is deleted here together with
    // its cards.
    delete scroll->takeWidget();
    scroll->setWidget(grid);
    _grid = grid;
    _body->setCurrentIndex(3);
}

// Places the same widgets in either form. addWidget() on a widget that is already laid out moves
// it, so nothing has to be removed first.
void OrdersPage::arrange(bool phone)
{
    _phone = phone;
    // Desktop: four equal controls in a row, then the title, the status
    // menu and the search field. Phone: two controls a row, the title
    // alone, then the status menu and the search field one under the other.
    const QList<QWidget*> controls = {_placeButton, _employeeButton, _productButton, _dateButton};
    // On the phone, control 3 goes to row 1, column 1; on the desktop, to row 0, column 3.
    for (int i = 0; i < controls.size(); ++i) {
        if (phone)
            _filters->addWidget(controls[i], i / 2, i % 2);
        else
            _filters->addWidget(controls[i], 0, i);
    }
    // The phone form resets columns 2 and 3 to 0, otherwise the emptied columns would still claim
    // a share of the width.
    for (int c = 0; c < 4; ++c)
        _filters->setColumnStretch(c, phone ? (c < 2 ? 1 : 0) : 1);
    for (QWidget* field : {static_cast<QWidget*>(_statusButton), static_cast<QWidget*>(_search)}) {
        if (phone) {
            // setFixedWidth() sets both the minimum and the maximum, so both have to be released.
            // The fixed height stays.
            field->setMinimumWidth(0);
            field->setMaximumWidth(QWIDGETSIZE_MAX);
        } else {
            field->setFixedWidth(300);
        }
    }
    if (phone) {
        _titleRow->addWidget(_title, 0, 0);
        _titleRow->addWidget(_statusButton, 1, 0);
        _titleRow->addWidget(_search, 2, 0);
        _titleRow->setColumnStretch(0, 1);
        _titleRow->setColumnStretch(1, 0);
    } else {
        _titleRow->addWidget(_title, 0, 0);
        _titleRow->addWidget(_statusButton, 0, 1);
        _titleRow->addWidget(_search, 0, 2);
        _titleRow->setColumnStretch(0, 1);
    }
}

// Acts only when the width crosses 600: 599 is the phone form, 600 the desktop form. The cards are
// made again only if a grid is on show; during a load just the controls move, and the grid takes
// the new form when it is made.
void OrdersPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool phone = width() < 600;
    if (phone != _phone) {
        arrange(phone);
        if (!_loading && !_failed && !_orders.isEmpty())
            rebuild();
    }
}
