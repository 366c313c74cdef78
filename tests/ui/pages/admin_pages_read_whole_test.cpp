// The administrator's pages read whole on a phone (390 x 844) and on a
// desktop (1440 x 1024), light and dark: the order's products, the shift,
// the places, the activity log, the categories and the staff, each opened
// from the sidebar by a tap, and the terminal's own orders opened from its
// drawer. Every text a page shows (a title, a name, a figure, a button's
// word) fits its room: a label is as wide as its text and lies inside the
// window, a list row draws its name uncut. With TILL_SCREENSHOT_DIR set each
// page is saved as a PNG.

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "core/config/app_text.h"
#include "core/config/localization.h"
#include "core/database/category_database.h"
#include "core/database/place_database.h"
#include "core/services/logger_service.h"
#include "core/utils/employee_roles.h"
#include "core/utils/json.h"
#include "providers/employee_provider.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/cashier_pages/cashier_page.h"
#include "ui/pages/main_page.h"
#include "ui/pages/warehouse_pages/warehouse_page.h"
#include "ui/pages/warehouse_pages/warehouse_tab_pages.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"
#include "ui/pages/test_records.h"
#include "ui/support/widget_grab.h"
#include "ui/support/window_click.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/list_page_parts.h"

#include "support/fake_peer_server.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QTableView>
#include <QLabel>
#include <QScrollArea>

namespace {

struct ReadWholeCase {
    QSize size;
    bool dark;
    QString suffix() const
    {
        return QStringLiteral("%1x%2_%3").arg(size.width()).arg(size.height()).arg(dark ? "dark" : "light");
    }
};

void PrintTo(const ReadWholeCase& c, std::ostream* os)
{
    *os << c.suffix().toStdString();
}

// One receipt of the fiscal module's list, made `minutesAgo` ago.
Json readWholeReceipt(qint64 type, int minutesAgo, qint64 cash, const QString& seq)
{
    const DateTime at = DateTime::now().addSeconds(-60 * qint64(minutesAgo));
    const Json inner{{"Time", at.toLocal().toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                     {"ReceivedCash", cash},
                     {"ReceivedCard", 0},
                     {"Items", Json::array({Json{{"Name", "Osh"}, {"Amount", 1000}, {"VAT", 0}}})}};
    return Json{{"ModuleOperationType", type}, {"Receipt", json::dumpString(inner)}, {"ReceiptSeq", seq}};
}

class AdminPagesReadWhole : public WarehouseTest, public ::testing::WithParamInterface<ReadWholeCase> {
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        // The words the till shows at its start: the texts measured are
        // the Uzbek ones, not the keys.
        Localization::instance().initialize();
        if (const std::optional<AppLocale> uz = AppLocale::fromName(QStringLiteral("uz-UZ")))
            Localization::instance().setLocale(*uz);
        // Two sales of the day on the fiscal module.
        module.setResponder([this](const FakePeerServer::Request& r) -> std::optional<FakePeerServer::Answer> {
            if (r.method != "GET" || r.path != QStringLiteral("/api/v1/receipts"))
                return std::nullopt;
            const int start = r.query.queryItemValue(QStringLiteral("start")).toInt();
            Json page = Json::array();
            if (start == 0) {
                page.push_back(readWholeReceipt(3, 50, 3500000, QStringLiteral("101")));
                page.push_back(readWholeReceipt(3, 20, 7000000, QStringLiteral("102")));
            }
            return FakePeerServer::Answer::json(Json{{"items", page}});
        });
        AppModel model;
        model.isDark = GetParam().dark;
        model.showVirtualKeyboard = false;
        model.fiscalDriveUrl = module.baseUrl();
        saveSettings(model);
        navigator->resize(GetParam().size);
        settleFor(30);
    }
    void TearDown() override
    {
        useTranslationsForScreenshots();
        WarehouseTest::TearDown();
    }
    // What the pages list: six places, three categories, two of the staff,
    // a product and a few entries of the activity log.
    void storeRecords()
    {
        for (int i = 1; i <= 6; ++i)
            test::awaitTask(PlaceDatabase().set(
                namedPlace(QStringLiteral("p%1").arg(i), QStringLiteral("Ayvon stoli %1").arg(i))));
        for (const char* name : {"Ichimliklar", "Birinchi taomlar", "Shirinliklar"}) {
            Category c;
            c.name = QString::fromUtf8(name);
            test::awaitTask(CategoryDatabase().set(c));
        }
        addEmployee(QStringLiteral("Aziza Karimova"), QStringLiteral("Kassir"), QStringLiteral("1111"));
        addEmployee(QStringLiteral("Dilshod Rahimov"), QStringLiteral("Ofitsiant"), QStringLiteral("2222"));
        Product osh = stockedProduct(QStringLiteral("osh"), QStringLiteral("Qo'y go'shtidan osh"), 35000, 12);
        storeProducts({osh});
        for (ActionType action : {ActionType::create, ActionType::update, ActionType::delete_})
            test::awaitTask(LoggerService::save(action, LogType::product));
        resetCatalogueCells(globalContainer());
    }
    // Opens the sidebar entry `entry` and waits for the page `page`.
    QWidget* open(const QString& entry, const QString& page)
    {
        QWidget* button = find(entry);
        EXPECT_NE(button, nullptr) << entry.toStdString();
        if (!button)
            return nullptr;
        test::clickOnWindow(button);
        QWidget* shown = nullptr;
        waitUntil([&] { return (shown = find(page)) != nullptr && shown->isVisible(); });
        settleFor(200);
        EXPECT_NE(shown, nullptr) << page.toStdString();
        return shown;
    }
    QRect inWindow(const QWidget* w) const { return QRect(w->mapTo(navigator, QPoint(0, 0)), w->size()); }
    // The part of `w` a person can see: inside the window and each scroll
    // area it lies in.
    QRect seenRect(const QWidget* w) const
    {
        QRect seen = inWindow(w);
        for (const QWidget* p = w->parentWidget(); p && p != navigator; p = p->parentWidget())
            if (qobject_cast<const QAbstractScrollArea*>(p))
                seen &= inWindow(qobject_cast<const QAbstractScrollArea*>(p)->viewport());
        return seen & navigator->rect();
    }
    // Every text on `page` reads whole. Each shown label (a plain text, not
    // a picture) lies across the window's width, is as wide as its text
    // (a wrapped one as tall as its lines) or, where it draws its text
    // itself, drew it uncut; each list of rows draws every row's name whole.
    // `mustShow` names texts that must be among them. Saved as `shot`.
    void expectReadsWhole(QWidget* page, const QStringList& mustShow, const QString& shot)
    {
        ASSERT_NE(page, nullptr);
        grabWidgetToPng(navigator, QStringLiteral("admin_whole_") + shot + QLatin1Char('_') + GetParam().suffix());
        QStringList seen;
        for (QLabel* l : page->findChildren<QLabel*>()) {
            if (!l->isVisible() || l->text().trimmed().isEmpty() || l->textFormat() == Qt::RichText
                || Qt::mightBeRichText(l->text()))
                continue;
            const QRect shown = seenRect(l);
            if (shown.height() < l->height() / 2)
                continue; // scrolled out of sight
            const QString text = l->text();
            seen << text;
            const QRect r = inWindow(l);
            EXPECT_GE(r.left(), 0) << shot.toStdString() << ": \"" << text.toStdString() << "\" cut at the left";
            EXPECT_LE(r.right(), navigator->width() - 1)
                << shot.toStdString() << ": \"" << text.toStdString() << "\" cut at the window's edge";
            EXPECT_EQ(shown.width(), l->width())
                << shot.toStdString() << ": \"" << text.toStdString() << "\" cut by what holds it";
            const QVariant drawn = l->property("shownText");
            if (drawn.isValid()) {
                EXPECT_EQ(drawn.toString(), text) << shot.toStdString() << ": drawn cut";
                continue;
            }
            const QFontMetrics fm(l->font());
            if (l->wordWrap()) {
                EXPECT_GE(l->height(), l->heightForWidth(l->width()))
                    << shot.toStdString() << ": \"" << text.toStdString() << "\" lines cut";
                continue;
            }
            const int needed = fm.boundingRect(QRect(), 0, text).width();
            EXPECT_GE(l->contentsRect().width() + 1, needed)
                << shot.toStdString() << ": \"" << text.toStdString() << "\" " << l->contentsRect().width()
                << " px for " << needed;
        }
        for (QAbstractItemView* view : page->findChildren<QAbstractItemView*>()) {
            // A table's header row is checked with its table.
            if (!view->isVisible() || !view->model() || !view->itemDelegate() || qobject_cast<QHeaderView*>(view))
                continue;
            auto* rows = qobject_cast<ActionRowDelegate*>(view->itemDelegate());
            const QVariantMap cut = view->itemDelegate()->property("cutTexts").toMap();
            for (int row = 0; row < view->model()->rowCount(); ++row) {
                const QModelIndex index = view->model()->index(row, 0);
                const QRect rect = view->visualRect(index);
                if (!rect.intersects(view->viewport()->rect()))
                    continue;
                const QString name = index.data(Qt::DisplayRole).toString();
                if (rows) {
                    seen << name;
                    const QFontMetrics fm(AppFonts::medium(16));
                    EXPECT_LE(fm.horizontalAdvance(name), rows->titleRect(rect).width())
                        << shot.toStdString() << ": row \"" << name.toStdString() << "\" cut";
                    EXPECT_LE(inWindow(view->viewport()).left() + rows->actionRect(rect, 0).left(),
                              navigator->width())
                        << shot.toStdString() << ": the actions of \"" << name.toStdString() << "\" off the window";
                } else {
                    if (cut.contains(QString::number(row)) && cut.value(QString::number(row)).toStringList().isEmpty())
                        seen << name;
                    EXPECT_TRUE(cut.value(QString::number(row)).toStringList().isEmpty())
                        << shot.toStdString() << ": row " << row << " cut: "
                        << cut.value(QString::number(row)).toStringList().join(QStringLiteral(", ")).toStdString();
                }
            }
        }
        for (const QString& text : mustShow)
            EXPECT_TRUE(seen.contains(text)) << shot.toStdString() << ": \"" << text.toStdString() << "\" not shown";
    }

    FakePeerServer module;
};

} // namespace

TEST_P(AdminPagesReadWhole, OrderProductsShiftPlacesActionsCategoriesAndStaff)
{
    storeRecords();
    globalContainer().setState(currentEmployeeProvider, Employees::administrator());
    show(new MainPage);

    QWidget* products = open(QStringLiteral("sidebar_orderProducts"), QStringLiteral("OrderSetPage"));
    ASSERT_TRUE(waitUntil([&] {
        auto* list = test::findShown<QAbstractItemView>(products, QStringLiteral("orderSetProductList"));
        return list && list->model()->rowCount() > 0;
    }));
    settleFor(60);
    expectReadsWhole(products, {appText(QStringLiteral("orderProducts")), QStringLiteral("Qo'y go'shtidan osh")},
                     "order_products");

    QWidget* shift = open(QStringLiteral("sidebar_Smena"), QStringLiteral("ShiftPage"));
    ASSERT_TRUE(waitUntil([&] {
        QWidget* w = test::findShown<QWidget>(shift, QStringLiteral("shiftLastOperation"));
        return w && w->isVisible();
    }));
    settleFor(60);
    expectReadsWhole(shift, {appText(QStringLiteral("Smena"))}, "shift");
    for (const char* button : {"shiftPrintButton", "shiftCloseButton"}) {
        QWidget* w = test::findShown<QWidget>(shift, QString::fromLatin1(button));
        ASSERT_NE(w, nullptr) << button;
        EXPECT_LE(inWindow(w).right(), navigator->width() - 1) << button;
    }

    QWidget* places = open(QStringLiteral("sidebar_places"), QStringLiteral("PlacesPage"));
    ASSERT_TRUE(waitUntil([&] {
        auto* list = test::findShown<QAbstractItemView>(places, QStringLiteral("recordList"));
        return list && list->model()->rowCount() == 6;
    }));
    expectReadsWhole(places, {appText(QStringLiteral("places")), QStringLiteral("Ayvon stoli 1")}, "places");

    QWidget* actions = open(QStringLiteral("sidebar_actions"), QStringLiteral("ActionsPage"));
    ASSERT_TRUE(waitUntil([&] {
        auto* list = test::findShown<QAbstractItemView>(actions, QStringLiteral("activityList"));
        return list && list->model()->rowCount() >= 3;
    }));
    settleFor(60);
    expectReadsWhole(actions, {appText(QStringLiteral("actions"))}, "actions");

    QWidget* categories = open(QStringLiteral("sidebar_Categories"), QStringLiteral("CategoryPage"));
    ASSERT_TRUE(waitUntil([&] {
        auto* list = test::findShown<QAbstractItemView>(categories, QStringLiteral("recordList"));
        return list && list->model()->rowCount() == 3;
    }));
    expectReadsWhole(categories, {QStringLiteral("Birinchi taomlar")}, "categories");

    QWidget* staff = open(QStringLiteral("sidebar_employees"), QStringLiteral("EmployeePage"));
    ASSERT_TRUE(waitUntil([&] {
        auto* list = test::findShown<QAbstractItemView>(staff, QStringLiteral("recordList"));
        return list && list->model()->rowCount() >= 2;
    }));
    expectReadsWhole(staff, {QStringLiteral("Aziza Karimova")}, "staff");
}

// The warehouse's ingredients, opened from the sidebar: every figure, the
// column titles and each row's edit pencil read whole, on a phone with no
// swipe sideways.
TEST_P(AdminPagesReadWhole, TheWarehouseIngredients)
{
    Ingredient meat = ingredient(QStringLiteral("g1"), QStringLiteral("Qo'y go'shti"), 12.5, 95000);
    meat.category = QStringLiteral("Go'sht");
    Ingredient rice = ingredient(QStringLiteral("g2"), QStringLiteral("Guruch"), 40, 14000);
    rice.category = QStringLiteral("Don");
    Ingredient carrot = ingredient(QStringLiteral("g3"), QStringLiteral("Sabzi"), 3, 6500);
    carrot.category = QStringLiteral("Sabzavot");
    carrot.minStock = 5;
    Ingredient oil = ingredient(QStringLiteral("g4"), QStringLiteral("Paxta yog'i"), 18, 125000, QStringLiteral("l"));
    storeIngredients({meat, rice, carrot, oil});
    globalContainer().setState(currentEmployeeProvider, Employees::administrator());
    show(new MainPage);

    QWidget* warehouse = open(QStringLiteral("sidebar_warehouse"), QStringLiteral("WarehousePage"));
    ASSERT_NE(warehouse, nullptr);
    WarehouseIngredientsPage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        page = warehouse->findChild<WarehouseIngredientsPage*>();
        return page && page->isVisible() && page->records().size() == 4;
    }));
    settleFor(100);
    QTableView* view = page->table()->view();
    view->viewport()->repaint();
    expectReadsWhole(page, {}, "warehouse_ingredients");

    // Every row drew its texts whole, the price and the category included.
    const QVariantMap cut = view->itemDelegate()->property("cutTexts").toMap();
    for (int row = 0; row < page->records().size(); ++row) {
        ASSERT_TRUE(cut.contains(QString::number(row))) << "row " << row << " not drawn";
        EXPECT_TRUE(cut.value(QString::number(row)).toStringList().isEmpty())
            << "row " << row << " cut: " << cut.value(QString::number(row)).toStringList().join(", ").toStdString();
    }
    QStringList drawn;
    for (int row = 0; row < page->model()->rowCount(); ++row)
        for (int column = 0; column < page->model()->columnCount(); ++column)
            if (!view->isColumnHidden(column)) {
                const WarehouseCell cell = page->model()->cell(row, column);
                drawn << cell.text << cell.second;
            }
    for (const char* text : {"Qo'y go'shti", "95 000 UZS", "Go'sht", "125 000 UZS", "Sabzavot", "12.5 kg"})
        EXPECT_TRUE(drawn.contains(QString::fromUtf8(text))) << text << " not shown: " << drawn.join('|').toStdString();
    // The titles: each shown whole in its column, "Kategoriya" among them.
    QHeaderView* head = view->horizontalHeader();
    QStringList titles;
    for (int column = 0; column < page->model()->columnCount(); ++column) {
        if (view->isColumnHidden(column))
            continue;
        const QString title = page->model()->headerData(column, Qt::Horizontal).toString();
        for (const QString& line : title.split(QLatin1Char('\n'))) {
            titles << line;
            EXPECT_LE(QFontMetrics(head->font()).horizontalAdvance(line) + 10, head->sectionSize(column))
                << "title \"" << line.toStdString() << "\" cut";
        }
    }
    EXPECT_TRUE(titles.contains(appText(QStringLiteral("category"))));
    EXPECT_TRUE(titles.contains(appText(QStringLiteral("price"))));
    // No column lies beyond the table's edge, and the pencils are whole
    // inside the window.
    EXPECT_LE(head->length(), view->viewport()->width());
    for (int row = 0; row < page->records().size(); ++row) {
        const QPoint pencil = view->viewport()->mapTo(navigator, page->table()->actionCentre(row, 0));
        EXPECT_LE(pencil.x() + 17, navigator->width()) << "row " << row;
        EXPECT_LE(pencil.x() + 17, view->viewport()->mapTo(navigator, QPoint(view->viewport()->width(), 0)).x());
    }
}

// A cashier on the till's own phone-sized window opens their orders from
// the drawer: the title reads whole beside its buttons.
TEST_P(AdminPagesReadWhole, TheTerminalsOwnOrdersTitle)
{
    if (GetParam().size.width() >= 600)
        GTEST_SKIP() << "the drawer is a phone's";
    storeRecords();
    Employee cashier;
    cashier.id = QStringLiteral("e1");
    cashier.fullname = QStringLiteral("Aziza Karimova");
    cashier.roleName = QStringLiteral("Kassir");
    globalContainer().setState(currentEmployeeProvider, cashier);
    AppRouter::open(navigator, new CashierPage);
    settleFor(60);
    if (QWidget* places = find(QStringLiteral("cashierTab_places")))
        tap(places);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("drawerButton")) != nullptr; }));
    settleFor(60);
    tap(find(QStringLiteral("drawerButton")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("drawerOrders")) != nullptr; }));
    settleFor(sideSheetSlideMs + 60);
    tap(find(QStringLiteral("drawerOrders")));
    QWidget* mine = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (mine = find(QStringLiteral("EmployeeOrdersMobilePage"))) != nullptr; }));
    settleFor(200);
    expectReadsWhole(mine, {appText(QStringLiteral("myOrders"))}, "my_orders");
}

INSTANTIATE_TEST_SUITE_P(Sizes, AdminPagesReadWhole,
                         ::testing::Values(ReadWholeCase{QSize(390, 844), false}, ReadWholeCase{QSize(390, 844), true},
                                           ReadWholeCase{QSize(1440, 1024), false},
                                           ReadWholeCase{QSize(1440, 1024), true}),
                         [](const ::testing::TestParamInfo<ReadWholeCase>& info) {
                             return std::string(info.param.size.width() == 390 ? "Phone" : "Desktop")
                                 + (info.param.dark ? "Dark" : "Light");
                         });

// A cashier on a phone-size till opens their orders from the rail: the
// title reads whole, and so does the filter's sum under it.
TEST_P(AdminPagesReadWhole, TheCashiersOwnOrdersFromTheRail)
{
    storeRecords();
    Employee cashier;
    cashier.id = QStringLiteral("e1");
    cashier.fullname = QStringLiteral("Aziza Karimova");
    cashier.roleName = QStringLiteral("Kassir");
    globalContainer().setState(currentEmployeeProvider, cashier);
    AppRouter::open(navigator, new CashierPage);
    QWidget* tab = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (tab = find(QStringLiteral("cashierTab_myOrders"))) != nullptr; }));
    settleFor(60);
    tap(tab);
    QWidget* mine = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (mine = find(QStringLiteral("EmployeeOrdersPage"))) != nullptr; }));
    settleFor(200);
    expectReadsWhole(mine, {appText(QStringLiteral("myOrders"))}, "my_orders_rail");
    // The buttons stand inside the window.
    for (const char* name : {"employeeOrdersDayButton", "employeeOrdersRangeButton", "employeeOrdersRefreshButton",
                             "employeeOrdersMonitoringButton"}) {
        QWidget* b = find(QString::fromLatin1(name));
        ASSERT_NE(b, nullptr) << name;
        const QRect r(b->mapTo(navigator, QPoint(0, 0)), b->size());
        EXPECT_LE(r.right(), navigator->width() - 1) << name;
    }
}
