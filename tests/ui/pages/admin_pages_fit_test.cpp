// The administrator's pages fit the window they are built in, on a phone
// (390 x 844) and on a desktop (1440 x 1024), light and dark: the settings
// hub, the reports, the catalogue and the warehouse, each opened from the
// sidebar by a tap. Nothing is cut at the window's edge, no page scrolls
// sideways, and the controls of a page's head lie side by side, never over
// one another. With TILL_SCREENSHOT_DIR set each is saved as a PNG.

#include "ui/pages/warehouse/warehouse_fixture.h"

#include "ui/app_root.h"
#include "ui/pages/main_page.h"
#include "ui/support/widget_grab.h"
#include "ui/support/window_click.h"

#include <QAbstractScrollArea>
#include <QScrollArea>
#include <QScrollBar>

namespace {

struct FitCase {
    QSize size;
    bool dark;
    QString suffix() const
    {
        return QStringLiteral("%1x%2_%3").arg(size.width()).arg(size.height()).arg(dark ? "dark" : "light");
    }
};

void PrintTo(const FitCase& c, std::ostream* os)
{
    *os << c.suffix().toStdString();
}

class AdminPagesFit : public WarehouseTest, public ::testing::WithParamInterface<FitCase> {
protected:
    void SetUp() override
    {
        WarehouseTest::SetUp();
        useTranslationsForScreenshots();
        AppModel model;
        model.isDark = GetParam().dark;
        model.showVirtualKeyboard = false;
        saveSettings(model);
        globalContainer().setState(currentEmployeeProvider, Employees::administrator());
        navigator->resize(GetParam().size);
        settleFor(30);
    }
    void TearDown() override
    {
        useTranslationsForScreenshots();
        WarehouseTest::TearDown();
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
        settleFor(150);
        EXPECT_NE(shown, nullptr) << page.toStdString();
        return shown;
    }
    // The controls inside `area` that reach past its right edge.
    static QStringList widerThan(QAbstractScrollArea* area)
    {
        QStringList out;
        for (QWidget* w : area->viewport()->findChildren<QWidget*>())
            if (w->isVisible() && w->mapTo(area->viewport(), QPoint(w->width(), 0)).x() > area->viewport()->width()
                && out.size() < 8)
                out << QStringLiteral("%1 %2 (min %3)")
                           .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
                           .arg(w->minimumSizeHint().width());
        // And what sets the width of the content: the minimum of each part.
        if (auto* scroll = qobject_cast<QScrollArea*>(area); scroll && scroll->widget())
            for (QWidget* w : scroll->widget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
                if (w->isVisible())
                    out << QStringLiteral("part %1 %2 (min %3)")
                               .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName())
                               .arg(w->minimumSizeHint().width());
        return out;
    }
    QRect inWindow(const QWidget* w) const { return QRect(w->mapTo(navigator, QPoint(0, 0)), w->size()); }
    // The page has no sideways scroll bar, and each named control shows
    // whole inside the window and beside, not over, the others.
    void expectFits(QWidget* page, const QStringList& names, const QString& shot)
    {
        ASSERT_NE(page, nullptr);
        for (QAbstractScrollArea* area : page->findChildren<QAbstractScrollArea*>())
            if (area->isVisible())
                EXPECT_FALSE(area->horizontalScrollBar()->isVisible())
                    << area->objectName().toStdString() << " scrolls sideways; wider than it: "
                    << widerThan(area).join(", ").toStdString();
        QList<QPair<QString, QRect>> shown;
        for (const QString& name : names) {
            QWidget* w = test::findShown<QWidget>(page, name);
            ASSERT_NE(w, nullptr) << name.toStdString();
            EXPECT_TRUE(w->isVisible()) << name.toStdString();
            const QRect r = inWindow(w);
            EXPECT_TRUE(navigator->rect().contains(r)) << name.toStdString() << " cut: " << r.left() << "," << r.top()
                                                       << " " << r.width() << "x" << r.height();
            EXPECT_GE(w->width(), w->minimumSizeHint().width()) << name.toStdString() << " squeezed";
            for (const auto& [other, rect] : shown)
                EXPECT_FALSE(rect.intersects(r)) << name.toStdString() << " over " << other.toStdString();
            shown.append({name, r});
        }
        grabWidgetToPng(navigator, QStringLiteral("admin_fit_") + shot + QLatin1Char('_') + GetParam().suffix());
    }
};

} // namespace

TEST_P(AdminPagesFit, SettingsReportsCatalogueAndWarehouse)
{
    show(new MainPage);

    QWidget* settings = open(QStringLiteral("sidebarSettings"), QStringLiteral("SettingsPageScreen"));
    QStringList tiles{QStringLiteral("settingsTitle")};
    for (const char* tile : {"general", "admin", "percents", "order", "payment", "receipt", "language", "presets",
                             "tables", "telegram", "others"})
        tiles << QStringLiteral("settingsTile_") + QString::fromLatin1(tile);
    // Each tile is checked where it shows, scrolled to in turn.
    expectFits(settings, {QStringLiteral("settingsTitle"), QStringLiteral("settingsTile_general")}, "settings");
    for (const QString& tile : tiles) {
        QWidget* w = test::findShown<QWidget>(settings, tile);
        ASSERT_NE(w, nullptr) << tile.toStdString();
        const QRect r = inWindow(w);
        EXPECT_GE(r.left(), 0) << tile.toStdString();
        EXPECT_LE(r.right(), navigator->width() - 1) << tile.toStdString() << " wider than the window";
    }

    QWidget* reports = open(QStringLiteral("sidebar_reports"), QStringLiteral("MonitoringPage"));
    expectFits(reports,
               {QStringLiteral("pageTitle"), QStringLiteral("printDayButton"), QStringLiteral("printRangeButton"),
                QStringLiteral("periodLabel"), QStringLiteral("dayChip"), QStringLiteral("rangeChip")},
               "reports");
    for (const char* part : {"monitoringTotalsBox", "MonitoringChartScreen", "monitoringCard1", "monitoringCard3"}) {
        QWidget* w = test::findShown<QWidget>(reports, QString::fromLatin1(part));
        ASSERT_NE(w, nullptr) << part;
        EXPECT_LE(inWindow(w).right(), navigator->width() - 1) << part << " cut at the right";
    }

    QWidget* catalogue = open(QStringLiteral("sidebar_meals"), QStringLiteral("ProductsPage"));
    expectFits(catalogue,
               {QStringLiteral("pageTitle"), QStringLiteral("searchField"), QStringLiteral("reorderButton"),
                QStringLiteral("menuModeButton")},
               "catalogue");

    QWidget* warehouse = open(QStringLiteral("sidebar_warehouse"), QStringLiteral("WarehousePage"));
    expectFits(warehouse, {QStringLiteral("warehouseTabs")}, "warehouse");
}

INSTANTIATE_TEST_SUITE_P(Sizes, AdminPagesFit,
                         ::testing::Values(FitCase{QSize(390, 844), false}, FitCase{QSize(390, 844), true},
                                           FitCase{QSize(1440, 1024), false}, FitCase{QSize(1440, 1024), true}),
                         [](const ::testing::TestParamInfo<FitCase>& info) {
                             return std::string(info.param.size.width() == 390 ? "Phone" : "Desktop")
                                 + (info.param.dark ? "Dark" : "Light");
                         });

// The money page and the staff page beside the sidebar, then the first
// screens of a fresh till: the new PIN with its way to the terminal form,
// the form, and the view of a settings record that cannot be read.
TEST_P(AdminPagesFit, MoneyStaffAndTheFirstScreens)
{
    show(new MainPage);
    QWidget* money = open(QStringLiteral("sidebar_transactions"), QStringLiteral("TransactionsPage"));
    expectFits(money, {QStringLiteral("paymentTypeChip")}, "money");
    QWidget* staff = open(QStringLiteral("sidebar_employees"), QStringLiteral("EmployeePage"));
    expectFits(staff,
               {QStringLiteral("pageTitle"), QStringLiteral("searchField"), QStringLiteral("employeesTab"),
                QStringLiteral("rolesTab")},
               "staff_empty");

    // A fresh till's first screen.
    AppRouter::open(navigator, new QWidget);
    settleFor(30);
    Route::Options root;
    root.name = QStringLiteral("MyApp");
    navigator->replaceAll(new AppRoot, root);
    const bool phone = GetParam().size.width() < 600;
    if (!phone) {
        ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("connectAsTerminalButton")) != nullptr; }));
        settleFor(60);
        expectFits(navigator, {QStringLiteral("pinKey0"), QStringLiteral("connectAsTerminalButton")}, "first_pin");
        test::clickOnWindow(find(QStringLiteral("connectAsTerminalButton")));
    }
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("connectionForm")) != nullptr; }));
    settleFor(sideSheetSlideMs + 60);
    expectFits(navigator, {QStringLiteral("addressField"), QStringLiteral("portField"), QStringLiteral("connectButton")},
               "connection_form");

    const std::shared_ptr<KeyValueBox> app = test::awaitTask(BoxStore::instance().open(AppStateDatabase::kBoxName));
    test::awaitTask(app->put(AppStateDatabase::kKey, BoxValue(QStringLiteral("{\"shopName\": "))));
    globalContainer().invalidate(appStateProvider);
    navigator->replaceAll(new AppRoot, root);
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("tryAgainButton")) != nullptr; }));
    settleFor(60);
    expectFits(navigator, {QStringLiteral("tryAgainButton")}, "settings_unreadable");
}
