/*
 * Builds the widgets that the shell and other parts of the till show. Each factory call makes a
 * new widget without passing a parent, so whoever receives it has to give it an owner.
 * mainPageFor() sits on top of the plain factories and turns a sidebar index and the terminal flag
 * into one of them, or into a null pointer. A few factories read the current colours or employee
 * at the moment of the call. installOrderOpeners() works the other way round and hands the order
 * card a function that opens a menu page.
 */
#include "ui/pages/page_routes.h"

#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "ui/config/app_router.h"
#include "ui/pages/action_pages/actions_page.h"
#include "ui/pages/cashier_pages/cashier_page.h"
#include "ui/pages/category_pages/category_page.h"
#include "ui/pages/cloud_pages/cloud_page.h"
#include "ui/pages/customer_pages/customers_page.h"
#include "ui/pages/employee_pages/employee_page.h"
#include "ui/pages/order_pages/employee_orders_page.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_set_page.h"
#include "ui/pages/monitoring_pages/monitoring_page.h"
#include "ui/pages/places_pages/places_page.h"
#include "ui/pages/product_pages/product_measure_page.h"
#include "ui/pages/product_pages/products_page.h"
#include "ui/pages/remote_pages/remote_list_page.h"
#include "ui/pages/shift_page/shift_page.h"
#include "ui/pages/transactions_page/transactions_page.h"
#include "ui/pages/waiter_pages/waiter_page.h"
#include "ui/pages/warehouse_pages/warehouse_dashboard_page.h"
#include "ui/pages/warehouse_pages/warehouse_page.h"
#include "ui/screens/employee_screens/employee_monitoring_page.h"
#include "ui/pages/shopping_pages/reports/discount_report_page.h"
#include "ui/screens/settings/employee_settings_screen.h"
#include "ui/screens/settings/settings_page_screen.h"
#include "ui/screens/settings/settings_sections.h"
#include "ui/screens/order_screens/order_items_page.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"
#include "ui/screens/order_screens/orders_widgets/orders_page.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/tile_grid_view.h"

QWidget* PageRoutes::cashierPage() { return new CashierPage; }
QWidget* PageRoutes::waiterPage() { return new WaiterPage; }
QWidget* PageRoutes::warehouseDashboardPage() { return new WarehouseDashboardPage; }
QWidget* PageRoutes::settingsPageScreen() { return new SettingsPageScreen; }
QWidget* PageRoutes::orderSetPage() { return new OrderSetPage; }
QWidget* PageRoutes::ordersPage() { return new OrdersPage; }
QWidget* PageRoutes::orderRemotePage() { return new OrderRemotePage(); }
QWidget* PageRoutes::categoryPage() { return new CategoryPage; }
QWidget* PageRoutes::categoryRemotePage() { return new CategoryRemotePage(); }
QWidget* PageRoutes::productsPage() { return new ProductsPage; }
QWidget* PageRoutes::measuresPage() { return new ProductMeasureReponsive; }
QWidget* PageRoutes::productRemotePage() { return new ProductRemotePage(); }
QWidget* PageRoutes::monitoringPage() { return new MonitoringPage; }
QWidget* PageRoutes::employeePage() { return new EmployeePage; }
QWidget* PageRoutes::transactionsPage() { return new TransactionsPage; }
QWidget* PageRoutes::placesPage() { return new PlacesPage; }
QWidget* PageRoutes::cloudPage() { return new CloudPage(); }
QWidget* PageRoutes::warehousePage() { return new WarehousePage; }
QWidget* PageRoutes::customersPage() { return new CustomersPage; }
QWidget* PageRoutes::customerRemotePage() { return new CustomerRemotePage(); }
QWidget* PageRoutes::actionsPage() { return new ActionsPage; }
QWidget* PageRoutes::shiftPage() { return new ShiftPage; }

// The parameter must stay without a default value: with one, the bare ordersPage() call in
// mainPageFor() would be ambiguous between the two overloads.
QWidget* PageRoutes::ordersPage(std::function<void()> onAddOrder)
{
    return new OrdersPage(std::move(onAddOrder));
}

QWidget* PageRoutes::orderRemotePage(std::function<void()> onAddOrder)
{
    return new OrderRemotePage(std::move(onAddOrder));
}

QWidget* PageRoutes::orderItemsPage(const Place& place, bool grouped)
{
    return new OrderItemsPage(place, grouped);
}

QWidget* PageRoutes::customersPicker(std::function<void(const Customer&)> onPick)
{
    // The customers page itself, with its add button: a customer who is
    // not stored yet is added without leaving the order.
    return new CustomersPage(std::move(onPick));
}

QWidget* PageRoutes::employeeOrdersPage() { return new EmployeeOrdersPage; }
// The phone form is given the colours current at the call, while employeeOrdersPage() passes
// nothing to its page.
QWidget* PageRoutes::employeeOrdersMobilePage()
{
    return new EmployeeOrdersMobilePage(AppStateSource::currentColors());
}
QWidget* PageRoutes::employeeSettingsScreen() { return new EmployeeSettingsScreen; }
QWidget* PageRoutes::employeeMonitoringPage()
{
    // Colours and employee are both read once, here. A later change of the current employee is not
    // passed on by this function, so the value must be set before the page is built.
    return new EmployeeMonitoringPage(AppStateSource::currentColors(), globalContainer().read(currentEmployeeProvider));
}
QWidget* PageRoutes::discountReportPage() { return new DiscountReportPage(AppStateSource::currentColors()); }
QWidget* PageRoutes::languageBar() { return new AppLanguageBar; }

// Picks the factory by index, and for indexes 2 to 6 and 13 also by `terminal`. For example, index
// 2 gives orderRemotePage() on a terminal and ordersPage() otherwise, while index 7 gives
// monitoringPage() in both cases. The numbers have to stay in step with the sidebar order.
QWidget* PageRoutes::mainPageFor(int index, bool terminal)
{
    switch (index) {
    case 0: return settingsPageScreen();
    case 1: return orderSetPage();
    case 2: return terminal ? orderRemotePage() : ordersPage();
    case 3: return terminal ? categoryRemotePage() : categoryPage();
    // Index 4 falls through to 5 on purpose of sharing its answer: both give the products page,
    // yet each call still builds a separate widget.
    case 4:
    case 5: return terminal ? productRemotePage() : productsPage();
    // Measures have no terminal page, so a caller must check for null even when the index is a
    // known one.
    case 6: return terminal ? nullptr : measuresPage();
    case 7: return monitoringPage();
    case 8: return employeePage();
    case 9: return transactionsPage();
    case 10: return placesPage();
    case 11: return cloudPage();
    case 12: return warehousePage();
    case 13: return terminal ? customerRemotePage() : customersPage();
    case 14: return actionsPage();
    case 15: return shiftPage();
    // Indexes outside 0 to 15, such as -1 or 16, end here and build nothing.
    default: return nullptr;
    }
}

// Stores the opener through a static setter, so one call serves the order cards in general and
// needs no card to exist yet. The function captures nothing and therefore depends on no object's
// lifetime.
void PageRoutes::installOrderOpeners()
{
    OrderCard::setOpenPlace([](QWidget* context, const Order& order) {
        // The place is taken from the order when the opener runs, not when it is installed. The
        // opener is a plain function that cannot wait, so the navigation task is started and left
        // to run.
        Async::unawaited(AppRouter::go(context, new MenuPage(order.place)), QStringLiteral("order card"));
    });
}
