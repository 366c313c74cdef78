/*
 * Shows the places as a grid of cards coloured by whether each has an open order, and leads a tap
 * into a hall, to the menu page or to a caller's callback. Each build reads the employee, places
 * and colours into members and creates a new body; reloadCards then fills the model from the
 * search, the shown hall or the top list, and readOrderStates adds each card's order. Order
 * changes only patch model rows, while a changed places list or employee rebuilds the body. The
 * delegate paints from the model's roles alone. _shownParent is the hall on display,
 * _enteredParent the one entered by a tap.
 */
#include "ui/pages/order_pages/table_choose_screen.h"

#include "core/config/app_text.h"
#include "core/extensions/app_string.h"
#include "core/extensions/double_formatter.h"
#include "core/model/app_model.h"
#include "core/utils/async.h"
#include "core/utils/employee_roles.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"
#include "ui/pages/onboard_page.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_page_widgets.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/page_routes.h"
#include "ui/pages/waiter_pages/mobile_drawer.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/pull_to_refresh.h"
#include "ui/widgets/system_back.h"
#include "ui/widgets/tile_grid_view.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>

#include <cmath>
#include <QVBoxLayout>

namespace {

// Used for busy places when the model holds no valid busy colour.
const QColor kLegendBusyDark = QColor::fromRgba(0xFFABABAB);
const QColor kLegendBusyLight = QColor::fromRgba(0xFF969BA7);

// A model that is still null counts as no terminal.
bool isTerminal(const AppModel* model)
{
    return model && model->alwaysWaiter();
}

// No price and a price of zero both give an empty string, which the painters take as a sign to
// leave the price line out.
QString priceText(const Place& place)
{
    if (!place.price || *place.price == 0)
        return {};
    return DoubleFormatter::priceUZS(*place.price);
}

} // namespace

// ------------------------------------------------------------------ model

int PlaceGridModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(_cards.size());
}

QVariant PlaceGridModel::data(const QModelIndex& index, int role) const
{
    // An invalid index also covers negative rows, so only the upper bound needs its own test.
    if (!index.isValid() || index.row() >= _cards.size())
        return {};
    const Card& c = _cards.at(index.row());
    switch (role) {
    case NameRole: return c.place.name;
    case IdRole: return c.place.id;
    case BusyRole: return c.busy;
    case KnownRole: return c.known;
    case EmployeeRole: return c.busy && c.order ? c.order->employee.fullname : QString();
    case PriceRole: return priceText(c.place);
    case FreeColorRole: return c.freeColor;
    default: return {};
    }
}

// The reset replaces the cards together with the order states kept in them, so the caller has to
// read the states again afterwards, as reloadCards does.
void PlaceGridModel::setCards(QList<Card> cards)
{
    beginResetModel();
    _cards = std::move(cards);
    endResetModel();
}

// Patches one row without a model reset, so the view keeps its position, and signals only when
// something relevant changed. With `known` false the `order` argument is ignored.
void PlaceGridModel::setOrderState(int row, bool known, std::optional<Order> order)
{
    if (row < 0 || row >= _cards.size())
        return;
    Card& c = _cards[row];
    if (!known) {
        // Loading or failed: the last known state stays, taps are ignored.
        if (!c.known)
            return;
        // Only the flag drops; busy and order stay, so the card keeps its colour and name during a
        // reload while tapCard already refuses it.
        c.known = false;
    } else {
        const bool busy = order.has_value();
        // Equal has_value on both sides makes reading c.order safe here. Only the order's id and
        // the employee's name count: new lines in the same order cause no repaint, and the card
        // keeps the copy it has.
        if (c.known && c.busy == busy && c.order.has_value() == order.has_value()
            && (!order || (order->employee.fullname == c.order->employee.fullname && order->id == c.order->id)))
            return;
        c.known = true;
        c.busy = busy;
        c.order = std::move(order);
    }
    Q_EMIT dataChanged(index(row), index(row));
}

// ------------------------------------------------------------------ rules

QColor TableChooseScreen::_resolveColor(const std::optional<QString>& text, const QColor& fallback)
{
    // Expects exactly six hex digits, red first: "1E90FF" gives 30, 144, 255, while "#1E90FF" has
    // seven characters and yields the fallback.
    if (!text || text->size() != 6)
        return fallback;
    int rgb[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const QString part = text->mid(i * 2, 2);
        // toInt alone would accept a sign or a leading space, such as "+5", so each character is
        // tested first.
        for (QChar ch : part)
            if (!((ch >= u'0' && ch <= u'9') || (ch >= u'a' && ch <= u'f') || (ch >= u'A' && ch <= u'F')))
                return fallback;
        rgb[i] = part.toInt(&ok, 16);
        if (!ok)
            return fallback;
    }
    return QColor(rgb[0], rgb[1], rgb[2]);
}

// The place's own colour wins, then its hall's, then the screen's; an invalid text counts as
// missing at each step. A search hit carries its hall as father, which goes before the hall on
// display, since the hit may belong to another one.
QColor TableChooseScreen::placeFreeColor(const Place& place, const std::optional<Place>& shownParent,
                                         const QColor& screenFree)
{
    std::optional<QString> parentColor;
    if (place.father)
        parentColor = place.father->freeColor;
    else if (shownParent)
        parentColor = shownParent->freeColor;
    return _resolveColor(place.freeColor, _resolveColor(parentColor, screenFree));
}

QColor TableChooseScreen::screenFreeColor(const AppModel* model)
{
    return _resolveColor(model ? model->freeTableColor : std::nullopt, AppColors::primary());
}

// The theme only picks the fallback; a valid colour from the model is used in dark and light
// alike.
QColor TableChooseScreen::busyColor(const AppModel* model, bool dark)
{
    return _resolveColor(model ? model->busyTableColor : std::nullopt, dark ? kLegendBusyDark : kLegendBusyLight);
}

// Flattens the top places and their direct children into one list, each hall before its tables.
// Deeper levels are not followed.
QList<Place> TableChooseScreen::searchablePlaces(const QList<Place>& top)
{
    QList<Place> all;
    for (const Place& t : top) {
        all << t;
        if (!t.children)
            continue;
        // One shared copy of the hall serves all its children. They are copies too, so setting
        // their father leaves the provider's list untouched.
        auto father = std::make_shared<Place>(t);
        for (Place child : *t.children) {
            child.father = father;
            all << child;
        }
    }
    return all;
}

// Ignores case and matches halls as well as tables. An empty text finds nothing rather than
// everything; shownPlaces tests for it first and shows the normal list.
QList<Place> TableChooseScreen::searchPlaces(const QList<Place>& top, const QString& text)
{
    if (text.isEmpty())
        return {};
    const QString needle = text.toLower();
    QList<Place> found;
    for (const Place& p : searchablePlaces(top))
        if (p.name.toLower().contains(needle))
            found << p;
    return found;
}

// ------------------------------------------------------------------ screen

TableChooseScreen::TableChooseScreen(Options options, QWidget* parent)
    : QWidget(parent)
    , _options(std::move(options))
    , _watcher(new ProviderWatcher(OrderTaking::container(), this))
    , _orderWatcher(new ProviderWatcher(OrderTaking::container(), this))
    , _model(new PlaceGridModel(this))
    , _search(new TextController(QString(), this))
{
    setObjectName(QStringLiteral("tableChooseScreen"));
    setFocusPolicy(Qt::StrongFocus);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    _wrapper = new AppStateWrapper([this](const AppColors& colors, const AppModel* model) {
        return build(colors, model);
    });
    layout->addWidget(_wrapper);
    // Put off to the next turn of the event loop, because a rebuild replaces the body and should
    // not run inside the watcher's signal.
    connect(_watcher, &ProviderWatcher::changed, this, [this] {
        // A new places list or employee: the body may change its form.
        QTimer::singleShot(0, this, &TableChooseScreen::rebuild);
    });
    // A second watcher keeps order changes apart from the first one: they update rows in place
    // instead of replacing the whole body.
    connect(_orderWatcher, &ProviderWatcher::changed, this, &TableChooseScreen::readOrderStates);
    // Typing reloads the cards only. A rebuild would replace the search field under the cursor;
    // the text itself lives in the controller, which outlasts each body.
    connect(_search, &TextController::changed, this, &TableChooseScreen::reloadCards);
    SystemBack::install(this, [this] { return handleBackRequest(); });
}

TableChooseScreen::~TableChooseScreen() = default;

QString TableChooseScreen::searchText() const
{
    return _search->text();
}

void TableChooseScreen::setSearchText(const QString& text)
{
    _search->setText(text);
}

// A phone has two columns whatever the options ask for; elsewhere the default is five.
int TableChooseScreen::columnCount() const
{
    if (screenSizesOf(this).deviceType() == DeviceType::mobile)
        return 2;
    return _options.columnCount.value_or(5);
}

// A search goes before the shown hall and covers the whole top list, so inside a hall it also
// finds tables of other halls.
QList<Place> TableChooseScreen::shownPlaces() const
{
    if (!_search->text().isEmpty())
        return searchPlaces(_top, _search->text());
    if (_shownParent)
        return _shownParent->children.value_or(QList<Place>());
    return _top;
}

void TableChooseScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        followWindowSize();
}

void TableChooseScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Resized while hidden below another page: the cells take the scale of
    // the window it comes back to.
    followWindowSize();
}

// Queues a rebuild when the window has changed between phone and desktop form, or its scale has
// moved by 0.01 or more since the last build. From 1.0 to 1.005 nothing happens, to 1.02 the body
// is built anew. The flag folds a burst of resize events into one rebuild.
void TableChooseScreen::followWindowSize()
{
    if (_relayoutQueued)
        return;
    const ResponsiveSizes sizes = screenSizesOf(this);
    const bool phone = sizes.deviceType() == DeviceType::mobile;
    // A phone's sizes are not scaled.
    if (phone == _builtPhone && (phone || std::abs(sizes.s(1) - _builtScale) < 0.01))
        return;
    _relayoutQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so that a size change during it can queue the next one.
        _relayoutQueued = false;
        rebuild();
    });
}

void TableChooseScreen::rebuild()
{
    if (_wrapper)
        _wrapper->rebuild();
}

// Makes a new body on each call and first refreshes the members that the other methods read:
// colours, role, top list and the form and scale that followWindowSize compares with. Then it
// picks one of four forms, error, loading, empty or grid; _grid is null in all but the last.
QWidget* TableChooseScreen::build(const AppColors& colors, const AppModel* model)
{
    _dark = colors.isDark();
    _screenFree = screenFreeColor(model);
    _busy = busyColor(model, _dark);
    // Watching here, rather than a plain read, is what makes a later change of employee reach the
    // rebuild connected in the constructor.
    const Employee employee = _watcher->watch(currentEmployeeProvider);
    _adminOnMainTill = EmployeeRoles::isAdmin(employee) && !isTerminal(model);
    const AsyncValue<QList<Place>> places = _watcher->watch(placesProvider);
    _top = places.valueOr({});

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("placesBody"));
    body->setAutoFillBackground(true);
    QPalette pal = body->palette();
    pal.setColor(QPalette::Window, colors.scaffoldBgColor());
    body->setPalette(pal);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    const ResponsiveSizes sizes = screenSizesOf(this);
    const bool phone = sizes.deviceType() == DeviceType::mobile;
    _builtPhone = phone;
    _builtScale = sizes.s(1);

    // A terminal whose main till does not answer says so above everything.
    col->addWidget(newMainTillBanner());
    // Tested before the list is looked at: _top is also empty while loading or after an error, and
    // would otherwise pass for a business without places.
    if (!places.hasValue()) {
        _body = places.hasError() ? Body::error : Body::loading;
        if (places.hasError())
            col->addWidget(RefErrorScreen(colors, places.errorText()));
        else
            col->addWidget(new AppLoadingScreen);
        _grid = nullptr;
        return body;
    }
    if (_top.isEmpty()) {
        _body = Body::empty;
        // The header with its back button belongs to the grid form, so the empty form brings its
        // own way out, except where a callback takes the chosen place.
        if (!_options.onPlaceSelected) {
            auto* back = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::back}, [this] {
                AppRouter::open(this, new OnboardPage);
            });
            back->setObjectName(QStringLiteral("emptyBackButton"));
            auto* row = new QHBoxLayout;
            row->setContentsMargins(16, 16, 16, 0);
            row->addWidget(back);
            row->addStretch();
            col->addLayout(row);
        }
        col->addWidget(new AppEmptyWidget, 1);
        _grid = nullptr;
        return body;
    }
    // Has to be set before reloadCards runs, which does nothing in the other forms.
    _body = Body::grid;
    // The phone bar appears in the choosing mode too; the desktop header is left out there.
    if (phone)
        col->addWidget(buildPhoneBar(colors));
    else if (!_options.onPlaceSelected)
        col->addWidget(buildDesktopHeader(colors));

    auto* grid = new TileGridView;
    grid->setObjectName(QStringLiteral("placeGrid"));
    const int gap = phone ? 16 : std::max(12, int(sizes.s(80)));
    grid->setGridLayout({.columns = columnCount(), .gap = gap, .aspectRatio = 1.25});
    grid->setModel(_model);
    // The scale stops at 0.6 on small desktop windows, so 0.4 is drawn as 0.6 and chairs and text
    // stay legible. Phone cards use fixed sizes.
    grid->setItemDelegate(new PlaceCardDelegate(grid, phone, _dark, _busy, phone ? 1.0 : std::max(0.6, sizes.s(1)),
                                                grid));
    connect(grid, &TileGridView::tapped, this, &TableChooseScreen::tapCard);
    // The outer lambda is a plain function that starts the refresh and hands back a finished task,
    // so the pull does not wait for the new data.
    PullToRefresh::attach(grid, [this]() -> QCoro::Task<> {
        refreshAll();
        return []() -> QCoro::Task<> { co_return; }();
    });
    _grid = grid;
    col->addWidget(grid, 1);
    reloadCards();
    return body;
}

// A page gets a back button and the logo, a tab inside a hall gets a back button and the hall's
// name, and a tab at the top level starts with the search field. The orders and profile buttons
// are for the page alone.
QWidget* TableChooseScreen::buildDesktopHeader(const AppColors& colors)
{
    const ResponsiveSizes sizes = screenSizesOf(this);
    const int d = std::max(40, int(sizes.s(48)));
    auto* header = new QWidget;
    header->setObjectName(QStringLiteral("placesHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(int(sizes.w(24)), 16, int(sizes.w(24)), 8);
    row->setSpacing(12);
    if (_options.isPage) {
        auto* back = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::back, .diameter = d},
                                          [this] { goBack(); });
        back->setObjectName(QStringLiteral("backButton"));
        row->addWidget(back);
        row->addWidget(new TextLogo(28));
    } else if (_shownParent || _enteredParent) {
        // Inside a hall on a tab of the cashier's page: a way back to the
        // halls and tables, besides leaving the tab.
        auto* back = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::back, .diameter = d},
                                          [this] { goBack(); });
        back->setObjectName(QStringLiteral("hallBackButton"));
        row->addWidget(back);
        // The branch guarantees that at least one of the two is set, so the second can be read
        // when the first is empty.
        auto* hall = new QLabel(_shownParent ? _shownParent->name : _enteredParent->name);
        hall->setObjectName(QStringLiteral("hallTitle"));
        hall->setFont(AppFonts::extraBold(20));
        QPalette hp = hall->palette();
        hp.setColor(QPalette::WindowText, colors.textColor());
        hall->setPalette(hp);
        row->addWidget(hall);
    }
    row->addStretch();
    AppTextField::Options search;
    search.controller = _search;
    search.colors = colors;
    search.hint = appText(QStringLiteral("search"));
    search.prefixIcon = AppIcon::search;
    search.maxLines = 1;
    search.fillColor = colors.isDark() ? QColor(255, 255, 255, 16) : QColor(Qt::white);
    auto* field = new AppTextField(search);
    field->setObjectName(QStringLiteral("placeSearchField"));
    field->setFixedWidth(std::max(240, int(sizes.w(400))));
    row->addWidget(field);
    auto* refresh = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::refresh, .diameter = d},
                                         [this] { refreshOrders(); });
    refresh->setObjectName(QStringLiteral("refreshButton"));
    row->addWidget(refresh);
    if (_options.isPage) {
        auto* orders = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::orders, .diameter = d}, [this] {
            pushDesktopModal(PageRoutes::employeeOrdersPage(), this, window()->width() * 0.8);
        });
        orders->setObjectName(QStringLiteral("employeeOrdersButton"));
        row->addWidget(orders);
        const Employee employee = _watcher->watch(currentEmployeeProvider);
        auto* profile = new RoundHoverButton(
            {.colors = colors, .text = AppString::initials(employee.fullname), .diameter = d, .greenRing = true},
            [this] { pushDesktopModal(PageRoutes::employeeSettingsScreen(), this); });
        profile->setObjectName(QStringLiteral("profileButton"));
        row->addWidget(profile);
    }
    return header;
}

// Stacks two rows: drawer button, title and hall menu above; the colour legend below, led by a
// back button when a callback takes the choice.
QWidget* TableChooseScreen::buildPhoneBar(const AppColors& colors)
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("placesAppBar"));
    auto* col = new QVBoxLayout(bar);
    col->setContentsMargins(8, 8, 8, 4);
    col->setSpacing(6);
    auto* top = new QHBoxLayout;
    auto* drawer = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::menu, .diameter = 44}, [this, colors] {
        pushDesktopModal(new MobileDrawer(colors), this, window()->width() * 0.8);
    });
    drawer->setObjectName(QStringLiteral("drawerButton"));
    top->addWidget(drawer);
    auto* title = new QLabel(appText(QStringLiteral("places")));
    title->setFont(AppFonts::extraBold(20));
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, colors.textColor());
    title->setPalette(tp);
    top->addWidget(title, 1);
    QList<CustomPopupItem> items;
    items << CustomPopupItem{appText(QStringLiteral("all")), std::nullopt, [this] { chooseHall(std::nullopt); }, {}};
    // The hall is captured by value, because the next build replaces _top while this menu may
    // still be open.
    for (const Place& hall : _top)
        items << CustomPopupItem{hall.name, std::nullopt, [this, hall] { chooseHall(hall); }, {}};
    auto* hallLabel = new QLabel(QStringLiteral("  ")
                                 + (_shownParent ? _shownParent->name : appText(QStringLiteral("choosePlace")))
                                 + QStringLiteral(" ▾  "));
    hallLabel->setFont(AppFonts::medium(15));
    hallLabel->setPalette(tp);
    auto* hallMenu = new CustomPopupMenu(hallLabel, colors, items);
    hallMenu->setObjectName(QStringLiteral("hallMenu"));
    top->addWidget(hallMenu);
    col->addLayout(top);

    auto* strip = new QHBoxLayout;
    if (_options.onPlaceSelected) {
        auto* back = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::back, .diameter = 36},
                                          [this] { AppRouter::close(this); });
        back->setObjectName(QStringLiteral("phoneBackButton"));
        strip->addWidget(back);
    }
    auto legend = [&](const QColor& dot, const QString& key) {
        auto* l = new QLabel(QStringLiteral("<span style='color:%1'>●</span> %2").arg(dot.name(), appText(key)));
        l->setPalette(tp);
        l->setFont(AppFonts::regular(13));
        strip->addWidget(l);
    };
    legend(AppColors::primary(), QStringLiteral("freeTables"));
    legend(colors.isDark() ? kLegendBusyDark : kLegendBusyLight, QStringLiteral("bronTables"));
    strip->addStretch();
    col->addLayout(strip);
    return bar;
}

// Rebuilds the cards from shownPlaces and then reads their order states, in that order, since the
// states are stored by row. It can be called in any form, for instance by a change of the search
// text, and acts only on the grid.
void TableChooseScreen::reloadCards()
{
    if (_body != Body::grid)
        return;
    QList<PlaceGridModel::Card> cards;
    for (const Place& place : shownPlaces()) {
        PlaceGridModel::Card c;
        c.place = place;
        c.freeColor = placeFreeColor(place, _shownParent, _screenFree);
        cards << c;
    }
    _model->setCards(std::move(cards));
    readOrderStates();
}

void TableChooseScreen::readOrderStates()
{
    // Every shown card's order in one go, so the watcher keeps exactly these.
    for (int row = 0; row < _model->rowCount(); ++row) {
        const AsyncValue<std::optional<Order>> order =
            OrderTaking::watchPlaceOrder(_orderWatcher, _model->card(row).place.id);
        // A loaded cell without an order means a free place; a loading or failed one means the
        // state is unknown.
        if (order.hasValue())
            _model->setOrderState(row, true, *order.value());
        else
            _model->setOrderState(row, false, std::nullopt);
    }
}

void TableChooseScreen::tapCard(int row)
{
    if (row < 0 || row >= _model->rowCount())
        return;
    const PlaceGridModel::Card& card = _model->card(row);
    if (!card.known) {
        // The tap is reported as handled even though nothing opens, so a listener gets its answer
        // for a refused tap as well.
        Q_EMIT tapHandled();
        return;
    }
    // The card is a reference into the model, which may be reset while the coroutine waits; onTap
    // therefore takes its place and order by value.
    Async::unawaited(onTap(card.place, card.busy ? card.order : std::nullopt), QStringLiteral("TableChooseScreen"));
}

// Works through a tap in steps: role check, entering a hall, the caller's callback, or the menu
// page and the return from it. The screen may be destroyed at each co_await, so `self` is tested
// after both before a member is touched.
QCoro::Task<> TableChooseScreen::onTap(Place place, std::optional<Order> order)
{
    QPointer<TableChooseScreen> self(this);
    // Its destructor emits tapHandled on every way out, early returns included, provided the
    // screen still exists. On the menu path that is after the wait for the page.
    struct Done {
        QPointer<TableChooseScreen> s;
        ~Done()
        {
            if (s)
                Q_EMIT s->tapHandled();
        }
    } done{self};
    const Employee employee = OrderTaking::container().read(currentEmployeeProvider);
    const bool cashier = co_await EmployeeRoles::isCashier(employee);
    if (!self)
        co_return;
    // Only a waiter who is neither cashier nor admin is refused, and only on another's order:
    // employee 7 may tap a free place or an own order, but gets the toast on an order of employee
    // 9.
    if (!cashier && order && order->employee.id != employee.id && !EmployeeRoles::isAdmin(employee)) {
        ShowToast::error(this, appText(QStringLiteral("otherEmployeeOrder")));
        co_return;
    }
    // A place with children is a hall: the grid turns to its tables and no order is opened.
    if (place.children && !place.children->isEmpty()) {
        _shownParent = place;
        _enteredParent = place;
        rebuild();
        co_return;
    }
    if (_enteredParent)
        place.father = std::make_shared<Place>(*_enteredParent);
    // Makes the next watcher of this place read the stored order again instead of the state the
    // grid held before the tap.
    OrderTaking::invalidatePlaceOrder(place.id);

    if (_options.onPlaceSelected) {
        _shownParent = place;
        // Copied to a local first, because the callback may close this screen and its options with
        // it.
        const auto action = _options.onPlaceSelected;
        action(place);
        co_return;
    }
    std::optional<Place> parent;
    if (place.father)
        parent = *place.father;
    else
        parent = _enteredParent;
    co_await AppRouter::go(this, new MenuPage(place, parent));
    if (!self)
        co_return;
    // Back from the menu, a hall shows its tables again, even if another hall was on display
    // meanwhile. A page outside a hall closes itself, and a tab stays as it is.
    if (_enteredParent) {
        _shownParent = _enteredParent;
        rebuild();
    } else if (_options.isPage) {
        // Waits one turn and checks again, since the screen may by then be gone, covered by
        // another page or the last one left.
        QTimer::singleShot(0, this, [self] {
            if (self && self->isVisible() && AppRouter::canGoBack(self))
                AppRouter::close(self);
        });
    }
}

// Leaves a hall first. From the top level an admin on the main till returns to the page below, if
// there is one; the others get a new onboard page.
void TableChooseScreen::goBack()
{
    if (_shownParent || _enteredParent) {
        _shownParent.reset();
        _enteredParent.reset();
        rebuild();
        return;
    }
    if (_adminOnMainTill && AppRouter::canGoBack(this)) {
        AppRouter::close(this);
        return;
    }
    AppRouter::open(this, new OnboardPage);
}

// Undoes one thing per request. In a hall with a search text, the first request clears the text,
// the second leaves the hall and the third leaves the page. True is returned only for an admin's
// page on the main till with nothing left to undo; the other paths take their own step and return
// false.
bool TableChooseScreen::handleBackRequest()
{
    if (!_options.onPlaceSelected && _adminOnMainTill && _options.isPage && !_shownParent && !_enteredParent
        && _search->text().isEmpty())
        return true;
    if (!_search->text().isEmpty()) {
        _search->clear();
        return false;
    }
    if (_shownParent || _enteredParent) {
        _shownParent.reset();
        _enteredParent.reset();
        rebuild();
        return false;
    }
    // A tab has no page of its own to leave, so nothing happens here.
    if (!_options.isPage)
        return false;
    if (_options.onPlaceSelected) {
        AppRouter::open(this, new TableChooseScreen({.isPage = true}));
        return false;
    }
    AppRouter::open(this, new OnboardPage);
    return false;
}

// Reading straight after the drop watches the cells anew, which starts their loading. The places
// list is kept, and the cards hold their last colours until the answers arrive.
void TableChooseScreen::refreshOrders()
{
    OrderTaking::invalidateAllPlaceOrders();
    readOrderStates();
}

// Unlike refreshOrders this drops the places list too; the new values come back through the
// watchers.
void TableChooseScreen::refreshAll()
{
    OrderTaking::container().invalidate(placesProvider);
    OrderTaking::invalidateAllPlaceOrders();
    qDebug().noquote() << "refresh";
}

// No hall means the whole top list again.
void TableChooseScreen::chooseHall(const std::optional<Place>& hall)
{
    _shownParent = hall;
    rebuild();
}

// ------------------------------------------------------------------ delegate

PlaceCardDelegate::PlaceCardDelegate(TileGridView* view, bool phone, bool dark, QColor busy, double scale,
                                     QObject* parent)
    : QStyledItemDelegate(parent)
    , _view(view)
    , _phone(phone)
    , _dark(dark)
    , _busy(std::move(busy))
    , _scale(scale)
{
}

QSize PlaceCardDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const
{
    return _view->cellSize();
}

void PlaceCardDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The painter is shared by all cards of the view, so pen, brush, font and hints are put back
    // afterwards.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    p->setRenderHint(QPainter::TextAntialiasing);
    const QRectF r = QRectF(option.rect);
    if (_phone)
        paintPhone(p, r, index);
    else
        paintTable(p, r, index);
    p->restore();
}

void PlaceCardDelegate::paintPhone(QPainter* p, const QRectF& r, const QModelIndex& index) const
{
    const bool busy = index.data(PlaceGridModel::BusyRole).toBool();
    const QColor fill = busy ? _busy : index.data(PlaceGridModel::FreeColorRole).value<QColor>();
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(r, 14, 14);
    // Black is used only on a busy card in the light theme.
    const QColor ink = (!busy || _dark) ? QColor(Qt::white) : QColor(Qt::black);
    QStringList lines{index.data(PlaceGridModel::NameRole).toString()};
    const QString price = index.data(PlaceGridModel::PriceRole).toString();
    if (!price.isEmpty())
        lines << price;
    const QString who = index.data(PlaceGridModel::EmployeeRole).toString();
    if (busy && !who.isEmpty())
        lines << who;
    p->setPen(ink);
    // Spreads the line centres evenly: with a height of 120 and two lines the step is 40, the
    // centres lie at 40 and 80, and the first 24 high box runs from 28 to 52.
    const double step = r.height() / (lines.size() + 1);
    for (int i = 0; i < lines.size(); ++i) {
        p->setFont(i == 0 ? AppFonts::extraBold(18) : AppFonts::medium(13));
        const QRectF line(r.left() + 8, r.top() + step * (i + 1) - 12, r.width() - 16, 24);
        p->drawText(line, Qt::AlignCenter, QFontMetrics(p->font()).elidedText(lines[i], Qt::ElideRight,
                                                                               int(line.width())));
    }
}

// Draws from the outside in: four chairs, the coloured table top, a neutral panel, then the texts.
// The measures grow with _scale, apart from a few fixed margins.
void PlaceCardDelegate::paintTable(QPainter* p, const QRectF& r, const QModelIndex& index) const
{
    const bool busy = index.data(PlaceGridModel::BusyRole).toBool();
    const QColor free = index.data(PlaceGridModel::FreeColorRole).value<QColor>();
    const double s = _scale;
    const double chairLong = 56 * s;
    const double chairShort = 12 * s;
    const double gap = 6 * s;
    // The table top inside the chairs.
    const QRectF top = r.adjusted(chairShort + gap, chairShort + gap, -(chairShort + gap), -(chairShort + gap));
    QColor chair = QColor(128, 128, 128);
    chair.setAlphaF(0.4);
    p->setPen(QPen(chair, 2 * s));
    p->setBrush(Qt::NoBrush);
    const double cx = r.center().x();
    const double cy = r.center().y();
    // One chair is centred on each side; the offset of 1 leaves room for the outer half of the 2
    // wide stroke at scale 1.
    p->drawRoundedRect(QRectF(cx - chairLong / 2, r.top() + 1, chairLong, chairShort), 5 * s, 5 * s);
    p->drawRoundedRect(QRectF(cx - chairLong / 2, r.bottom() - chairShort - 1, chairLong, chairShort), 5 * s, 5 * s);
    p->drawRoundedRect(QRectF(r.left() + 1, cy - chairLong / 2, chairShort, chairLong), 5 * s, 5 * s);
    p->drawRoundedRect(QRectF(r.right() - chairShort - 1, cy - chairLong / 2, chairShort, chairLong), 5 * s, 5 * s);

    QColor fill = busy ? _busy : free;
    fill.setAlphaF(0.8);
    p->setPen(Qt::NoPen);
    p->setBrush(fill);
    p->drawRoundedRect(top, 18 * s, 18 * s);
    const QRectF panel = top.adjusted(10 * s, 10 * s, -10 * s, -10 * s);
    p->setBrush(_dark ? QColor(0x1E, 0x1E, 0x1E) : QColor(Qt::white));
    p->drawRoundedRect(panel, 12 * s, 12 * s);

    const QString name = index.data(PlaceGridModel::NameRole).toString();
    const QString price = index.data(PlaceGridModel::PriceRole).toString();
    const QString who = busy ? index.data(PlaceGridModel::EmployeeRole).toString() : QString();
    const int extra = int(!price.isEmpty()) + int(!who.isEmpty());
    // The fonts have lower limits: at scale 0.6 the small one would be 7.8 and is held at 10.
    const QFont nameFont = AppFonts::extraBold(std::max(12.0, 20 * s));
    const QFont smallFont = AppFonts::medium(std::max(10.0, 13 * s));
    const double nameH = QFontMetricsF(nameFont).height();
    const double lineH = QFontMetricsF(smallFont).height() + 4 * s;
    // Centres name and extra lines as one block: a name of 24 and two lines of 20 make 64, so it
    // starts 32 above the middle.
    double y = panel.center().y() - (nameH + extra * lineH) / 2;
    p->setFont(nameFont);
    p->setPen(busy ? (_dark ? QColor(Qt::white) : QColor(Qt::black)) : free);
    const QRectF nameBox(panel.left() + 6, y, panel.width() - 12, nameH);
    p->drawText(nameBox, Qt::AlignCenter, QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, int(nameBox.width())));
    y += nameH;
    const QColor ink = _dark ? QColor(255, 255, 255, 200) : QColor(0, 0, 0, 170);
    // Draws icon and text as one centred group at y, then moves y down, so the calls below have to
    // follow the order on the card.
    auto line = [&](OrderGlyph glyph, const QString& text) {
        p->setFont(smallFont);
        const QFontMetrics fm(smallFont);
        const double icon = fm.height() * 0.9;
        // The 20 is the gap of 4 after the icon and a margin of 8 on either side: a panel of 144
        // and an icon of 14 leave 110 for the text.
        const QString shown = fm.elidedText(text, Qt::ElideRight, int(panel.width() - icon - 20));
        const double w = icon + 4 + fm.horizontalAdvance(shown);
        const double x = panel.center().x() - w / 2;
        drawOrderGlyph(*p, glyph, QRectF(x, y + (lineH - icon) / 2, icon, icon), ink);
        p->setPen(ink);
        p->drawText(QRectF(x + icon + 4, y, w, lineH), Qt::AlignVCenter | Qt::AlignLeft, shown);
        y += lineH;
    };
    if (!price.isEmpty())
        line(OrderGlyph::priceTag, price);
    if (!who.isEmpty())
        line(OrderGlyph::person, who);
}
