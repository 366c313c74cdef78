// Kitchen tickets that did not print, as the cashier meets them: a real
// CUPS server in front of a kitchen printer that is switched off, two
// orders a moment apart, each failure listed by its order, place and
// printer until the cashier sends it again or has seen it; a double tap on
// "seen" that must not take the next row; a rush of failures that adds
// rows and lays out nothing else.

#include "ui/widgets/print_failures_panel.h"

#include "core/config/app_text.h"
#include "core/config/font_utils.h"
#include "core/config/localization.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printing/cups_print_service.h"
#include "core/services/printing/print_failures.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_theme.h"
#include "ui/widgets/app_buttons.h"

#include "support/await_task.h"
#include "support/fake_print_service.h"
#include "support/manual_timers.h"
#include "support/real_cupsd.h"

#include <QApplication>
#include <QLabel>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using FailureButton = PrintFailuresDelegate::Button;

// The failure whose subject names `part`; 0 when none is listed.
quint64 failureNaming(const PrintFailuresPanel& panel, const QString& part)
{
    const PrintFailuresModel* rows = panel.list()->failures();
    for (int row = 0; row < rows->rowCount(); ++row)
        if (rows->failureAt(row).subject.contains(part))
            return rows->failureAt(row).id;
    return 0;
}

// Where a button of a failure's row is on the window, the row scrolled
// into view.
QPoint failureButtonOn(QWidget& window, PrintFailuresPanel& panel, quint64 id, FailureButton which)
{
    PrintFailuresList* list = panel.list();
    const int row = list->failures()->rowOf(id);
    EXPECT_GE(row, 0) << "failure " << id << " is not listed";
    list->scrollTo(list->failures()->index(row));
    return list->viewport()->mapTo(&window, list->buttonRect(id, which).center());
}

void tapOn(QWidget& window, QPoint pos)
{
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, pos);
}

// Two taps as a finger gives them: the screen has shown what the first one
// did (the loop ran between) well within the double-tap interval.
void doubleTap(QWidget& window, QPoint pos)
{
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, pos);
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, pos);
    QTest::qWait(20);
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, pos);
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, pos);
    QTest::qWait(0);
}

// Opens the list by a tap on the bar, once the bar takes taps, and waits
// until the list that opened takes presses.
void openFailureList(QWidget& window, PrintFailuresPanel& panel)
{
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.isVisible() && panel.barTakesPress(); }, 5000));
    tapOn(window, panel.bar()->mapTo(&window, panel.bar()->rect().center()));
    ASSERT_TRUE(panel.expanded());
    ASSERT_TRUE(panel.list()->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel.list()->takesPressOn(0); }, 5000));
}

Order kitchenOrder(int number, const QString& table)
{
    Order order;
    order.id = QStringLiteral("ord-%1").arg(number);
    order.isarId = number;
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    order.place.id = table;
    order.place.name = table;
    Place hall;
    hall.id = QStringLiteral("hall");
    hall.name = QStringLiteral("Zal 1");
    order.place.father = std::make_shared<Place>(hall);
    return order;
}

OrderItem oshOf(const Category& hot, double amount)
{
    OrderItem item;
    item.product.id = QStringLiteral("osh");
    item.product.name = QStringLiteral("Osh");
    item.product.category = hot;
    item.amount = amount;
    return item;
}

// Kitchen tickets of `count` orders (numbers from 100) that a printing
// service refusing every job fails, listed on the panel.
void failTickets(FakePrinting& fake, int count)
{
    for (int i = 0; i < count; ++i)
        Async::unawaited(PrinterMultipleServices().printForBack(kitchenOrder(100 + i, QStringLiteral("Stol %1").arg(i)),
                                                                {oshOf(fake.categories[0], 1)}, std::nullopt,
                                                                std::nullopt),
                         QStringLiteral("test"));
}

} // namespace

TEST(PrintFailuresPanel, EachFailedTicketNamesItsOrderPlaceAndPrinterUntilSentAgainOrSeen)
{
    test::awaitTask(FontUtils::instance().init());
    PrintFailures::instance().clear();
    auto cleared = qScopeGuard([] { PrintFailures::instance().clear(); });
    test::FakeNetworkPrinter kitchen;
    kitchen.switchOff();
    test::RealCupsd cupsd({{"Hot", kitchen.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();

    FakePrinting fake;
    const Category hot = test::kitchenCategory();
    fake.categories = {hot};
    PrintingContext context = fake.contextOverCups(cupsd.server(), std::chrono::milliseconds(5000),
                                                   std::chrono::milliseconds(2400));
    PrintingContext::Scope scope(context);

    QWidget window;
    window.resize(1000, 700);
    auto* panel = new PrintFailuresPanel(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(panel->isVisible());

    Async::unawaited(PrinterMultipleServices().printForBack(kitchenOrder(12, QStringLiteral("Stol 5")),
                                                            {oshOf(hot, 2)}, std::nullopt, std::nullopt),
                     QStringLiteral("test"));
    Async::unawaited(PrinterMultipleServices().printForBack(kitchenOrder(13, QStringLiteral("Stol 6")),
                                                            {oshOf(hot, 1)}, std::nullopt, std::nullopt),
                     QStringLiteral("test"));
    ASSERT_TRUE(QTest::qWaitFor([] { return PrintFailures::instance().list().size() == 2; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 30000));
    // Collapsed, it says how many did not print.
    EXPECT_TRUE(panel->bar()->titleLabel()->text().contains(QStringLiteral(": 2")))
        << panel->bar()->titleLabel()->text().toStdString();
    EXPECT_FALSE(panel->list()->isVisible());
    openFailureList(window, *panel);

    const quint64 first = failureNaming(*panel, QStringLiteral("#12"));
    const quint64 second = failureNaming(*panel, QStringLiteral("#13"));
    ASSERT_NE(first, 0u);
    ASSERT_NE(second, 0u);
    const PrintFailuresModel* rows = panel->list()->failures();
    const QString firstSays = rows->data(rows->index(rows->rowOf(first))).toString();
    for (const char* part : {"Zal 1 Stol 5", "Kitchen"})
        EXPECT_TRUE(firstSays.contains(QString::fromLatin1(part))) << firstSays.toStdString();
    EXPECT_EQ(failureNaming(*panel, QStringLiteral("Zal 1 Stol 6")), second);
    // Beneath our own words: the till's reason (the job was withdrawn), then
    // the spooler's words in brackets, and only they: the till's own English
    // account of the job stays in the log.
    const QString detail = rows->data(rows->index(rows->rowOf(first)), PrintFailuresModel::DetailRole).toString();
    EXPECT_EQ(detail, appText(QStringLiteral("printJobWithdrawn"))
                          + QStringLiteral(" (The printer may not exist or is unavailable at this time.)"));
    EXPECT_FALSE(firstSays.contains(QStringLiteral("not taken"))) << firstSays.toStdString();
    EXPECT_TRUE(fake.notices.isEmpty()) << "no toast that goes by itself";
    EXPECT_TRUE(fake.audits.isEmpty());

    // The printer is back: the first ticket is sent again and prints once.
    kitchen.switchOn();
    tapOn(window, failureButtonOn(window, *panel, first, FailureButton::SendAgain));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.audits.size() == 1; }, 20000));
    EXPECT_EQ(kitchen.printed.size(), 1);
    EXPECT_TRUE(fake.audits[0].newValue.contains(QStringLiteral("\"orderId\":\"ord-12\""))) << fake.audits[0].newValue.toStdString();
    ASSERT_EQ(PrintFailures::instance().list().size(), 1);
    EXPECT_TRUE(PrintFailures::instance().list()[0].subject.contains(QStringLiteral("#13")));

    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->list()->takesPressOn(0); }, 5000));
    tapOn(window, failureButtonOn(window, *panel, second, FailureButton::Seen));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 30000));
    EXPECT_TRUE(PrintFailures::instance().list().isEmpty());
    EXPECT_EQ(kitchen.printed.size(), 1) << "seen is not sent";
}

TEST(PrintFailuresPanel, ADoubleTapOnSeenDismissesOnlyTheRowItWasMeantFor)
{
    // The second tap of a double tap on "seen" lands where the next row
    // has just moved: on a short list the panel shrinks onto its bar and
    // the rows above come down; on a full list the rows below come up.
    struct Case {
        const char* name;
        int failures;
        // The row tapped twice, and the one that moves under the finger.
        int tapped;
        int moved;
    } cases[] = {{"last row of a short list", 3, 2, 1}, {"first row of a full list", 9, 0, 1}};
    test::awaitTask(FontUtils::instance().init());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PrintFailures::instance().clear();
        auto cleared = qScopeGuard([] { PrintFailures::instance().clear(); });
        // The holds run by this clock: a slow machine neither ends one
        // before the second tap nor keeps one past the step that waits.
        ManualTimers clock;
        FakePrinting fake;
        fake.categories = {test::kitchenCategory()};
        fake.service->setMode(FakePrintService::Mode::Fail);
        PrintingContext::Scope scope(fake.context());

        QWidget window;
        window.resize(1440, 1024);
        auto* panel = new PrintFailuresPanel(&window);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        failTickets(fake, c.failures);
        ASSERT_TRUE(QTest::qWaitFor([&] { return PrintFailures::instance().count() == c.failures; }, 5000));

        // The bar that appeared takes no tap at once; then it opens the
        // list.
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 30000));
        clock.advance(QApplication::doubleClickInterval());
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->barTakesPress(); }, 5000));
        tapOn(window, panel->bar()->mapTo(&window, panel->bar()->rect().center()));
        ASSERT_TRUE(panel->expanded());
        const quint64 tapped = PrintFailures::instance().at(c.tapped)->id;
        const quint64 moved = PrintFailures::instance().at(c.moved)->id;
        clock.advance(QApplication::doubleClickInterval());
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->list()->takesPressOn(0); }, 5000));

        const QPoint seen = failureButtonOn(window, *panel, tapped, FailureButton::Seen);
        doubleTap(window, seen);
        ASSERT_EQ(PrintFailures::instance().count(), c.failures - 1);
        EXPECT_EQ(panel->list()->failures()->rowOf(tapped), -1);
        ASSERT_GE(panel->list()->failures()->rowOf(moved), 0) << "dismissed unseen";
        // It did move under the finger.
        EXPECT_EQ(failureButtonOn(window, *panel, moved, FailureButton::Seen), seen);

        // A tap once the row has stood still is the cashier's.
        clock.advance(QApplication::doubleClickInterval());
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->list()->takesPressOn(0); }, 5000));
        tapOn(window, seen);
        EXPECT_EQ(PrintFailures::instance().count(), c.failures - 2);
        EXPECT_EQ(panel->list()->failures()->rowOf(moved), -1);
        EXPECT_TRUE(fake.service->jobs.isEmpty());

        // Another row tapped at once, away from where the finger was, is no
        // second half of a double tap: it counts though the rows moved.
        const qsizetype left = PrintFailures::instance().count();
        if (left > 3) {
            ASSERT_FALSE(panel->list()->takesPressOn(3)) << "the rows are held";
            const QPoint other = failureButtonOn(window, *panel, PrintFailures::instance().at(3)->id, FailureButton::Seen);
            ASSERT_GT((other - seen).manhattanLength(), 40);
            tapOn(window, other);
            EXPECT_EQ(PrintFailures::instance().count(), left - 1) << "a tap on another row was dropped";
        }
    }
}

TEST(PrintFailuresPanel, ARushOfFailuresAddsItsRowsAndLaysOutNothingElse)
{
    test::awaitTask(FontUtils::instance().init());
    PrintFailures::instance().clear();
    auto cleared = qScopeGuard([] { PrintFailures::instance().clear(); });
    FakePrinting fake;
    fake.categories = {test::kitchenCategory()};
    fake.service->setMode(FakePrintService::Mode::Fail);
    PrintingContext::Scope scope(fake.context());

    QWidget window;
    window.resize(1440, 1024);
    auto* panel = new PrintFailuresPanel(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    failTickets(fake, 3);
    ASSERT_TRUE(QTest::qWaitFor([] { return PrintFailures::instance().count() == 3; }, 5000));
    openFailureList(window, *panel);
    const qsizetype widgets = panel->findChildren<QWidget*>().size();

    QSignalSpy resets(panel->list()->failures(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(panel->list()->failures(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(panel->list()->failures(), &QAbstractItemModel::rowsRemoved);
    // A rush: two hundred more, then one seen.
    failTickets(fake, 200);
    ASSERT_TRUE(QTest::qWaitFor([] { return PrintFailures::instance().count() == 203; }, 20000));
    QTest::qWait(0);
    EXPECT_EQ(panel->findChildren<QWidget*>().size(), widgets) << "no widget per row";
    EXPECT_EQ(inserted.size(), 200);
    EXPECT_EQ(resets.size(), 0);

    // Full, the list scrolls and stays clear of the top of the window; the
    // last row's buttons are reached by scrolling and keep their labels.
    EXPECT_GT(panel->list()->verticalScrollBar()->maximum(), 0);
    EXPECT_TRUE(panel->list()->verticalScrollBar()->isVisible());
    EXPECT_GE(panel->y(), 64);
    const quint64 last = PrintFailures::instance().at(202)->id;
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->list()->takesPressOn(202); }, 5000));
    const QPoint lastSeen = failureButtonOn(window, *panel, last, FailureButton::Seen);
    const QRect seenRect = panel->list()->buttonRect(last, FailureButton::Seen);
    EXPECT_GE(seenRect.width(),
              QFontMetrics(AppFonts::medium(sizesOf(&window).s(14))).horizontalAdvance(appText("printSeen")) + 12);
    EXPECT_EQ(seenRect.height(), 36);
    tapOn(window, lastSeen);
    EXPECT_EQ(PrintFailures::instance().count(), 202);
    EXPECT_EQ(panel->list()->failures()->rowOf(last), -1);
    EXPECT_EQ(removed.size(), 1);
    EXPECT_EQ(resets.size(), 0);
    EXPECT_TRUE(panel->bar()->titleLabel()->text().contains(QStringLiteral(": 202")));
}

TEST(PrintFailuresPanel, EveryRowsNoteReadsWholeOnATillAndOnAPhoneInEveryLanguage)
{
    // A row that may still print, one whose printing is not known, one left
    // waiting at the print server and a plain one, with an order's long
    // place and printer: at 1280, 1440 and 390 px wide, in every language
    // of the till, the row's note reads whole (it wraps), and so do its
    // subject and the printing system's words.
    test::awaitTask(FontUtils::instance().init());
    Localization& l10n = Localization::instance();
    if (!l10n.isInitialized())
        l10n.initialize();
    const AppLocale before = l10n.locale();
    PrintFailures::instance().clear();
    auto cleared = qScopeGuard([&] {
        PrintFailures::instance().clear();
        l10n.setLocale(before);
    });
    FakePrinting fake;
    PrintingContext::Scope scope(fake.context());
    PrinterInfo printer;
    printer.url = QStringLiteral("Hot");
    printer.name = QStringLiteral("Issiq taomlar oshxonasi");
    const auto again = []() -> QCoro::Task<> { co_return; };
    const QString subject = QStringLiteral("#1024, Yozgi ayvon 2-qavat Stol 14, Issiq taomlar oshxonasi");
    const QString said = QStringLiteral("The printer may not exist or is unavailable at this time.");
    PrintFailures::instance().add({.what = QStringLiteral("kitchen"), .subject = subject, .printer = printer,
                                   .detail = said, .mayStillPrint = true, .job = QStringLiteral("Hot/4 m")},
                                  again);
    PrintFailures::instance().add({.what = QStringLiteral("kitchen"), .subject = subject, .printer = printer,
                                   .detail = said, .mayStillPrint = true, .jobUnknown = true},
                                  again);
    PrintFailures::instance().add({.what = QStringLiteral("receipt"), .subject = subject, .printer = printer,
                                   .detail = said, .mayStillPrint = true, .job = QStringLiteral("Hot/5 m"),
                                   .jobOverdue = true},
                                  again);
    PrintFailures::instance().add({.what = QStringLiteral("kitchen"), .subject = subject, .printer = printer,
                                   .detail = said},
                                  again);

    for (const QSize size : {QSize(1280, 800), QSize(1440, 1024), QSize(390, 844)}) {
        for (const AppLocale& locale : Localization::supportedLocales()) {
            l10n.setLocale(locale);
            const std::string where = std::to_string(size.width()) + " px, " + locale.tag().toStdString();
            QWidget window;
            window.resize(size);
            auto* panel = new PrintFailuresPanel(&window);
            window.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
            openFailureList(window, *panel);
            PrintFailuresList* list = panel->list();
            const PrintFailuresModel* rows = list->failures();
            ASSERT_EQ(rows->rowCount(), 4) << where;
            for (int row = 0; row < rows->rowCount(); ++row) {
                const QModelIndex index = rows->index(row);
                EXPECT_TRUE(list->rows()->showsWhole(index, list->viewport()->width()))
                    << where << ", row " << row << ": "
                    << index.data(PrintFailuresModel::NoteRole).toString().toStdString();
            }
        }
    }
}
