#include "ui/pages/order_pages/menu_page.h"

#include "core/config/app_text.h"
#include "core/extensions/app_string.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"
#include "ui/pages/onboard_page.h"
#include "ui/pages/order_pages/change_order_place.h"
#include "ui/pages/order_pages/order_page_widgets.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/page_routes.h"
#include "ui/screens/order_screens/order_half_page.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/global_barcode_listener.h"
#include "ui/widgets/pull_to_refresh.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/system_back.h"
#include "ui/widgets/state_views.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

#include <functional>

namespace {

// The title: the place's name (and its father's) in bold with a pencil, and
// the price line under it when the place has a price.
class TitleButton : public SimpleButton {
public:
    TitleButton(const QString& title, const QString& priceLine, const QColor& ink)
        : _title(title), _price(priceLine), _ink(ink)
    {
        setCursor(Qt::PointingHandCursor);
        const int w = std::max(QFontMetrics(AppFonts::extraBold(20)).horizontalAdvance(title) + 36,
                               QFontMetrics(AppFonts::medium(13)).horizontalAdvance(priceLine));
        setMinimumWidth(std::min(w + 8, 520));
        setFixedHeight(priceLine.isEmpty() ? 40 : 56);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QFont bold = AppFonts::extraBold(20);
        const QFontMetrics fm(bold);
        const int top = _price.isEmpty() ? (height() - fm.height()) / 2 : 4;
        const QString shown = fm.elidedText(_title, Qt::ElideRight, width() - 36);
        const int tw = fm.horizontalAdvance(shown);
        const int x = (width() - tw - 28) / 2;
        p.setFont(bold);
        p.setPen(_ink);
        p.drawText(QRect(x, top, tw, fm.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
        drawOrderGlyph(p, OrderGlyph::pencil, QRectF(x + tw + 8, top + (fm.height() - 18) / 2.0, 18, 18), _ink);
        if (!_price.isEmpty()) {
            p.setFont(AppFonts::medium(13));
            p.setPen(AppColors::primary());
            p.drawText(QRect(0, top + fm.height(), width(), height() - top - fm.height()), Qt::AlignCenter, _price);
        }
    }

private:
    QString _title;
    QString _price;
    QColor _ink;
};

// The order panel's area: the loading or error view until the place's
// stored order has been read once, then the panel.
class PanelArea : public QWidget {
public:
    using PanelHook = std::function<void(QWidget* panel)>;
    PanelArea(Place place, std::optional<Place> parent, bool grouped, const AppColors& colors, PanelHook onPanel = {})
        : _place(std::move(place)), _parent(std::move(parent)), _grouped(grouped), _colors(colors)
        , _watcher(new ProviderWatcher(OrderTaking::container(), this)), _onPanel(std::move(onPanel))
    {
        setObjectName(QStringLiteral("orderPanelArea"));
        _layout = new QVBoxLayout(this);
        _layout->setContentsMargins(0, 0, 0, 0);
        connect(_watcher, &ProviderWatcher::changed, this, &PanelArea::refresh);
        refresh();
    }

private:
    void refresh()
    {
        if (_panel)
            return; // once read, the panel stays and follows the draft
        const AsyncValue<std::optional<Order>> order = OrderTaking::watchPlaceOrder(_watcher, _place.id);
        QWidget* next = nullptr;
        if (order.hasValue()) {
            if (_parent)
                _place.father = std::make_shared<Place>(*_parent);
            next = PageRoutes::orderItemsPage(_place, _grouped);
            _panel = next;
            _watcher->unwatchAll();
        } else if (order.hasError()) {
            next = RefErrorScreen(_colors, order.errorText());
        } else if (!qobject_cast<AppLoadingScreen*>(_shown.data())) {
            next = new AppLoadingScreen;
        }
        if (!next)
            return;
        if (_shown)
            _shown->deleteLater();
        _shown = next;
        _layout->addWidget(next);
        if (next == _panel && _onPanel)
            _onPanel(next);
    }

    Place _place;
    std::optional<Place> _parent;
    bool _grouped;
    AppColors _colors;
    ProviderWatcher* _watcher;
    QVBoxLayout* _layout;
    QPointer<QWidget> _shown;
    QPointer<QWidget> _panel;
    PanelHook _onPanel;
};

// The order panel's outermost vertically scrolling area: the pull-down
// refresh hangs on it.
QAbstractScrollArea* panelList(QWidget* panel)
{
    for (QAbstractScrollArea* area : panel->findChildren<QAbstractScrollArea*>()) {
        if (area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
            continue;
        bool outermost = true;
        for (QWidget* up = area->parentWidget(); up && up != panel && outermost; up = up->parentWidget())
            outermost = !qobject_cast<QAbstractScrollArea*>(up);
        if (outermost)
            return area;
    }
    return nullptr;
}

QCoro::Task<> noRefresh()
{
    co_return;
}

} // namespace

MenuPage::MenuPage(Place place, std::optional<Place> parent, QWidget* parentWidget)
    : QWidget(parentWidget)
    , _place(std::move(place))
    , _parent(std::move(parent))
    , _watcher(new ProviderWatcher(OrderTaking::container(), this))
{
    setObjectName(QStringLiteral("menuPage"));
    setProperty("routeName", QStringLiteral("MenuPage"));
    _wrapper = new AppStateWrapper([this](const AppColors& colors, const AppModel* model) {
        return build(colors, model);
    });
    _listener = new GlobalBarcodeListener(_wrapper, [this](const QString& text) { onScan(text); }, 80, 5);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(_listener);
    // Back closes the page (Escape stays with the fields of the panel).
    SystemBack::install(this, [] { return true; }, false);
    connect(_watcher, &ProviderWatcher::changed, this, [this] {
        const AsyncValue<bool> mode = _watcher->watch(minimalisticMenuProvider);
        const bool minimalistic = mode.hasValue() && !mode.hasError() ? *mode.value() : false;
        if (minimalistic != _minimalistic) {
            _wrapper->rebuild();
            return;
        }
        // Another employee (or the same one renamed): the bar shows them.
        const Employee employee = _watcher->watch(currentEmployeeProvider);
        if (employee.id != _employee.id || employee.fullname != _employee.fullname)
            replaceTopBar();
    });
}

OrderHalfPage* MenuPage::productMenu() const
{
    return _menu;
}

QString MenuPage::titleText(const Place& place)
{
    if (place.father && !place.father->name.isEmpty())
        return place.name + QStringLiteral(", ") + place.father->name;
    return place.name;
}

QString MenuPage::priceLine(const Place& place)
{
    if (!place.price)
        return {};
    return appText(QStringLiteral("placePrice")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(*place.price);
}

QWidget* MenuPage::build(const AppColors& colors, const AppModel* model)
{
    const AsyncValue<bool> mode = _watcher->watch(minimalisticMenuProvider);
    _minimalistic = mode.hasValue() && !mode.hasError() ? *mode.value() : false;
    _watcher->watch(currentEmployeeProvider);
    const bool phone = screenSizesOf(this).deviceType() == DeviceType::mobile;
    Place shown = _place;
    if (_parent && !shown.father)
        shown.father = std::make_shared<Place>(*_parent);

    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("menuBody"));
    body->setAutoFillBackground(true);
    QPalette pal = body->palette();
    pal.setColor(QPalette::Window, colors.scaffoldBgColor());
    body->setPalette(pal);
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    if (phone) {
        auto* bar = new QWidget;
        bar->setObjectName(QStringLiteral("menuAppBar"));
        bar->setAutoFillBackground(true);
        QPalette bp = bar->palette();
        bp.setColor(QPalette::Window, AppColors::primary());
        bar->setPalette(bp);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(8, 6, 8, 6);
        auto* back = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::back, .diameter = 40},
                                          [this] { AppRouter::close(this); });
        back->setObjectName(QStringLiteral("backButton"));
        row->addWidget(back);
        auto* title = new TitleButton(titleText(shown), QString(), Qt::white);
        title->setObjectName(QStringLiteral("titleButton"));
        title->setOnTap([this] { openPlaceChange(); });
        row->addWidget(title, 1);
        col->addWidget(bar);
        QPointer<MenuPage> self(this);
        col->addWidget(new PanelArea(_place, _parent, false, colors,
                                     [self](QWidget* panel) {
                                         // The panel may lay its list out on its first show.
                                         QTimer::singleShot(0, panel, [self, panel] {
                                             if (QAbstractScrollArea* list = self ? panelList(panel) : nullptr)
                                                 PullToRefresh::attach(list, [self]() -> QCoro::Task<> {
                                                     return self ? self->refreshPhone() : noRefresh();
                                                 });
                                         });
                                     }),
                       1);
        auto* fab = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::grid, .diameter = 60, .active = true},
                                         [this] {
                                             auto* menu = new OrderHalfPage(_place, _minimalistic);
                                             // Scans made while it is open go to this page.
                                             menu->setProperty(GlobalBarcodeListener::scansGoBelowProperty, true);
                                             // A larger window shows the menu beside the panel
                                             // on this page.
                                             menu->setProperty(AppRouter::phoneOnlyProperty, true);
                                             Async::unawaited(AppRouter::go(this, menu), QStringLiteral("MenuPage"));
                                         });
        fab->setObjectName(QStringLiteral("productMenuButton"));
        auto* fabRow = new QHBoxLayout;
        fabRow->setContentsMargins(0, 0, 16, 16);
        fabRow->addStretch();
        fabRow->addWidget(fab);
        col->addLayout(fabRow);
        _menu = nullptr;
        _topBar = nullptr;
        _employee = _watcher->watch(currentEmployeeProvider);
        (void)model;
        return body;
    }

    _colors = colors;
    _topBar = buildTopBar(colors);
    col->addWidget(_topBar);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* menu = new OrderHalfPage(_place, _minimalistic);
    _menu = menu;
    row->addWidget(menu, 9);
    auto* divider = new QWidget;
    divider->setFixedWidth(2);
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, Qt::white);
    divider->setPalette(dp);
    row->addWidget(divider);
    const bool desktop = screenSizesOf(this).deviceType() == DeviceType::desktop;
    row->addWidget(new PanelArea(_place, _parent, _minimalistic, colors), desktop ? 4 : 6);
    col->addLayout(row, 1);
    return body;
}

QWidget* MenuPage::buildTopBar(const AppColors& colors)
{
    auto* bar = new QWidget;
    bar->setObjectName(QStringLiteral("menuTopBar"));
    bar->setAutoFillBackground(true);
    QPalette bp = bar->palette();
    bp.setColor(QPalette::Window, colors.isDark() ? QColor(0x1E, 0x22, 0x23) : QColor(Qt::white));
    bar->setPalette(bp);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(12);
    auto* back = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::back, .diameter = 48},
                                      [this] { AppRouter::close(this); });
    back->setObjectName(QStringLiteral("backButton"));
    row->addWidget(back);
    row->addWidget(new TextLogo(26));
    row->addStretch();
    Place shown = _place;
    if (_parent && !shown.father)
        shown.father = std::make_shared<Place>(*_parent);
    auto* title = new TitleButton(titleText(shown), priceLine(shown), colors.textColor());
    title->setObjectName(QStringLiteral("titleButton"));
    title->setProperty("title", titleText(shown));
    title->setProperty("priceLine", priceLine(shown));
    title->setOnTap([this] { openPlaceChange(); });
    row->addWidget(title);
    row->addStretch();
    // Each button's options name the colour set: left out, a braced
    // initializer would default it through its explicit constructor.
    auto add = [&](const char* name, RoundHoverButton::Options o, SimpleButton::Action action) {
        o.diameter = 48;
        auto* b = new RoundHoverButton(o, std::move(action));
        b->setObjectName(QString::fromLatin1(name));
        row->addWidget(b);
        return b;
    };
    add("exitButton", {.colors = colors, .glyph = OrderGlyph::exit}, [this] { exitToStart(); });
    add("refreshButton", {.colors = colors, .glyph = OrderGlyph::refresh},
        [this] { Async::unawaited(refreshDesktop(), QStringLiteral("MenuPage")); });
    add("menuModeButton", {.colors = colors, .glyph = OrderGlyph::grid, .active = _minimalistic}, [this] { toggleMenuMode(); });
    add("myOrdersButton", {.colors = colors, .glyph = OrderGlyph::orders},
        [this] { pushDesktopModal(PageRoutes::employeeOrdersPage(), this, window()->width() * 0.8); });
    const Employee employee = _watcher->watch(currentEmployeeProvider);
    _employee = employee;
    auto* profile = add("profileButton", {.colors = colors, .text = AppString::initials(employee.fullname), .greenRing = true},
                        [this] { pushDesktopModal(PageRoutes::employeeSettingsScreen(), this); });
    profile->setProperty("initials", AppString::initials(employee.fullname));
    return bar;
}

void MenuPage::replaceTopBar()
{
    if (!_topBar) {
        // The phone layout shows no employee; remember who it was built for.
        _employee = _watcher->watch(currentEmployeeProvider);
        return;
    }
    QWidget* next = buildTopBar(_colors);
    if (QLayout* layout = _topBar->parentWidget() ? _topBar->parentWidget()->layout() : nullptr)
        delete layout->replaceWidget(_topBar, next);
    _topBar->deleteLater();
    _topBar = next;
}

void MenuPage::openPlaceChange()
{
    pushDesktopModal(new ChangeOrderPlace(_place), this, window()->width() * 0.96);
}

void MenuPage::exitToStart()
{
    AppRouter::open(this, new OnboardPage);
}

void MenuPage::toggleMenuMode()
{
    Async::unawaited(setMenuMode(OrderTaking::container(), !_minimalistic), QStringLiteral("MenuPage"));
}

QCoro::Task<> MenuPage::applyStoredOrder()
{
    QPointer<MenuPage> self(this);
    const QString id = _place.id;
    const std::optional<Order> stored = co_await OrderTaking::refreshPlaceOrder(id);
    if (!self)
        co_return;
    if (!stored && !OrderTaking::holdsDraftSale(id))
        OrderTaking::clearPlaceItemsCloser(id);
    else if (stored && !stored->products.isEmpty())
        OrderTaking::addMultiple(stored->products, this, true);
}

QCoro::Task<> MenuPage::refreshDesktop()
{
    ProviderContainer& c = OrderTaking::container();
    c.invalidate(productsProvider);
    c.invalidate(categoryProvider);
    co_await applyStoredOrder();
    try {
        c.invalidate(productsProvider);
    } catch (...) {
    }
}

QCoro::Task<> MenuPage::refreshPhone()
{
    co_await applyStoredOrder();
}

void MenuPage::onScan(const QString& text)
{
    const QString code = text.trimmed();
    markScanDelivering(code);
    const AppStateSource::Snapshot state = AppStateSource::current()->snapshot();
    const AppModel settings = state.model ? *state.model : AppModel();
    QPointer<MenuPage> self(this);
    Async::unawaited(
        [](QPointer<MenuPage> self, AppModel settings, Place place, QString code) -> QCoro::Task<> {
            co_await handleScan(self, settings, place, code);
            if (self)
                Q_EMIT self->scanHandled(code);
        }(self, settings, _place, code),
        QStringLiteral("MenuPage"));
}
