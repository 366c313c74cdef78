// A child till prints a rush of orders (a hot and a bar dish each, the
// general copy and the receipt) through the real CUPS server while the hot
// printer is off, and is killed mid-rush. The printers come on and the till
// starts again: it asks the print server about every document the killed
// run had under way, by the marks written down before each was sent. A
// printed one is audited once; one still waiting is followed until it
// prints, then audited once; one never made or never sent is listed for the
// cashier, who sends it again. In the end every document of every order
// came out once, every ticket has one audit entry, and the journal is empty.

#include "core/config/app_text.h"
#include "core/config/font_utils.h"
#include "core/database/box/box_store.h"
#include "core/database/isar_database.h"
#include "core/database/object_db/isar.h"
#include "core/model/audit_log_models/audit_log_isar.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printer_services.h"
#include "core/services/printing/cups_print_service.h"
#include "core/services/printing/print_failures.h"
#include "core/services/printing/print_journal.h"
#include "core/utils/async.h"

#include "support/await_task.h"
#include "support/crash_child.h"
#include "support/fake_print_service.h"
#include "support/pdf_reader.h"
#include "support/real_cupsd.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <map>

namespace {

const char* kJournalDir = "TILL_PRINT_JOURNAL_DIR";
const char* kJournalServer = "TILL_PRINT_JOURNAL_SERVER";
// Set: the start after the kill.
const char* kJournalRestart = "TILL_PRINT_JOURNAL_RESTART";
constexpr int kJournalOrders = 30;

void journalSay(const QByteArray& line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

Category journalCategory(const char* id, const char* queue)
{
    return test::queueCategory(QString::fromLatin1(id), QString::fromLatin1(queue));
}

Order journalOrder(int number)
{
    Order order;
    order.id = QStringLiteral("ord-%1").arg(number);
    order.isarId = number;
    order.status = QStringLiteral("completed");
    order.createdDate = QStringLiteral("2024-05-01T12:30:00.000");
    order.updatedDate = order.createdDate;
    order.place.id = QStringLiteral("t%1").arg(number);
    order.place.name = QStringLiteral("T%1").arg(number);
    return order;
}

OrderItem journalLine(const char* name, const Category& category)
{
    return test::categoryLine(QString::fromLatin1(name), category);
}

AppModel journalSettings()
{
    AppModel settings;
    settings.generalPrintUrl = QStringLiteral("General");
    settings.generalPrintName = QStringLiteral("General");
    settings.token = QStringLiteral("Receipt");
    settings.refresh = QStringLiteral("Receipt");
    return settings;
}

// The stores' printing context of the child over the test's print server.
PrintingContext journalContext(const QString& server)
{
    PrintingContext context = PrintingContext::fromLocalStores();
    // A hot ticket waits for its printer longer than the rush lasts.
    context.directPrintLimit = std::chrono::milliseconds(20000);
    context.withdrawLimit = std::chrono::milliseconds(3000);
    context.service = std::make_shared<CupsPrintService>(CupsPrintService::Config{
        .server = server, .timeout = std::chrono::milliseconds(60000), .poll = std::chrono::milliseconds(50),
        .withdrawTimeout = std::chrono::milliseconds(2500), .threadsPerPrinter = 8});
    context.settings = []() -> QCoro::Task<AppModel> { co_return journalSettings(); };
    context.categories = []() -> QCoro::Task<QList<Category>> {
        co_return QList<Category>{journalCategory("hot", "Hot"), journalCategory("bar", "Bar")};
    };
    context.servicePercents = []() -> QCoro::Task<QList<Percent>> { co_return QList<Percent>{}; };
    return context;
}

// The order's three tickets are planned: each is under way or printed.
bool plannedAll(int order)
{
    int found = 0;
    for (const PendingPrint& p : Printing::pending())
        if (p.what == QLatin1String("kitchen") && p.subject.contains(QStringLiteral("#%1,").arg(order)))
            ++found;
    const std::string id = "ord-" + std::to_string(order);
    for (const AuditLogIsar& entry : IsarDatabase::instance().isar().collection<AuditLogIsar>().filter().findAll())
        if (json::parse(entry.newValue.value_or(QStringLiteral("{}"))).value("orderId", std::string()) == id)
            ++found;
    return found >= 3;
}

QCoro::Task<> journalTickets(Order order, QList<OrderItem> lines)
{
    co_await PrinterMultipleServices().printForBack(std::move(order), std::move(lines), std::nullopt, std::nullopt);
}

QCoro::Task<> journalReceipt(Order order)
{
    const CheckOptions plain;
    co_await PrinterServices(journalSettings(), std::move(order)).printOrderCheck(plain);
}

// The order a printed document names (its order number line, a ticket's
// "#12"); 0 when it names none.
int orderOfPrinted(const QByteArray& pdf)
{
    static const QRegularExpression number(QStringLiteral("^#(\\d+)$"));
    const QRegularExpression labelled(QStringLiteral("^(?:%1|%2):\\s*#?(\\d+)$")
                                          .arg(QRegularExpression::escape(appText(QStringLiteral("orderNumber"))),
                                               QRegularExpression::escape(appText(QStringLiteral("order")))));
    for (const QString& text : test::readPdf(pdf).texts()) {
        QRegularExpressionMatch match = number.match(text.trimmed());
        if (!match.hasMatch())
            match = labelled.match(text.trimmed());
        if (match.hasMatch())
            return match.captured(1).toInt();
    }
    return 0;
}

} // namespace

// The child: the rush until it is killed, or (restarted) the settling of
// what the killed run left, as a cashier sends again what is listed.
TEST(PrintJournalCrashChild, DISABLED_PrintsARushOrSettlesWhatAKillLeft)
{
    const QString dir = qEnvironmentVariable(kJournalDir);
    if (dir.isEmpty())
        GTEST_SKIP() << "run by PrintJournalCrash only";
    BoxStore::init(dir + QStringLiteral("/database"));
    IsarDatabase::instance().open(dir, IsarDatabase::collectionSchemas());
    test::awaitTask(FontUtils::instance().init());
    PrintingContext::Scope scope(journalContext(qEnvironmentVariable(kJournalServer)));
    Printing::registerRemaker(QStringLiteral("kitchen"), &PrinterMultipleServices::remakeTicket);
    PrintFailures::instance().setFollowUpEvery(std::chrono::milliseconds(200));

    if (qEnvironmentVariableIsSet(kJournalRestart)) {
        test::awaitTask(Printing::settleJournal());
        for (const PrintFailure& row : PrintFailures::instance().list())
            journalSay("listed " + row.subject.toUtf8() + " | " + row.detail.toUtf8()
                       + (row.mayStillPrint ? " | followed" : ""));
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 240000) {
            // The cashier sends again every row that will not print.
            for (const PrintFailure& row : PrintFailures::instance().list())
                if (row.job.isEmpty())
                    Async::unawaited(PrintFailures::instance().sendAgain(row.id), QStringLiteral("test"));
            if (PrintFailures::instance().count() == 0 && Printing::pending().isEmpty()
                && PrintFailures::instance().followedAfterSeen() == 0)
                break;
            QTest::qWait(50);
        }
        journalSay("settled");
        IsarDatabase::instance().close();
        return;
    }

    journalSay("ready");
    for (int i = 1; i <= kJournalOrders; ++i) {
        const Order order = journalOrder(i);
        Async::unawaited(journalTickets(order, {journalLine("Osh", journalCategory("hot", "Hot")),
                                                journalLine("Choy", journalCategory("bar", "Bar"))}),
                         QStringLiteral("test"));
        Async::unawaited(journalReceipt(order), QStringLiteral("test"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return plannedAll(i); }, 30000)) << i;
        journalSay("planned " + QByteArray::number(i));
        QTest::qWait(100);
    }
    // Killed meanwhile.
    QTest::qWait(600000);
}

TEST(PrintJournalCrash, AKillMidRushLosesNoDocumentAndPrintsNoneTwice)
{
    if (test::RealCupsd::program().isEmpty())
        GTEST_SKIP() << "no cupsd on this machine";
    // Killed just after the third and the sixth order's documents are
    // planned, while the earlier ones print.
    for (const int killAfterPlanned : {3, 6}) {
        SCOPED_TRACE(killAfterPlanned);
        test::FakeNetworkPrinter hot;
        hot.switchOff();
        test::FakeNetworkPrinter bar;
        test::FakeNetworkPrinter general;
        test::FakeNetworkPrinter receipt;
        test::RealCupsd cupsd({{"Hot", hot.port()}, {"Bar", bar.port()}, {"General", general.port()},
                               {"Receipt", receipt.port()}});
        ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
        QTemporaryDir dir;
        auto runChild = [&](bool restart, int killAfter) {
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QString::fromLatin1(kJournalDir), dir.path());
            env.insert(QString::fromLatin1(kJournalServer), cupsd.server());
            if (restart)
                env.insert(QString::fromLatin1(kJournalRestart), QStringLiteral("1"));
            QProcess child;
            test::startCrashChild(child, env, QStringLiteral("PrintJournalCrashChild"));
            EXPECT_TRUE(child.waitForStarted(10000));
            QByteArray output;
            QElapsedTimer clock;
            clock.start();
            const QByteArray killWhen = "planned " + QByteArray::number(killAfter) + "\n";
            while (child.state() == QProcess::Running && clock.elapsed() < 300000) {
                QTest::qWait(2); // the printers answer on this loop
                output += child.readAllStandardOutput();
                if (killAfter > 0 && output.contains(killWhen)) {
                    child.kill();
                    break;
                }
            }
            child.waitForFinished(10000);
            output += child.readAllStandardOutput();
            return output;
        };
        const QByteArray rush = runChild(false, killAfterPlanned);
        int planned = 0;
        for (const QByteArray& line : rush.split('\n'))
            if (line.startsWith("planned "))
                planned = std::max(planned, line.mid(8).toInt());
        ASSERT_GT(planned, 0) << rush.toStdString();
        ASSERT_LT(planned, kJournalOrders) << "the kill came after the rush";
        const auto printedBefore = [](const test::FakeNetworkPrinter& p) { return p.printed.size(); };
        std::cout << "kill after order " << killAfterPlanned << " planned: " << planned << " orders planned; printed before the restart:"
                  << " hot " << printedBefore(hot) << ", bar " << printedBefore(bar) << ", general "
                  << printedBefore(general) << ", receipt " << printedBefore(receipt) << "\n";

        hot.switchOn();
        const QByteArray settled = runChild(true, -1);
        ASSERT_TRUE(settled.contains("settled")) << settled.toStdString();
        int listed = 0;
        int followed = 0;
        for (const QByteArray& line : settled.split('\n')) {
            if (!line.startsWith("listed "))
                continue;
            ++listed;
            followed += line.endsWith("| followed") ? 1 : 0;
            std::cout << "  " << line.toStdString() << "\n";
        }
        std::cout << "  after the restart: " << listed << " listed (" << followed << " of them followed at the print"
                  << " server)\n";

        // Every document of every order planned came out once: none lost,
        // none twice.
        const std::map<std::string, test::FakeNetworkPrinter*> printers{
            {"Hot", &hot}, {"Bar", &bar}, {"General", &general}, {"Receipt", &receipt}};
        for (const auto& [name, printer] : printers) {
            std::map<int, int> copies;
            for (const QByteArray& pdf : printer->printed)
                ++copies[orderOfPrinted(pdf)];
            for (int order = 1; order <= planned; ++order)
                EXPECT_EQ(copies[order], 1) << name << " order " << order;
            EXPECT_EQ(copies[0], 0) << name << ": a document without an order number";
        }
        // Every ticket printed has one audit entry, and the journal is empty.
        BoxStore::init(dir.filePath(QStringLiteral("database")));
        Isar& isar = IsarDatabase::instance().open(dir.path(), IsarDatabase::collectionSchemas());
        const auto closeStores = qScopeGuard([] {
            IsarDatabase::instance().close();
            BoxStore::reset();
        });
        std::map<std::pair<std::string, std::string>, int> audits;
        for (const AuditLogIsar& entry : isar.collection<AuditLogIsar>().filter().findAll()) {
            const Json value = json::parse(entry.newValue.value_or(QStringLiteral("{}")));
            ++audits[{value.value("orderId", std::string()), value.value("printerUrl", std::string())}];
        }
        for (int order = 1; order <= planned; ++order)
            for (const char* queue : {"Hot", "Bar", "General"})
                EXPECT_EQ((audits[{"ord-" + std::to_string(order), queue}]), 1) << queue << " order " << order;
        EXPECT_EQ(isar.collection<PrintJournalIsar>().count(), 0) << "documents left untold";
    }
}
