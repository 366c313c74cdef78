// The orders pages as staff see them, light and dark, on a desktop window
// and on a phone: the administrator's orders page, an order's detail sheet
// with the administrator's menu, the order set page empty and with its
// checkout panel, and the employee's own orders. With TILL_SCREENSHOT_DIR
// set each is saved as a PNG.

#include "ui/pages/shell_fixture.h"

#include "core/database/isar_converters.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/model/order_models/order.h"
#include "providers/catalogue_providers.h"
#include "providers/order_providers.h"
#include "ui/pages/main_page.h"
#include "ui/pages/order_pages/employee_orders_page.h"
#include "ui/pages/order_pages/order_set_page.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/test_records.h"
#include "ui/screens/order_screens/orders_widgets/order_detail.h"
#include "ui/screens/order_screens/orders_widgets/orders_page.h"
#include "ui/support/screen_shot.h"
#include "ui/support/widget_grab.h"

#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>

using test::awaitTask;

namespace {

// Builds on testProduct and adds what the product cards need. Every product is marked unlimited,
// including the one with a stock of 0. The two numbers are both doubles, price first and then
// stock, so swapping them compiles without complaint.
Product shotProduct(const QString& id, const QString& name, double price, double stock, const QString& measure,
                std::optional<QString> size = std::nullopt)
{
    Product p = testProduct(id, name, price);
    p.amount = stock;
    p.measure = measure;
    p.size = size;
    p.unlimited = true;
    return p;
}

// Runs once for each ScreenShot, which supplies the theme, the window size and the file name
// suffix. A test calls prepare() first, then login(), then opens pages and calls shoot().
class OrdersShots : public ShellTest, public ::testing::WithParamInterface<ScreenShot> {
protected:
    // Settings, products and orders are all stored before a page is opened, so the pages load
    // finished data.
    void prepare()
    {
        useTranslationsForScreenshots();
        AppModel model;
        model.isDark = GetParam().dark;
        model.shopName = QStringLiteral("Choyxona Navro'z");
        model.useFiscal = true;
        saveSettings(model);
        ProviderContainer& c = globalContainer();
        // The order being taken is reached through static calls and not through this fixture, so
        // it is emptied here as well as at the end of its own shots.
        OrderTaking::clearAllForLogout();
        products = {shotProduct("p1", "Osh", 45000, 38, "porsiya"), shotProduct("p2", "Lag'mon", 32000, 21, "porsiya"),
                    shotProduct("p3", "Somsa", 9000, 120, "dona"), shotProduct("p4", "Choy ko'k", 5000, 0, "choynak"),
                    shotProduct("p5", "Non", 4000, 2.5, "kg"), shotProduct("p6", "Coca-Cola 1 L", 14000, 48, "dona", "1 L"),
                    shotProduct("p7", "Shashlik (qo'y go'shti)", 18000, 64, "six"),
                    shotProduct("p8", "Manti", 28000, 17, "porsiya")};
        for (const Product& p : products)
            awaitTask(ProductDatabase().set(p));
        // Invalidated only after the products are stored, so the next read gives the new set.
        c.invalidate(productsProvider);
        c.invalidate(employeeOrdersProvider);
        c.invalidate(employeeOrdersRangeProvider);

        const QStringList names = {"Aziz Rahimov", "Dilnoza Karimova", "Bekzod Tursunov", "Sardor Aliyev"};
        // The length of this list decides how many orders are made. Positions matter: 3 and 4 are
        // both completed, and get the discount and the fiscal receipt below.
        const QStringList statuses = {"opened", "opened", "confirmed", "completed", "completed", "cancelled",
                                      "refunded", "completed", "opened"};
        const QDate today = QDate::currentDate();
        Isar& isar = IsarDatabase::instance().isar();
        auto orders = isar.collection<OrderIsar>();
        for (int i = 0; i < statuses.size(); ++i) {
            Order o;
            o.id = QStringLiteral("s%1").arg(i);
            o.status = statuses[i];
            // Spreads the orders over today, from 09:00 for s0 to 17:40 for s8, whatever the time
            // of the run.
            o.createdDate = DateTime::local(today.year(), today.month(), today.day(), 9 + i, 5 * i).toIso8601();
            o.updatedDate = o.createdDate;
            // Odd orders belong to e1, who logs in at the end of the test: s1 opened, s3
            // completed, s5 cancelled and s7 completed.
            o.employee.id = i % 2 ? QStringLiteral("e1") : QStringLiteral("e%1").arg(i % names.size());
            o.employee.fullname = i % 2 ? names[0] : names[i % names.size()];
            o.employee.roleName = QStringLiteral("Ofitsant");
            o.place.id = QStringLiteral("t%1").arg(i + 1);
            o.place.name = QStringLiteral("Stol %1").arg(i + 1);
            // The parent place is held by pointer, so it has to exist before its name is set.
            o.place.father = std::make_shared<Place>();
            o.place.father->name = i % 3 ? QStringLiteral("Zal") : QStringLiteral("Terassa");
            o.place.price = 3000;
            // Two to four lines an order. The product index wraps round the list: s7 takes p8, p1
            // and p2.
            for (int k = 0; k < 2 + i % 3; ++k) {
                OrderItem line;
                line.product = products[(i + k) % products.size()];
                line.amount = 1 + (i + k) % 3;
                line.placeId = o.place.id;
                o.products.append(line);
            }
            double lines = 0;
            for (const OrderItem& l : o.products)
                lines += l.amount * l.product.price;
            // The 3000 is the place price set above; change both together. For s3 the lines are 1
            // x 5000 and 2 x 4000, so the price is 13000 + 3000 = 16000.
            o.price = lines + 3000;
            if (i == 4)
                o.fiscalReceiptSeq = 1042;
            if (i == 3) {
                o.discountType = QStringLiteral("percent");
                o.discountValue = 10;
                o.customer = Customer();
                o.customer->name = QStringLiteral("Jasur Qodirov");
                o.customer->phone = QStringLiteral("+998 90 123 45 67");
                // The discount comes off before the payments are split, so they add up to what is
                // due: 16000 becomes 14400, paid as 9600 in cash and 4800 by card. The Percent
                // entries hold sums here, not percentages.
                o.price *= 0.9;
                o.paymentTypes = {Percent(QStringLiteral("cash"), o.price * 2 / 3),
                                  Percent(QStringLiteral("card"), o.price / 3)};
            }
            OrderIsar r = OrderToIsar::toIsar(o);
            isar.writeTxn([&] { orders.put(r); });
        }
        navigator->resize(GetParam().size);
        // The condition never holds, so this is a plain pause for the full timeout, and its result
        // is ignored. The same form is used below wherever a layout needs time to settle.
        waitUntil([] { return false; }, 30);
    }
    // Sets the current employee directly, with no login screen. Pages already open may react to
    // the change, so the order of login and navigation matters.
    void login(const QString& id, const QString& name, const QString& role)
    {
        Employee e;
        e.id = id;
        e.fullname = name;
        e.roleName = role;
        globalContainer().setState(currentEmployeeProvider, e);
    }
    // Waits six times 60 before the grab so that late loading and animation can finish. The suffix
    // from the parameter marks which variant the picture shows.
    void shoot(const QString& name)
    {
        for (int i = 0; i < 6; ++i)
            waitUntil([] { return false; }, 60);
        grabWidgetToPng(navigator, name + QLatin1Char('_') + GetParam().suffix());
    }
    // Filled by prepare(), and read again by the test when it builds the lines of a new order.
    QList<Product> products;
};

} // namespace

TEST_P(OrdersShots, OrdersPages)
{
    prepare();
    const bool phone = GetParam().size.width() < 600;
    login(QString(), QStringLiteral("Admin"), QStringLiteral("admin"));
    // The administrator's main page on a desktop; a phone shows the page alone.
    MainPage* main = nullptr;
    if (phone) {
        AppRouter::open(navigator, new OrdersPage);
    } else {
        main = new MainPage;
        AppRouter::open(navigator, main);
    }
    ASSERT_TRUE(waitUntil([&] { return find<OrdersPage>(QStringLiteral("OrdersPage")) != nullptr; }));
    OrdersPage* orders = find<OrdersPage>(QStringLiteral("OrdersPage"));
    // All statuses are asked for because the detail sheet below needs s3, which is completed.
    // orders() is read only once loading has ended.
    orders->setStatus(QStringLiteral("all"));
    ASSERT_TRUE(waitUntil([&] { return !orders->isLoading(); }));
    shoot(QStringLiteral("orders_page"));
    if (!phone) {
        // Through a phone's size and back: the page follows the window.
        const QSize desktop = navigator->size();
        navigator->resize(390, 844);
        waitUntil([] { return false; }, 300);
        shoot(QStringLiteral("orders_page_at_390x844"));
        navigator->resize(desktop);
        waitUntil([] { return false; }, 300);
        shoot(QStringLiteral("orders_page_resized_back"));
        // Looked up again because the change of layout may have replaced the page, which would
        // leave the old pointer dangling.
        orders = find<OrdersPage>(QStringLiteral("OrdersPage"));
        ASSERT_NE(orders, nullptr);
    }

    // The detail sheet of the discounted, completed order, as the administrator sees it.
    for (const Order& o : orders->orders()) {
        if (o.id == QStringLiteral("s3")) {
            OrderDetail::show(navigator, o);
            break;
        }
    }
    // Also catches the case where s3 was not in the list: no sheet is opened then, and the wait
    // fails.
    ASSERT_TRUE(waitUntil([&] { return navigator->findChild<OrderDetail*>() != nullptr; }));
    shoot(QStringLiteral("order_detail_admin"));
    // The same with the administrator's menu open (a popup window of its
    // own, painted over the picture of the window).
    auto* menuButton = find<QToolButton>(QStringLiteral("orderDetailMenu"));
    auto* menu = find<QMenu>(QStringLiteral("orderDetailActions"));
    ASSERT_NE(menuButton, nullptr);
    ASSERT_NE(menu, nullptr);
    // Lines up the menu's right edge with the button's. popup() returns at once, where exec()
    // would block the test until the menu closed.
    menu->popup(menuButton->mapToGlobal(QPoint(menuButton->width() - menu->sizeHint().width(), menuButton->height())));
    waitUntil([] { return false; }, 150);
    QPixmap picture = navigator->grab();
    {
        // The inner block ends the painter before the picture is handed to the label.
        QPainter painter(&picture);
        const QPixmap popup = menu->grab();
        // A pixmap's width is in device pixels while the painter's position is in logical ones,
        // hence the division: 400 pixels at a ratio of 2 move the menu 200 to the left.
        const QPoint at = menuButton->mapTo(navigator, QPoint(menuButton->width(), menuButton->height() + 4))
                          - QPoint(int(popup.width() / popup.devicePixelRatio()), 0);
        painter.drawPixmap(at, popup);
    }
    menu->close();
    // grabWidgetToPng takes a widget, so the finished picture is put in a label of the same
    // logical size.
    QLabel composite;
    composite.setPixmap(picture);
    composite.resize(picture.size() / picture.devicePixelRatio());
    grabWidgetToPng(&composite, QStringLiteral("order_detail_admin_menu_") + GetParam().suffix());
    AppRouter::close(navigator);

    // The order set page, empty and then with the checkout panel.
    if (main)
        main->setPageIndex(1);
    else
        AppRouter::open(navigator, new OrderSetPage);
    ASSERT_TRUE(waitUntil([&] { return find<OrderSetPage>(QStringLiteral("OrderSetPage")) != nullptr; }));
    shoot(QStringLiteral("order_set_page_empty"));
    QList<OrderItem> lines;
    // Gives 3 of p1, 2 of p2 and 1 of p3, each for a different place: 135000 + 64000 + 9000 =
    // 208000.
    for (int i = 0; i < 3; ++i) {
        OrderItem l;
        l.product = products[i];
        l.amount = 3 - i;
        l.placeId = QStringLiteral("t%1").arg(i + 1);
        lines.append(l);
    }
    OrderTaking::addMultiple(lines, navigator);
    // The page is looked up on every try, so a page that is missing for a moment or has been
    // rebuilt does no harm.
    ASSERT_TRUE(waitUntil([&] {
        auto* page = find<OrderSetPage>(QStringLiteral("OrderSetPage"));
        return page && page->completeScreen() != nullptr;
    }));
    shoot(QStringLiteral("order_set_page"));
    OrderTaking::clearAllForLogout();

    // The employee's own orders: today's, then one day with its sum (the
    // main page leaves first: it sends anyone but the administrator away).
    AppRouter::open(navigator, new QWidget);
    waitUntil([] { return false; }, 30);
    // The id has to match the e1 given to the odd orders in prepare(), or the list has none of
    // them.
    login(QStringLiteral("e1"), QStringLiteral("Aziz Rahimov"), QStringLiteral("Ofitsant"));
    // The two pages are different types, so both are cast to their shared base for the conditional
    // to compile.
    EmployeeOrdersView* mine = phone ? static_cast<EmployeeOrdersView*>(new EmployeeOrdersMobilePage(AppColors(GetParam().dark)))
                                       : static_cast<EmployeeOrdersView*>(new EmployeeOrdersPage);
    AppRouter::open(navigator, mine);
    ASSERT_TRUE(waitUntil([&] { return !mine->shown().loading; }));
    // The first load is over before the day is chosen, so the second wait is for the day's own
    // load. Today is the date the stored orders carry.
    mine->setDay(QDate::currentDate());
    ASSERT_TRUE(waitUntil([&] { return !mine->shown().loading; }));
    shoot(QStringLiteral("employee_orders"));
}

INSTANTIATE_TEST_SUITE_P(Orders, OrdersShots, everyScreenShot(), screenShotName);
