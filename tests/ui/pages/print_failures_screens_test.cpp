// The panel of documents not printed over the menu page of an open order,
// on a desktop window and on a phone, with 3, 15 and 500 failures: the bar
// and the list it opens leave the bill, its total, its save and close
// buttons and the back arrow in view; a full list scrolls and its buttons
// keep their labels. With TILL_SCREENSHOT_DIR set each is saved as a PNG.

#include "ui/pages/shell_fixture.h"

#include "core/config/app_text.h"
#include "core/database/product_database.h"
#include "core/config/font_utils.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printing/cups_print_service.h"
#include "core/services/printing/print_failures.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/order_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_theme.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/test_records.h"
#include "ui/screens/order_screens/order_item_card.h"
#include "ui/screens/order_screens/order_items_page.h"
#include "ui/support/screen_shot.h"
#include "ui/support/widget_grab.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/print_failures_panel.h"

#include "support/fake_print_service.h"
#include "support/real_cupsd.h"

#include <QLabel>
#include <QPaintEvent>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>

namespace {

struct FailurePanelShot {
    QSize size;
    int failures;
};

void PrintTo(const FailurePanelShot& shot, std::ostream* os)
{
    *os << shot.size.width() << "x" << shot.size.height() << "_" << shot.failures;
}

class PrintFailuresScreens : public ShellTest, public ::testing::WithParamInterface<FailurePanelShot> {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        useTranslationsForScreenshots();
        PrintFailures::instance().clear();
    }
    void TearDown() override
    {
        PrintFailures::instance().clear();
        ShellTest::TearDown();
    }

    // The menu page of table 3 with its open order of two lines.
    void openMenu()
    {
        Employee cashier;
        cashier.id = "e1";
        cashier.fullname = "Dilnoza Karimova";
        cashier.roleName = "Kassir";
        globalContainer().setState(currentEmployeeProvider, cashier);
        Product plov = testProduct("p1", "Plov", 12000);
        plov.amount = 50;
        Product tea = testProduct("p2", "Green tea", 9300);
        tea.amount = 50;
        for (const Product& p : {plov, tea})
            test::awaitTask(ProductDatabase().set(p));
        Place table;
        table.id = "t3";
        table.name = "3";
        Order o = openPlaceOrder("o-t3", table);
        o.employee = cashier;
        OrderItem first;
        first.product = plov;
        first.amount = 2;
        first.placeId = "t3";
        OrderItem second;
        second.product = tea;
        second.amount = 1;
        second.placeId = "t3";
        o.products = {first, second};
        o.price = 33300;
        storePlaceOrder(o);
        ProviderContainer& c = globalContainer();
        c.invalidate(productsProvider);
        c.invalidate(placeStatusProvider);
        OrderTaking::clearAllForLogout();
        OrderTaking::invalidateAllPlaceOrders();
        test::awaitTask(setMenuMode(c, false));
        navigator->resize(GetParam().size);
        AppRouter::open(navigator, new MenuPage(table));
        ASSERT_TRUE(waitUntil([&] {
            auto* bill = navigator->findChild<OrderItemsPage*>();
            return bill && bill->model()->rowCount() == 2 && bill->openOrder();
        }));
        waitUntil([] { return false; }, 150);
    }

    // Failed kitchen tickets, as the kitchen printing lists them.
    static void listFailures(int count)
    {
        for (int i = 0; i < count; ++i) {
            PrinterInfo printer;
            printer.url = i % 2 ? QStringLiteral("Grill") : QStringLiteral("Hot");
            printer.name = i % 2 ? QStringLiteral("Grill") : QStringLiteral("Oshxona");
            PrintFailures::instance().add(
                {.what = QStringLiteral("kitchen"),
                 .subject = QStringLiteral("#%1-buyurtmaning oshxona cheki, Zal 1 Stol %2, %3")
                                .arg(100 + i)
                                .arg(i % 12 + 1)
                                .arg(printer.name),
                 .printer = printer,
                 .detail = i % 3 == 2 ? QStringLiteral("Waiting for printer to finish.")
                                      : QStringLiteral("The printer may not exist or is unavailable at this time."),
                 .mayStillPrint = i % 3 == 2},
                [] { return QCoro::Task<>([]() -> QCoro::Task<> { co_return; }()); });
        }
    }

    // What must stay in view, each as it stands on the window.
    QList<std::pair<QString, QRect>> keptInView() const
    {
        QList<std::pair<QString, QRect>> out;
        auto* bill = navigator->findChild<OrderItemsPage*>();
        if (auto* scroll = bill ? bill->findChild<QScrollArea*>(QStringLiteral("orderPanelScroll")) : nullptr)
            if (QWidget* close = bill->findChild<QWidget*>(QStringLiteral("panelCloseButton")))
                scroll->ensureWidgetVisible(close);
        waitUntil([] { return false; }, 50);
        for (const char* name : {"backButton", "orderPanel", "panelTotals", "panelSaveButton", "panelCloseButton"}) {
            QWidget* shown = nullptr;
            for (QWidget* w : navigator->findChildren<QWidget*>(QString::fromLatin1(name)))
                if (w->isVisible())
                    shown = w;
            EXPECT_NE(shown, nullptr) << name;
            if (shown) {
                // The part of it its scroll area shows.
                QRect visible = shown->visibleRegion().boundingRect();
                out.append({QString::fromLatin1(name),
                            QRect(shown->mapTo(navigator, visible.topLeft()), visible.size())});
            }
        }
        return out;
    }

    void shoot(const QString& name)
    {
        waitUntil([] { return false; }, 100);
        grabWidgetToPng(navigator, QStringLiteral("print_failures_%1_%2_%3x%4")
                                       .arg(name)
                                       .arg(GetParam().failures)
                                       .arg(GetParam().size.width())
                                       .arg(GetParam().size.height()));
    }
};

} // namespace

TEST_P(PrintFailuresScreens, TheBarAndItsListLeaveTheBillAndTheBackArrowInView)
{
    const bool phone = GetParam().size.width() < 600;
    auto* panel = new PrintFailuresPanel(navigator);
    openMenu();
    listFailures(GetParam().failures);
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->barTakesPress(); }));
    EXPECT_TRUE(panel->bar()->titleLabel()->text().contains(QString::number(GetParam().failures)));
    shoot(QStringLiteral("collapsed"));
    for (const auto& [name, rect] : keptInView())
        EXPECT_FALSE(panel->geometry().intersects(rect)) << "the bar covers " << name.toStdString();

    test::click(panel->bar());
    ASSERT_TRUE(panel->expanded());
    waitUntil([] { return false; }, 50);
    shoot(QStringLiteral("open"));
    PrintFailuresList* list = panel->list();
    // Below the top bar, whatever the count; a list longer than its room
    // scrolls.
    EXPECT_GE(panel->y(), phone ? 52 : 64);
    EXPECT_LE(panel->geometry().bottom(), navigator->height());
    const bool full = GetParam().failures * PrintFailuresDelegate::kRowHeight > list->height();
    EXPECT_EQ(list->verticalScrollBar()->maximum() > 0, full);
    // The back arrow always stays; on a wide window the bill too (on a
    // phone the bill is the page, and the list opened on request covers it
    // until the bar closes it again).
    for (const auto& [name, rect] : keptInView())
        if (name == QLatin1String("backButton") || !phone)
            EXPECT_FALSE(panel->geometry().intersects(rect)) << "the open list covers " << name.toStdString();

    // Every button keeps its label: as wide as its text, as high as a
    // finger; the last row is reached by scrolling.
    const quint64 last = list->failures()->failureAt(list->failures()->rowCount() - 1).id;
    list->scrollToBottom();
    waitUntil([] { return false; }, 50);
    shoot(QStringLiteral("scrolled"));
    const QFontMetrics metrics(AppFonts::medium(sizesOf(navigator).s(14)));
    for (auto [which, key] : {std::pair{PrintFailuresDelegate::Button::Seen, "printSeen"},
                              std::pair{PrintFailuresDelegate::Button::SendAgain, "printSendAgain"}}) {
        const QRect button = list->buttonRect(last, which);
        EXPECT_GE(button.width(), metrics.horizontalAdvance(appText(QString::fromLatin1(key))) + 12) << key;
        EXPECT_EQ(button.height(), 36) << key;
        EXPECT_TRUE(list->viewport()->rect().contains(button)) << key;
    }

    // The bar closes it again.
    test::click(panel->bar());
    EXPECT_FALSE(panel->expanded());
    EXPECT_FALSE(list->isVisible());
}

namespace {

// Records where widgets of the window paint while installed: the parts
// that widgets outside the panel paint over `watched` (window
// coordinates), and what the list's rows area paints (its coordinates).
class PaintsWatch : public QObject {
public:
    PaintsWatch(QWidget* window, QWidget* panel, QWidget* rows, QRect watched)
        : _window(window), _panel(panel), _rows(rows), _watched(watched)
    {
        qApp->installEventFilter(this);
    }
    ~PaintsWatch() override { qApp->removeEventFilter(this); }
    QStringList paintedUnder;
    QRegion rowsPainted;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() != QEvent::Paint || !object->isWidgetType())
            return false;
        auto* widget = static_cast<QWidget*>(object);
        const QRect area = static_cast<QPaintEvent*>(event)->rect();
        if (widget == _rows)
            rowsPainted += area;
        if (widget == _panel || _panel->isAncestorOf(widget) || widget->window() != _window)
            return false;
        if (area.translated(widget->mapTo(_window, QPoint())).intersects(_watched))
            paintedUnder << QString::fromLatin1(widget->metaObject()->className()) + QLatin1Char(' ') + widget->objectName();
        return false;
    }

private:
    QWidget* _window;
    QWidget* _panel;
    QWidget* _rows;
    QRect _watched;
};

} // namespace

TEST_P(PrintFailuresScreens, AFailureArrivingOnTheOpenListPaintsItsOwnRowOnlyAndTheRowsKeepTheirShape)
{
    // The cashier has the list open over the menu; more tickets fail. Each
    // arriving row is added below the others: the rows shown are neither
    // laid out nor painted again, nothing of the page under the list is
    // painted again (a see-through scroll bar had the page repainted along
    // the whole list), and every row stays as wide as the list, its buttons
    // in view, also once the scroll bar has shown.
    auto* panel = new PrintFailuresPanel(navigator);
    openMenu();
    listFailures(GetParam().failures);
    ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->barTakesPress(); }));
    QWidget* window = navigator->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      panel->bar()->mapTo(window, panel->bar()->rect().center()));
    ASSERT_TRUE(panel->expanded());
    PrintFailuresList* list = panel->list();
    QWidget* rows = list->viewport();
    // A list with room left grows with each row until it scrolls.
    for (int added = 0; !list->verticalScrollBar()->isVisible() && added < 10; ++added) {
        listFailures(1);
        waitUntil([] { return false; }, 30);
    }
    ASSERT_TRUE(list->verticalScrollBar()->isVisible());
    waitUntil([] { return false; }, 100);
    auto rowsKeepTheirShape = [&](const char* when) {
        for (int row = 0; row < list->failures()->rowCount(); ++row) {
            const QRect at = list->visualRect(list->failures()->index(row));
            if (!at.intersects(rows->rect()))
                continue;
            EXPECT_EQ(at.width(), rows->width()) << when << ", row " << row;
            const quint64 id = list->failures()->failureAt(row).id;
            for (auto which : {PrintFailuresDelegate::Button::Seen, PrintFailuresDelegate::Button::SendAgain}) {
                const QRect button = list->buttonRect(id, which);
                EXPECT_GE(button.left(), 0) << when << ", row " << row;
                EXPECT_LE(button.right(), rows->width() - 1) << when << ", row " << row;
            }
        }
    };
    rowsKeepTheirShape("with the scroll bar just shown");

    const int before = list->failures()->rowCount();
    QList<std::pair<int, QRect>> shown;
    for (int row = 0; row < before; ++row)
        if (const QRect at = list->visualRect(list->failures()->index(row)); at.intersects(rows->rect()))
            shown.append({row, at});
    ASSERT_FALSE(shown.isEmpty());
    const QRect was = panel->geometry();
    const QRect under(list->mapTo(window, QPoint()), list->size());
    {
        PaintsWatch paints(window, panel, rows, under);
        listFailures(2);
        ASSERT_TRUE(waitUntil([&] { return list->failures()->rowCount() == before + 2; }));
        waitUntil([] { return false; }, 100);
        EXPECT_EQ(panel->geometry(), was);
        EXPECT_TRUE(paints.paintedUnder.isEmpty()) << paints.paintedUnder.join(QStringLiteral(", ")).toStdString();
        for (const auto& [row, at] : shown)
            EXPECT_FALSE(paints.rowsPainted.intersects(at)) << "row " << row << " was painted again";
    }
    for (const auto& [row, at] : shown)
        EXPECT_EQ(list->visualRect(list->failures()->index(row)), at) << "row " << row;
    rowsKeepTheirShape("after rows came");
    // The new rows are where the list scrolls to, as wide as the others.
    list->scrollToBottom();
    waitUntil([] { return false; }, 50);
    rowsKeepTheirShape("scrolled to the new rows");
}

INSTANTIATE_TEST_SUITE_P(Panel, PrintFailuresScreens,
                         ::testing::Values(FailurePanelShot{QSize(1440, 1024), 3}, FailurePanelShot{QSize(1440, 1024), 15},
                                           FailurePanelShot{QSize(1440, 1024), 500}, FailurePanelShot{QSize(390, 844), 3},
                                           FailurePanelShot{QSize(390, 844), 15}, FailurePanelShot{QSize(390, 844), 500}),
                         [](const ::testing::TestParamInfo<FailurePanelShot>& info) {
                             return std::string(info.param.size.width() == 1440 ? "Desktop" : "Phone")
                                    + std::to_string(info.param.failures);
                         });

namespace {

class PrintFailuresPaperOut : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        PrintFailures::instance().clear();
        PrintFailures::instance().setFollowUpEvery(std::chrono::milliseconds(100));
    }
    void TearDown() override
    {
        PrintFailures::instance().clear();
        PrintFailures::instance().setFollowUpEvery(std::chrono::milliseconds(5000));
        ShellTest::TearDown();
    }
};

} // namespace

TEST_F(PrintFailuresPaperOut, ATicketThePrinterTookSaysItMayStillPrintAndSendAgainAsksFirst)
{
    // The kitchen printer is out of paper: it took the ticket's bytes and
    // stopped reading. The row says the ticket may still print; "send
    // again" asks before it sends, and the ticket comes out once the paper
    // is back, audited, and its row goes.
    test::awaitTask(FontUtils::instance().init());
    test::FakeNetworkPrinter kitchen;
    kitchen.runOutOfPaper();
    test::RealCupsd cupsd({{"Hot", kitchen.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    FakePrinting fake;
    const Category hot = test::kitchenCategory();
    fake.categories = {hot};
    PrintingContext context = fake.contextOverCups(cupsd.server(), std::chrono::milliseconds(5000),
                                                   std::chrono::milliseconds(2400));
    PrintingContext::Scope scope(context);
    auto* panel = new PrintFailuresPanel(navigator);

    Order order;
    order.id = QStringLiteral("ord-21");
    order.isarId = 21;
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    order.place.id = QStringLiteral("t5");
    order.place.name = QStringLiteral("Stol 5");
    OrderItem osh;
    osh.product.id = QStringLiteral("osh");
    osh.product.name = QStringLiteral("Osh");
    osh.product.category = hot;
    osh.amount = 1;
    Async::unawaited(PrinterMultipleServices().printForBack(order, {osh}, std::nullopt, std::nullopt),
                     QStringLiteral("test"));
    ASSERT_TRUE(waitUntil([] { return PrintFailures::instance().count() == 1; }, 20000));
    const PrintFailure failure = *PrintFailures::instance().at(0);
    EXPECT_TRUE(failure.mayStillPrint) << failure.detail.toStdString();
    EXPECT_FALSE(failure.detail.contains(QStringLiteral("will not print"))) << failure.detail.toStdString();
    EXPECT_EQ(kitchen.connections, 1);

    ASSERT_TRUE(waitUntil([&] { return panel->isVisible() && panel->barTakesPress(); }));
    test::click(panel->bar());
    ASSERT_TRUE(panel->expanded());
    PrintFailuresList* list = panel->list();
    EXPECT_TRUE(list->failures()->index(0).data(PrintFailuresModel::MayStillPrintRole).toBool());
    ASSERT_TRUE(waitUntil([&] { return list->takesPressOn(0); }));
    test::click(list->viewport(), list->buttonRect(failure.id, PrintFailuresDelegate::Button::SendAgain).center());
    QWidget* question = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        question = navigator->findChild<QWidget*>(QStringLiteral("confirmDialog"));
        return question && question->isVisible();
    }));
    EXPECT_FALSE(panel->expanded()) << "the question is not covered";
    QLabel* asked = question->findChild<QLabel*>(QStringLiteral("confirmQuestion"));
    ASSERT_NE(asked, nullptr);
    EXPECT_EQ(asked->text(), appText(QStringLiteral("printSendAgainMayDouble")).arg(failure.subject));
    // "No": nothing is sent, the row stays.
    QWidget* no = question->findChild<QWidget*>(QStringLiteral("confirmNoButton"));
    ASSERT_NE(no, nullptr);
    test::click(no);
    waitUntil([] { return false; }, 300);
    EXPECT_EQ(PrintFailures::instance().count(), 1);
    EXPECT_EQ(cupsd.jobs().size(), 1) << "nothing sent again";

    // Paper back: it prints, is audited as printed and leaves the list.
    kitchen.paperBack();
    ASSERT_TRUE(waitUntil([&] { return kitchen.printed.size() == 1; }, 10000)) << "it did print";
    ASSERT_TRUE(waitUntil([] { return PrintFailures::instance().count() == 0; }, 10000));
    EXPECT_EQ(fake.audits.size(), 1);
    EXPECT_FALSE(panel->isVisible());
    EXPECT_EQ(kitchen.printed.size(), 1);
}
