// Closing the till while documents wait for a printer: the close waits for
// them within its time, then logs and shows each one not printed, over the
// window, before the window closes.

#include "ui/services/print_exit_guard.h"
#include "ui/services/print_dialog_service.h"

#include "core/config/font_utils.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printing/cups_print_service.h"
#include "core/services/printing/print_failures.h"
#include "core/services/printing/till_order_printing.h"
#include "core/utils/async.h"

#include "support/await_task.h"
#include "support/fake_print_service.h"
#include "support/log_capture.h"
#include "support/real_cupsd.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>
#include <QWidget>

#include <cups/ipp.h>

#include <gtest/gtest.h>

namespace {

// A ticket's printer comes from the category's `printerParams`, a JSON object with `url` and
// `name`. The two are separate arguments so that two categories can share one printer's url under
// different names.
Category kitchenCategory(const QString& id, const char* url, const char* name)
{
    Category c;
    c.id = id;
    c.name = id;
    Json map = Json::object();
    map["url"] = url;
    map["name"] = name;
    c.printerParams = std::optional<Json>(std::in_place, map);
    return c;
}

// The item takes its category with it, and the category decides which printer its ticket goes to.
// The name doubles as the product's id, so the lines of a test need different names.
OrderItem line(const QString& name, const Category& category)
{
    OrderItem item;
    item.product.id = name;
    item.product.name = name;
    item.product.category = category;
    item.amount = 1;
    return item;
}

// Finds the notice by object name, as the guard hands out no pointer to it. Null means that it is
// not up yet, which the waits below poll for.
QMessageBox* shownNotice()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("printsNotSent") && top->isVisible())
            return qobject_cast<QMessageBox*>(top);
    return nullptr;
}

} // namespace

TEST(PrintExitGuard, TicketsNotSentByTheCloseAreLoggedAndShownOneByOne)
{
    test::awaitTask(FontUtils::instance().init());
    FakePrinting fake;
    // Three tickets for two printers: "hot" and "grill" have the same url but different names.
    // They queue behind one another, yet the notice has to name both.
    fake.categories = {kitchenCategory(QStringLiteral("bar"), "ipp://bar", "Bar"),
                       kitchenCategory(QStringLiteral("hot"), "ipp://kitchen", "Kitchen"),
                       kitchenCategory(QStringLiteral("grill"), "ipp://kitchen", "Grill")};
    fake.service->setMode(QStringLiteral("ipp://kitchen"), FakePrintService::Mode::Hang);
    PrintingContext::Scope scope(fake.context(std::chrono::milliseconds(5000)));
    LogCapture log;
    // The list of failures is the process's own: this test's tickets that
    // did not print leave it with the test.
    PrintFailures::instance().clear();
    auto cleared = qScopeGuard([] { PrintFailures::instance().clear(); });

    Order order;
    order.id = QStringLiteral("ord-7");
    order.isarId = 77;
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    bool printed = false;
    const QList<OrderItem> lines{line(QStringLiteral("Choy"), fake.categories[0]),
                                 line(QStringLiteral("Osh"), fake.categories[1]),
                                 line(QStringLiteral("Kabob"), fake.categories[2])};
    Async::unawaited(
        [](Order o, QList<OrderItem> items, bool& done) -> QCoro::Task<> {
            co_await PrinterMultipleServices().printForBack(o, items, std::nullopt, std::nullopt);
            done = true;
        }(order, lines, printed),
        QStringLiteral("test"));
    // The bar ticket went out; the kitchen one hangs, and the grill one,
    // for the same printer, waits behind it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.service->attempts.size() == 2; }, 5000));

    // Empty until settleAndTell() has returned, so the test can tell "still waiting for the
    // cashier" from an answer of false, which means that nothing had to be told.
    std::optional<bool> left;
    Async::unawaited(
        [](std::optional<bool>& out) -> QCoro::Task<> {
            // The 200 ms run out while the kitchen ticket hangs, and that is what takes the close
            // on to the notice.
            out = co_await PrintExitGuard::settleAndTell(std::chrono::milliseconds(200), std::chrono::minutes(1));
        }(left),
        QStringLiteral("test"));
    QMessageBox* notice = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (notice = shownNotice()) != nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(notice));
    const QString said = notice->text();
    // The bar ticket printed, so it must not be named. "77" is the order's `isarId`; the other id,
    // "ord-7", is not what the notice is checked for.
    EXPECT_FALSE(said.contains(QStringLiteral("Bar"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Kitchen"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Grill"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("77"))) << said.toStdString();
    EXPECT_EQ(log.matching(QStringLiteral("not printed before the till closed")).size(), 2);

    QAbstractButton* ok = notice->button(QMessageBox::Ok);
    ASSERT_NE(ok, nullptr);
    // The click is mapped into the notice's window and sent there, as a cashier's would be.
    // settleAndTell() returns after the notice has been answered.
    QTest::mouseClick(notice->windowHandle(), Qt::LeftButton, {}, ok->mapTo(notice, ok->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return left.has_value(); }, 5000));
    EXPECT_TRUE(*left);
    // Nothing more starts while the till is closing.
    fake.service->releaseHanging();
    // Releasing the kitchen ticket frees its printer, which would be the grill ticket's turn. The
    // call for the whole order still has to end, with the attempts left at two: bar and kitchen.
    ASSERT_TRUE(QTest::qWaitFor([&] { return printed; }, 5000));
    EXPECT_EQ(fake.service->attempts.size(), 2) << "the grill ticket is not sent after the close said so";
    // The closing state belongs to the process and not to this test's context. Without this call,
    // prints started by later tests would still be held back.
    Printing::reopenAfterClose();
}

TEST(PrintExitGuard, ClosingTheWindowWhileAReceiptAndBadgesWaitForAPrinterThatIsOffShowsEachOverTheWindow)
{
    // A real CUPS server; the receipt printer and the badge printer are
    // switched off, so CUPS keeps their jobs processing and retries.
    test::awaitTask(FontUtils::instance().init());
    test::FakeNetworkPrinter front;
    test::FakeNetworkPrinter labels;
    front.switchOff();
    labels.switchOff();
    test::RealCupsd cupsd({{"Front", front.port()}, {"Labels", labels.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    FakePrinting fake;
    fake.settings.token = QStringLiteral("Front");
    fake.settings.refresh = QStringLiteral("Front desk");
    fake.settings.badgePrint = true;
    fake.settings.generalPrintUrl = QStringLiteral("Labels");
    fake.settings.generalPrintName = QStringLiteral("Labels");
    PrintingContext context = fake.context(std::chrono::milliseconds(1500));
    // The fake context's service is replaced by the real CUPS one, so jobs are really sent and
    // withdrawn. One withdrawal may take 1200 ms, which fits into the 3000 ms set as the limit
    // below.
    context.service = std::make_shared<CupsPrintService>(CupsPrintService::Config{
        .server = cupsd.server(), .timeout = std::chrono::milliseconds(20000), .poll = std::chrono::milliseconds(50),
        .withdrawTimeout = std::chrono::milliseconds(1200)});
    // The limit is generous for the withdrawal: a busy machine still ends
    // every job within the close's wait.
    context.withdrawLimit = std::chrono::milliseconds(3000);
    PrintingContext::Scope scope(context);
    LogCapture log;
    // Only this close's documents: no failure listed by an earlier test, and
    // this test's own badges and receipt leave the list with it.
    PrintFailures::instance().clear();
    auto cleared = qScopeGuard([] { PrintFailures::instance().clear(); });

    QWidget window;
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool ended = false;
    // From here on the guard decides whether the window may close. The callback marks the end of
    // the close: it must not have run while the notice is up, and has to run once it is answered.
    PrintExitGuard::watch(&window, [&ended] { ended = true; });

    Order order;
    order.id = QStringLiteral("ord-8");
    order.isarId = 88;
    order.status = QStringLiteral("completed");
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    // This category has no `printerParams`, so its two lines go to the general printer from the
    // settings as two badges on "Labels".
    Category cold;
    cold.id = QStringLiteral("cold");
    cold.name = QStringLiteral("Cold");
    TillOrderPrinting printing;
    Async::unawaited(printing.printOrderCheck(fake.settings, order, {}), QStringLiteral("test"));
    Async::unawaited(PrinterMultipleServices().printForBack(order, {line(QStringLiteral("Choy"), cold),
                                                                    line(QStringLiteral("Limonad"), cold)},
                                                           std::nullopt, std::nullopt),
                     QStringLiteral("test"));
    // The receipt and the first badge are with CUPS; the second badge waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return cupsd.jobs().size() == 2; }, 10000));
    // Three documents are under way but CUPS has two jobs: the receipt on Front and the first
    // badge on Labels. The second badge is for the same printer and has not been sent.
    EXPECT_EQ(Printing::pending().size(), 3);

    // close() returns false when the window refuses the close event. The attempt still sets off
    // the wait for the documents, which leads to the notice.
    EXPECT_FALSE(window.close()) << "the window stays while documents are under way";
    QMessageBox* notice = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (notice = shownNotice()) != nullptr; }, 20000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(notice));
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(notice->parentWidget(), &window);
    const QString said = notice->text();
    for (const char* part : {"88", "Labels"})
        EXPECT_TRUE(said.contains(QString::fromLatin1(part))) << part << " in " << said.toStdString();
    // Each document gets a bullet of its own, so the receipt and the two badges make three, also
    // counting the badge that never reached CUPS. The log has to agree with the notice.
    EXPECT_EQ(said.count(QStringLiteral("• ")), 3) << said.toStdString();
    EXPECT_EQ(log.matching(QStringLiteral("not printed before the till closed")).size(), 3);
    EXPECT_FALSE(ended);
    // Nothing the close reported lost comes out later.
    for (const auto& [id, state] : cupsd.jobs())
        EXPECT_EQ(state, IPP_JSTATE_CANCELED) << "job " << id;
    EXPECT_TRUE(fake.audits.isEmpty());

    QAbstractButton* ok = notice->button(QMessageBox::Ok);
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(notice->windowHandle(), Qt::LeftButton, {}, ok->mapTo(notice, ok->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));
    // The guard lets the second attempt pass, now that the documents have been settled and told.
    EXPECT_TRUE(window.close()) << "the close goes through once the cashier has seen the notice";
    Printing::reopenAfterClose();
}

TEST(PrintExitGuard, FailuresStillListedAreToldWhenTheTillCloses)
{
    // A kitchen ticket failed and is listed; the cashier has not seen it
    // when the till is closed: the close says so before the window goes.
    test::awaitTask(FontUtils::instance().init());
    PrintFailures::instance().clear();
    auto cleared = qScopeGuard([] { PrintFailures::instance().clear(); });
    FakePrinting fake;
    fake.categories = {kitchenCategory(QStringLiteral("hot"), "ipp://kitchen", "Kitchen")};
    fake.service->setMode(FakePrintService::Mode::Fail);
    PrintingContext::Scope scope(fake.context(std::chrono::milliseconds(500)));
    LogCapture log;

    QWidget window;
    window.resize(400, 300);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    bool ended = false;
    PrintExitGuard::watch(&window, [&ended] { ended = true; });

    Order order;
    order.id = QStringLiteral("ord-9");
    order.isarId = 99;
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    // Awaited to its end, so the ticket has already failed and is listed before the window closes.
    // Nothing is pending then, and the listed failure alone has to hold the window open.
    test::awaitTask(PrinterMultipleServices().printForBack(order, {line(QStringLiteral("Osh"), fake.categories[0])},
                                                           std::nullopt, std::nullopt));
    ASSERT_EQ(PrintFailures::instance().count(), 1);
    ASSERT_TRUE(Printing::pending().isEmpty());

    EXPECT_FALSE(window.close()) << "the window stays until the cashier has been told";
    QMessageBox* notice = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (notice = shownNotice()) != nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(notice));
    const QString said = notice->text();
    EXPECT_TRUE(said.contains(QStringLiteral("99"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Kitchen"))) << said.toStdString();
    // The log wording differs from that for documents the close itself gave up on, so the two ways
    // of not printing can be told apart afterwards.
    EXPECT_EQ(log.matching(QStringLiteral("listed as not printed when the till closed")).size(), 1);
    EXPECT_FALSE(ended);
    QAbstractButton* ok = notice->button(QMessageBox::Ok);
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(notice->windowHandle(), Qt::LeftButton, {}, ok->mapTo(notice, ok->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 5000));
    Printing::reopenAfterClose();
}

TEST(PrintExitGuard, AReceiptThatPrintedWhileItsDialogIsOpenIsNotToldAsNotPrinted)
{
    // The receipt's print is cut off by the limit and its dialog opens; the
    // service then says it printed. The till closing with that dialog still
    // open names no document not printed; one that did not print is named.
    test::awaitTask(FontUtils::instance().init());
    for (const bool printed : {true, false}) {
        SCOPED_TRACE(printed ? "printed" : "not printed");
        FakePrinting fake;
        fake.settings.token = QStringLiteral("Front");
        fake.settings.refresh = QStringLiteral("Front");
        fake.service->printers = {PrinterInfo{.url = QStringLiteral("Front"), .name = QStringLiteral("Front")}};
        fake.service->setMode(QStringLiteral("Front"), FakePrintService::Mode::Hang);
        PrintingContext context = fake.context();
        context.dialog = std::make_shared<WidgetPrintDialogService>();
        PrintingContext::Scope scope(context);
        LogCapture log;
        Order order;
        order.id = QStringLiteral("ord-5");
        order.isarId = 55;
        order.status = QStringLiteral("completed");
        bool ended = false;
        Async::unawaited(
            [](AppModel settings, Order receipt, bool& done) -> QCoro::Task<> {
                co_await TillOrderPrinting().printOrderCheck(settings, receipt, ReceiptPrintOptions());
                done = true;
            }(fake.settings, order, ended),
            QStringLiteral("test"));
        QWidget* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                // The pointer is set from inside the wait and kept, because the same dialog is
                // answered at the end of the turn, after the close has been played through.
                for (QWidget* top : QApplication::topLevelWidgets())
                    if (top->objectName() == QLatin1String("printDialog") && top->isVisible())
                        dialog = top;
                return dialog != nullptr;
            },
            10000));
        // Waits until the open dialog's receipt has been taken as printed. Starting the close
        // earlier could catch it unsettled, which is what the other turn of the loop tests.
        if (printed) {
            fake.service->releaseHanging();
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return !log.matching(QStringLiteral("printed after all, its dialog open")).isEmpty(); }, 10000));
        }
        std::optional<bool> told;
        Async::unawaited(
            [](std::optional<bool>& out) -> QCoro::Task<> {
                out = co_await PrintExitGuard::settleAndTell(std::chrono::milliseconds(300), std::chrono::minutes(1));
            }(told),
            QStringLiteral("test"));
        QMessageBox* notice = nullptr;
        // Either outcome ends the wait: the close returned without a notice, or a notice is up and
        // it still waits. The branches below check which one it was.
        ASSERT_TRUE(QTest::qWaitFor([&] { return told.has_value() || (notice = shownNotice()) != nullptr; }, 10000));
        if (printed) {
            EXPECT_FALSE(*told) << "a receipt that printed was told as not printed";
        } else {
            ASSERT_NE(notice, nullptr);
            EXPECT_TRUE(notice->text().contains(QStringLiteral("55"))) << notice->text().toStdString();
            // Answers the notice directly, without a click; settleAndTell() can then return.
            notice->done(QMessageBox::Ok);
            ASSERT_TRUE(QTest::qWaitFor([&] { return told.has_value(); }, 5000));
        }
        // The receipt still waits for its own dialog, though the close is over. Cancel lets its
        // coroutine end before `ended`, to which it holds a reference, goes out of scope.
        auto* close = dialog->findChild<QPushButton*>(QStringLiteral("printDialogCancel"));
        ASSERT_NE(close, nullptr);
        QTest::mouseClick(dialog->windowHandle(), Qt::LeftButton, {}, close->mapTo(dialog, close->rect().center()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended; }, 10000));
        // Needed within the loop: the next turn prints again, and would not get started while the
        // till still counts as closing.
        Printing::reopenAfterClose();
    }
}
