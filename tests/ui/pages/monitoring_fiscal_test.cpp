// The fiscal report, the fiscal statistics and the cancellations report on
// real stores, opened from the report dashboard's cards as a user would; the
// fiscal module is played by the scriptable peer on loopback and the saved
// workbooks are read back with an independent reader.

#include "ui/pages/monitoring_fixture.h"

#include "controllers/fiscal_monitoring.h"
#include "controllers/payment_controller.h"
#include "core/database/fiscal_request_database.h"
#include "core/database/isar_converters.h"
#include "core/database/order_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/order_models/order_cancellation.h"
#include "ui/pages/main_page.h"
#include "ui/pages/monitoring_pages/fiscal_stats_modal.h"
#include "ui/pages/monitoring_pages/monitoring_cancellations_page.h"
#include "ui/pages/monitoring_pages/monitoring_fiscal_page.h"
#include "ui/pages/monitoring_pages/monitoring_page.h"
#include "ui/screens/monitoring_screen/monitoring_card_screen.h"
#include "ui/services/save_file_dialog.h"
#include "ui/support/widget_grab.h"

#include "support/fake_peer_server.h"
#include "support/workbook_reader.h"

#include <QCalendarWidget>
#include <QLabel>
#include <QPushButton>
#include <QDir>
#include <QTemporaryDir>

using test::awaitTask;
using Answer = FakePeerServer::Answer;

namespace {

// Seed for one stored order. The tests fill it by position, as in {created, price, sign, status,
// receiptSeq, orderNumber}, so a new field belongs at the end. Fields left off keep the defaults
// given here: a completed order without receipt number or order number.
struct FiscalOrderSeed {
    QString created;
    double price = 0;
    // Three states matter. No value is an order that was never fiscalised, a text is an ordinary
    // sign, and an empty text is a sign that is present but blank. The fiscal report counts the
    // blank one as fiscalised, while the statistics modal puts it among the orders without a sign.
    std::optional<QString> sign;
    QString status = QStringLiteral("completed");
    // Without a value the receipt column of the exported workbook stays blank.
    std::optional<qint64> receiptSeq;
    QString orderNumber;
};

// Three substitutes surround the real pages: orders and cancellations are written straight into
// the store, the fiscal module is the peer in `module`, and save dialogs are answered through
// `saveDialogs`. A test saves its settings and seeds its records before it opens a page, because
// the opening load already reads them.
class MonitoringFiscalTest : public MonitoringTest {
protected:
    void SetUp() override
    {
        StaffMoneyTest::SetUp();
        useTranslationsForScreenshots();
        // These limits are static and outlive the test, so TearDown puts the defaults back. The
        // third one is the receive limit, which the stalled-load test raises to a minute.
        FiscalMonitoring::setTimeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(2000),
                                       std::chrono::milliseconds(5000)});
    }
    // The order matters. The responder goes first so that no late request runs a test's lambda,
    // then held requests are let go so that nothing keeps waiting on the peer, then the dialog
    // handler, which points into this fixture, is dropped. The base fixture is taken down last.
    void TearDown() override
    {
        module.setResponder({});
        module.releaseStalled();
        saveDialogs.stop();
        FiscalMonitoring::setTimeouts({});
        StaffMoneyTest::TearDown();
    }

    // Saves a fresh settings model, so anything not set here falls back to its default. The drive
    // address is the loopback peer, which makes each module request of the page land in `module`.
    // Call it before the page is opened.
    void useModule(const QString& type, double vat = 12)
    {
        AppModel model;
        model.fiscalType = type;
        model.fiscalDriveUrl = module.baseUrl();
        model.vatValue = vat;
        saveSettings(model);
    }

    // The QPOS interface: `count` Z-reports, report i selling 100 × (i + 1)
    // tiyin (report 0: 12,345,678 tiyin, report 1 with one refund).
    void answerAsQpos(qint64 count)
    {
        // The count is captured by value because the responder outlives this call. Setting a
        // responder again replaces the former one, which is how a test changes the number of
        // reports midway.
        module.setResponder([count](const FakePeerServer::Request& r) -> std::optional<Answer> {
            const Json call = r.json();
            // A request without a method reads as an empty name, matches none of the branches and
            // ends at the nullopt below.
            const std::string method = call.value("method", "");
            if (method == "Api.GetZReportCount")
                return Answer::json(Json{{"result", {{"Count", count}}}});
            if (method == "Api.ZReportInfo") {
                // The number is echoed from the request, so the numbers a test sees are exactly
                // those the loader asked for.
                const qint64 n = call["params"]["Number"].get<qint64>();
                // The day is 1 + n % 9, which stays a single digit behind the literal zero: report
                // 8 is dated the 9th and report 9 the 1st again. Cash is 12,345,678 tiyin for
                // report 0, then 200 for report 1 and 300 for report 2, each with 500 on card.
                // Only report 1 carries refund figures.
                return Answer::json(Json{{"result",
                                          {{"TerminalID", "UZ170703100"},
                                           {"Number", n},
                                           {"OpenTime", "2025-03-0" + std::to_string(1 + n % 9) + " 08:00:00"},
                                           {"CloseTime", "2025-03-0" + std::to_string(1 + n % 9) + " 22:00:00"},
                                           {"TotalSaleCount", 10 + n},
                                           {"TotalSaleCash", n == 0 ? 12345678 : 100 * (n + 1)},
                                           {"TotalSaleCard", 500},
                                           {"TotalRefundCount", n == 1 ? 1 : 0},
                                           {"TotalRefundCash", n == 1 ? 250 : 0},
                                           {"TotalRefundCard", 0},
                                           {"TotalSaleVAT", 1322751},
                                           {"TotalRefundVAT", n == 1 ? 27 : 0}}}});
            }
            // The two pairs give different fill levels, 375 of 1000 receipts (37.5%) and 750 of
            // 1000 Z-reports (75.0%), so a page that swapped them would show it.
            if (method == "Api.GetInfo")
                return Answer::json(Json{{"result",
                                          {{"TerminalID", "UZ170703100"},
                                           {"AppletVersion", "0318"},
                                           {"CurrentTime", "2026-12-15 10:00:00"},
                                           {"CurrentReceiptSeq", "376"},
                                           {"ReceiptCount", 375},
                                           {"ReceiptMaxCount", 1000},
                                           {"ZReportCount", 750},
                                           {"ZReportMaxCount", 1000}}}});
            // For other methods this responder gives no answer of its own.
            return std::nullopt;
        });
    }

    // Counts over the requests the peer has recorded so far, not since the last call. Read it
    // before a further load adds to the same methods.
    int requestsOf(const std::string& method) const
    {
        int n = 0;
        for (const auto& r : module.requests())
            n += r.json().value("method", "") == method ? 1 : 0;
        return n;
    }

    // Writes the order straight into the collection, without the payment flow, so a test can pick
    // any date, sign and status. Created and updated get the same time.
    void putFiscalOrder(const FiscalOrderSeed& seed)
    {
        Order o;
        o.id = OrderDatabase::generateID();
        o.createdDate = seed.created;
        o.updatedDate = seed.created;
        o.status = seed.status;
        o.price = seed.price;
        o.fiscalSign = seed.sign;
        o.fiscalReceiptSeq = seed.receiptSeq;
        // The test is for the presence of a sign, not its text, so an order with a blank sign
        // still gets terminal "UZ1". The receipts workbook test expects that terminal in the row
        // with the blank sign.
        o.fiscalTerminalId = seed.sign ? std::optional<QString>(QStringLiteral("UZ1")) : std::nullopt;
        if (!seed.orderNumber.isEmpty())
            o.orderNumber = seed.orderNumber;
        o.place.id = QStringLiteral("t1");
        o.place.name = QStringLiteral("Table 1");
        Isar& isar = IsarDatabase::instance().isar();
        OrderIsar record = OrderToIsar::toIsar(o);
        // Set on the record after the conversion. Completed and refunded orders are closed, and
        // only "opened" leaves the order open.
        record.closed = seed.status != QLatin1String("opened");
        isar.writeTxn([&] { isar.collection<OrderIsar>().put(record); });
    }

    // The product text serves as both id and name, and so does the employee text, so grouping or
    // filtering by either gives the same result. All records share one order and one table, which
    // leaves product, amount, employee, reason and time as the things that differ.
    void putCancellation(const QString& product, double amount, const QString& employee, const QString& created,
                         std::optional<QString> reason = std::nullopt)
    {
        OrderCancellationIsar c;
        c.orderId = QStringLiteral("o1");
        c.placeId = QStringLiteral("t1");
        c.placeName = QStringLiteral("Stol 1");
        c.productId = product;
        c.productName = product;
        c.amount = amount;
        c.reason = reason;
        c.employeeId = employee;
        c.employeeName = employee;
        c.employeeRole = QStringLiteral("cashier");
        c.createdDate = created;
        Isar& isar = IsarDatabase::instance().isar();
        isar.writeTxn([&] { GetOrderCancellationIsarCollection::orderCancellationIsars(isar).put(c); });
    }

    // Builds the time from local calendar parts, as the reports cut their days and months, and
    // returns it as the text that stored records carry.
    static QString at(QDate d, int h, int m = 0)
    {
        return DateTime::local(d.year(), d.month(), d.day(), h, m).toIso8601();
    }

    // Returns the page only after its opening load has ended, so a caller can read figures at
    // once. A test that holds back an answer can't use it, since the load would not end; it has to
    // open the card itself.
    MonitoringFiscalPage* openFiscalPage()
    {
        MonitoringPage* dashboard = openDashboard();
        if (!dashboard)
            return nullptr;
        // A tap on card 7 opens the full report. Holding the same card opens the statistics modal
        // instead, which the statistics test relies on.
        tap(dashboard->card(7));
        MonitoringFiscalPage* page = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (page = navigator->findChild<MonitoringFiscalPage*>()) != nullptr; }));
        // The check for null is needed because a failed EXPECT above doesn't leave the function.
        // The longer limit allows for the module's answers, which are part of this load.
        EXPECT_TRUE(waitUntil([&] { return page && !page->isLoading(); }, 20000));
        return page;
    }

    // A missing label comes back as a marker text with its name, so the comparison fails with a
    // readable message instead of reading through a null pointer.
    QString labelText(const QString& name) const
    {
        auto* label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
    }

    // The value shown beside an information card's label.
    QString infoValue(const QString& label) const
    {
        // The first match in child order wins. The module tab uses the same label on more than one
        // card, so the caller gets the value of the card that was created first.
        for (QLabel* v : navigator->findChildren<QLabel*>(QStringLiteral("infoValue")))
            if (v->property("infoLabel").toString() == label)
                return v->text();
        return QStringLiteral("<missing %1>").arg(label);
    }

    // A picture of the window once the sheets have slid in (only when
    // pictures are taken).
    void shot(const QString& name)
    {
        // Ordinary runs leave here and don't spend the 800 of settling below.
        if (!qEnvironmentVariableIsSet("TILL_SCREENSHOT_DIR"))
            return;
        settleFor(800);
        grabWidgetToPng(navigator, name);
    }

    // Answers the next save dialog with `path`, keeping the proposed name.
    void saveTo(const QString& path)
    {
        // Emptied on each call, so the list holds only the names proposed since this save was set
        // up, and a test can compare it with a single entry.
        proposed.clear();
        // The path is copied into the handler, which runs later when a dialog asks. The handler
        // also writes to `proposed` through `this`, so it must not stay set after the fixture is
        // gone.
        saveDialogs.answerBy([this, path](const QString& name) -> std::optional<QString> {
            proposed << name;
            return path;
        });
    }

    // Its address goes into the settings through useModule, and it keeps the requests that
    // requestsOf counts.
    FakePeerServer module;
    // Names offered by the application to the save dialog, filled by the handler that saveTo
    // installs.
    QStringList proposed;
    // A folder per test, deleted with the fixture, so waiting for a file to exist can't be
    // satisfied by a file from another test.
    QTemporaryDir out;
};

} // namespace

// Follows the same Z-reports through three stages: the bare load, the page that sums them, and the
// workbook that lists them. The module tab and its edge values come last because they share the
// open page.
TEST_F(MonitoringFiscalTest, QposZReportsModuleMemoryAndTheirWorkbook)
{
    useModule(QStringLiteral("qpos"));
    // 150 reports on the module: the first 100 are asked for, one by one,
    // and the load keeps the module's count.
    answerAsQpos(150);
    // Calls the loader directly, without a page, so that the cap on the list can be told apart
    // from anything the page does.
    const FiscalMonitoring::ZReportLoad load = awaitTask(FiscalMonitoring::zReports(2025, 3));
    EXPECT_EQ(load.count, 150);
    ASSERT_TRUE(load.reports.has_value());
    // Numbering starts at 0, so a hundred reports end at number 99, while the count above stays
    // 150.
    EXPECT_EQ(load.reports->size(), 100);
    EXPECT_EQ(load.reports->last().number, QStringLiteral("99"));
    // Checked before the page is opened, because the page's own load sends the same method and
    // would raise the number.
    EXPECT_EQ(requestsOf("Api.ZReportInfo"), 100);

    // On the page: the summary shows the module's count, not the list's.
    answerAsQpos(3);
    // The responder with three reports has to be in place by now, since opening the page starts
    // the load.
    MonitoringFiscalPage* page = openFiscalPage();
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(page->zReports().size(), 3);
    EXPECT_EQ(labelText(QStringLiteral("summary_zReportCount")), QStringLiteral("3"));
    // Only report 1 has a refund, so the sum over the three is 0 + 1 + 0.
    EXPECT_EQ(labelText(QStringLiteral("summary_refundCount")), QStringLiteral("1"));
    // Sale cash and card of the three reports, whole tiyin shown in sums.
    EXPECT_EQ(labelText(QStringLiteral("summary_saleSumm")), QStringLiteral("123 477 UZS"));
    // A hundred tiyin make one sum and the result is rounded: 12,345,678 tiyin is 123,456.78 and
    // shows as 123 457. The sale total checked above is 12,346,178 of cash plus 1,500 of card, so
    // 12,347,678 tiyin or 123,476.78, shown as 123 477.
    EXPECT_EQ(MonitoringFiscalPage::formatTiyin(12345678), QStringLiteral("123 457 UZS"));
    shot(QStringLiteral("fiscal_zreports"));

    // The Z-report workbook keeps the sums in whole tiyin.
    const QString zPath = out.filePath(QStringLiteral("z.xlsx"));
    // The answer must be set before the tap, because the dialog asks for its path as a result of
    // it.
    saveTo(zPath);
    tap(find(QStringLiteral("exportButton")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(zPath); }));
    EXPECT_EQ(proposed, QStringList{QStringLiteral("z_reports.xlsx")});
    const test::WorkbookRead zBook = test::readWorkbookWithPython(zPath);
    ASSERT_TRUE(zBook.error.isEmpty()) << zBook.error.toStdString();
    EXPECT_EQ(zBook.sheetNames, QStringList{QStringLiteral("Sheet1")});
    const QList<QStringList> zRows = zBook.sheet(QStringLiteral("Sheet1"));
    // One header row and one row for each of the three reports.
    ASSERT_EQ(zRows.size(), 4);
    EXPECT_EQ(zRows[0], (QStringList{"Raqam", "Ochilgan vaqt", "Yopilgan vaqt", "Sotuv soni", "Sotuv (naqd)",
                                     "Sotuv (karta)", "Qaytarish soni", "Qaytarish (naqd)", "Qaytarish (karta)",
                                     "QQS (sotuv)", "QQS (qaytarish)"}));
    // The cash cell is 12345678, unrounded and undivided, unlike the summary on the page.
    EXPECT_EQ(zRows[1], (QStringList{"0", "2025-03-01 08:00:00", "2025-03-01 22:00:00", "10", "12345678", "500", "0",
                                     "0", "0", "1322751", "0"}));
    // Columns 6 to 10 run from the refund count to the refund VAT, the part in which report 1
    // differs from report 0.
    EXPECT_EQ(zRows[2].mid(6, 5), (QStringList{"1", "250", "0", "1322751", "27"}));

    // The module tab: occupancy and the memory bars.
    tap(find(QStringLiteral("tabFiscalModule")));
    // Choosing the tab starts its own load, so the figures can be read only after it ends.
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_EQ(page->selectedTab(), MonitoringFiscalPage::fiscalModuleTab);
    EXPECT_EQ(infoValue(appText("busyTable")), QStringLiteral("37.5%")); // the receipts card comes first
    QStringList memory;
    for (QLabel* l : navigator->findChildren<QLabel*>(QStringLiteral("memoryText")))
        memory << l->text();
    // Receipts come before Z-reports, and the bars below are in the same order, so bars[1] is the
    // one at 75%.
    EXPECT_EQ(memory, (QStringList{"375 / 1000 (37.5%)", "750 / 1000 (75.0%)"}));
    const QList<QWidget*> bars = navigator->findChildren<QWidget*>(QStringLiteral("memoryBar"));
    ASSERT_EQ(bars.size(), 2);
    // 75% lies in the middle band. The table of edges at the end of this test shows where that
    // band starts and stops.
    EXPECT_EQ(bars[1]->property("barColor").value<QColor>(), QColor(0xFF, 0x98, 0x00));
    shot(QStringLiteral("fiscal_module"));

    // Export does nothing on the module tab.
    proposed.clear();
    // The handler from saveTo is still set, so a dialog opened here would add its name to
    // `proposed` and make the check below fail.
    tap(find(QStringLiteral("exportButton")));
    // There is no event to wait for when nothing should happen, so the test gives a wrong dialog a
    // moment to appear.
    settleFor(50);
    EXPECT_TRUE(proposed.isEmpty());

    // Occupancy and bar colours at their edges.
    EXPECT_EQ(MonitoringFiscalPage::occupancy(0, 0), QStringLiteral("0%"));
    // A share has one decimal even when it is round. A maximum of zero, tried just before, gives a
    // plain "0%" instead of a division.
    EXPECT_EQ(MonitoringFiscalPage::occupancy(750, 1000), QStringLiteral("75.0%"));
    const QColor green = AppColors::primary(), orange(0xFF, 0x98, 0x00), red(0xF4, 0x43, 0x36);
    // The cases pin both limits from each side: 700 of 1000 is still green and 900 still orange,
    // while 910 is red. A count above the maximum, 1200 of 1000, stays red, and an empty module
    // with 0 of 0 counts as green.
    const struct {
        qint64 count, maximum;
        QColor colour;
    } cases[] = {{900, 1000, orange}, {700, 1000, green}, {910, 1000, red}, {1200, 1000, red}, {0, 0, green}};
    for (const auto& c : cases)
        EXPECT_EQ(MonitoringFiscalPage::memoryColor(MonitoringFiscalPage::memoryRatio(c.count, c.maximum)), c.colour)
            << c.count << " of " << c.maximum;
}

// A sale receipt the module may have registered, left without an answer
// after its bill was cleared: the module tab names it by the order's id and
// sum, whether or not the module answers, and a request still in flight or
// one the module answered is not listed.
TEST_F(MonitoringFiscalTest, TheModuleTabListsAReceiptTheModuleMayHaveRegistered)
{
    useModule(QStringLiteral("qpos"));
    // With no Z-reports the opening load is short, while Api.GetInfo is still answered for the
    // module tab.
    answerAsQpos(0);
    // Works on the same store as the page, so what is recorded here is what the page finds.
    FiscalRequestDatabase requests(IsarDatabase::instance().isar());
    // Records a sale request and hands back what record() returns, which markUnknown needs to name
    // that request. Without a further call the request stays in its first state, that of one still
    // awaited.
    const auto leave = [&](const QString& orderId, double amount) {
        FiscalRequestIsar r;
        r.orderId = orderId;
        r.kind = FiscalRequestKind::sale;
        r.amount = amount;
        r.module = QStringLiteral("qpos");
        return requests.record(r);
    };
    requests.markUnknown(leave(QStringLiteral("counter-7"), 2019));
    leave(QStringLiteral("counter-8"), 5000); // still awaited

    MonitoringFiscalPage* page = openFiscalPage();
    ASSERT_NE(page, nullptr);
    tap(find(QStringLiteral("tabFiscalModule")));
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    // Stops here if the block is missing, since its visibility is read through the same lookup
    // further down.
    ASSERT_NE(find(QStringLiteral("receiptsAwaitingAnswer")), nullptr);
    QStringList lines;
    for (QLabel* l : navigator->findChildren<QLabel*>(QStringLiteral("receiptAwaitingAnswer")))
        lines << l->text();
    // One line for two recorded requests: "counter-8" was never marked as unknown and must not
    // appear. On failure the message prints the lines that were found.
    ASSERT_EQ(lines.size(), 1) << lines.join(QStringLiteral(" | ")).toStdString();
    // The start of the line is compared up to the formatted sum, so the id and the amount are both
    // checked along with their order.
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("#counter-7 (") + DoubleFormatter::priceUZS(2019)))
        << lines[0].toStdString();
    // The wording is taken from the payment controller, so the two places can't drift apart
    // unnoticed.
    EXPECT_TRUE(lines[0].contains(PaymentController::mayHaveRegisteredText())) << lines[0].toStdString();
    EXPECT_TRUE(find(QStringLiteral("receiptsAwaitingAnswer"))->isVisible());
    shot(QStringLiteral("fiscal_awaiting_answer"));
}

TEST_F(MonitoringFiscalTest, RahmatDayReportsAndTheMonthsReceipts)
{
    // For this module type the day reports are built from the stored orders, which is why they
    // appear even though the peer answers with errors.
    useModule(QStringLiteral("rahmat"), 12);
    // No responder is set in this test, so this error with status 500 is the answer to whatever
    // the page asks.
    module.setDefaultAnswer(Answer::json(Json{{"success", false}, {"error", "no contragent"}}, 500));
    const QDate march5(2025, 3, 5), march9(2025, 3, 9);
    // The price includes the VAT: at 12% the tax part of 11,200 is 11,200 × 12 / 112 = 1,200.
    putFiscalOrder({at(march5, 10), 11200, QStringLiteral("FS-1"), QStringLiteral("completed"), 41, QStringLiteral("7")});
    // The same price and day as the sale above, so the refund figures must equal the sale figures,
    // and mixing the two up would show as doubled or missing amounts.
    putFiscalOrder({at(march5, 12), 11200, QStringLiteral("FS-2"), QStringLiteral("refunded"), 42, QStringLiteral("8")});
    // Has a blank sign and neither receipt number nor order number. It counts as fiscalised and
    // gives the workbook row with blank cells.
    putFiscalOrder({at(march9, 9), 5000, QString(), QStringLiteral("completed"), std::nullopt, QString()});
    putFiscalOrder({at(march9, 11), 9999, std::nullopt});                            // not fiscalised
    putFiscalOrder({QStringLiteral("2025-04-01T00:00:00.000"), 777, QStringLiteral("FS-4")}); // April's

    MonitoringFiscalPage* page = openFiscalPage();
    ASSERT_NE(page, nullptr);
    // The argument is a position, counted from last year as the first entry. When the current year
    // is 2026, that makes 2025 position 0.
    choosePopup(QStringLiteral("yearMenu"), 2025 - (QDate::currentDate().year() - 1));
    // Positions start at 0, so 2 is March.
    choosePopup(QStringLiteral("monthMenu"), 2);
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    // Confirms that both menu picks arrived before the figures are compared, as the seeds lie in
    // this month.
    ASSERT_EQ(page->year(), 2025);
    ASSERT_EQ(page->month(), 3);

    // One report per day with fiscalised orders, numbered from 0; the
    // refunded order goes to the refund figures of its day.
    ASSERT_EQ(page->zReports().size(), 2);
    // Copied out of the list, so later loads of the page can't change it under the checks.
    const QposZReportInfo first = page->zReports()[0];
    EXPECT_EQ(first.number, QStringLiteral("0"));
    EXPECT_EQ(first.openTime, QStringLiteral("2025-03-05T00:00:00.000"));
    // The closing time is the last whole second of the day, not the next midnight.
    EXPECT_EQ(first.closeTime, QStringLiteral("2025-03-05T23:59:59.000"));
    // Amounts are in tiyin: 11,200 becomes 1,120,000 and its VAT of 1,200 becomes 120,000. The
    // seeds name no payment type, and the whole price is expected under cash.
    EXPECT_EQ((std::vector<qint64>{first.totalSaleCount, first.totalSaleCash, first.totalSaleVAT, first.totalRefundCount,
                                   first.totalRefundCash, first.totalRefundVAT}),
              (std::vector<qint64>{1, 1120000, 120000, 1, 1120000, 120000}));
    EXPECT_EQ(page->zReports()[1].number, QStringLiteral("1"));
    // Only the order with the blank sign makes up 9 March: 5,000 is 500,000 tiyin. The order of
    // 9,999 without a sign adds nothing.
    EXPECT_EQ(page->zReports()[1].totalSaleCash, 500000);
    EXPECT_EQ(page->zReportCount(), 2);

    // The module did not answer: its tab says so.
    tap(find(QStringLiteral("tabFiscalModule")));
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    // An error from the module leaves the information without a value rather than with zeros, and
    // the page shows its missing text for that.
    EXPECT_FALSE(page->moduleInfo().has_value());
    EXPECT_TRUE(find(QStringLiteral("fiscalModuleMissingText")) != nullptr);

    // Receipts: the fiscalised orders of March only (April's first moment
    // belongs to April), newest first, the empty sign included.
    tap(find(QStringLiteral("tabFiscalReceipts")));
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    ASSERT_EQ(page->receipts().size(), 3);
    // The order of 9 March at 11:00 is newer but has no sign, so the one from 9:00 leads the list.
    EXPECT_EQ(page->receipts()[0].createdDate, at(march9, 9));
    EXPECT_EQ(labelText(QStringLiteral("summary_fiscalReceipts")), QStringLiteral("3"));
    // 11,200 + 11,200 + 5,000. The refunded receipt is added like the others, not taken off.
    EXPECT_EQ(labelText(QStringLiteral("summary_totalSumm")), DoubleFormatter::priceUZS(27400));
    shot(QStringLiteral("fiscal_receipts"));

    // A cancelled dialog writes nothing.
    bool asked = false;
    // Returning no path stands for the user closing the dialog. The flag shows that the dialog was
    // really asked, so the empty folder below isn't just a tap that missed.
    saveDialogs.answerBy([&](const QString&) -> std::optional<QString> {
        asked = true;
        return std::nullopt;
    });
    tap(find(QStringLiteral("exportButton")));
    ASSERT_TRUE(waitUntil([&] { return asked; }));
    settleFor(30);
    // The whole folder is checked, so a file written under another name would be noticed too.
    EXPECT_TRUE(QDir(out.path()).entryList(QDir::Files).isEmpty());

    const QString path = out.filePath(QStringLiteral("receipts.xlsx"));
    saveTo(path);
    tap(find(QStringLiteral("exportButton")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
    EXPECT_EQ(proposed, QStringList{QStringLiteral("fiscal_receipts.xlsx")});
    const test::WorkbookRead book = test::readWorkbookWithPython(path);
    ASSERT_TRUE(book.error.isEmpty()) << book.error.toStdString();
    const QList<QStringList> rows = book.sheet(QStringLiteral("Sheet1"));
    ASSERT_EQ(rows.size(), 4);
    EXPECT_EQ(rows[0], (QStringList{"Sana", "Buyurtma raqami", "Chek raqami", "Summa", "Fiskal belgi", "Terminal ID"}));
    // Blank cells stand for the missing order number, receipt number and sign, while the terminal
    // is filled. The sum is in whole currency units here, unlike in the Z-report workbook.
    EXPECT_EQ(rows[1], (QStringList{"09.03.2025 09:00", "", "", "5000", "", "UZ1"}));
    // Newest first puts the earliest receipt last. The refunded one from 12:00 of the same day is
    // rows[2].
    EXPECT_EQ(rows[3], (QStringList{"05.03.2025 10:00", "7", "41", "11200", "FS-1", "UZ1"}));

    // A month without fiscalised orders.
    choosePopup(QStringLiteral("monthMenu"), 1);
    // Position 1 is February, and the year stays 2025.
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    EXPECT_TRUE(page->receipts().isEmpty());
    EXPECT_TRUE(find(QStringLiteral("receiptsEmpty"))->isVisible());
    // The Z-reports are refreshed by the change of month as well, although the receipts tab is the
    // one in front.
    EXPECT_TRUE(page->zReports().isEmpty());
    EXPECT_EQ(page->zReportCount(), 0);
}

TEST_F(MonitoringFiscalTest, AnOlderZReportLoadThatEndsLastIsDropped)
{
    // Uses the interface whose load starts with a count request, since that is the answer held
    // back here.
    useModule(QStringLiteral("qpos"));
    // The held answer must outlive the second load however busy the machine
    // is: a receive limit far beyond what the test waits.
    FiscalMonitoring::setTimeouts({std::chrono::milliseconds(2000), std::chrono::milliseconds(2000),
                                   std::chrono::milliseconds(60000)});
    // Captured by reference below, so the responder can tell the opening's count request from the
    // later ones.
    bool stallFirst = true;
    // The opening's count request is held back.
    module.setResponder([&](const FakePeerServer::Request& r) -> std::optional<Answer> {
        const Json call = r.json();
        if (call.value("method", "") == "Api.GetZReportCount" && stallFirst) {
            // Cleared before the stall is returned, so the next count request, the one of the new
            // month, is answered at once with 2.
            stallFirst = false;
            return Answer::stall();
        }
        if (call.value("method", "") == "Api.GetZReportCount")
            return Answer::json(Json{{"result", {{"Count", 2}}}});
        // Sends only the number and the sale count. The other fields are left out, and the load
        // must still deliver both reports.
        if (call.value("method", "") == "Api.ZReportInfo")
            return Answer::json(Json{{"result", {{"Number", call["params"]["Number"]}, {"TotalSaleCount", 1}}}});
        return std::nullopt;
    });
    // Opened step by step because openFiscalPage waits for loading to end, and here it can't end
    // until the answer is released.
    MonitoringPage* dashboard = openDashboard();
    ASSERT_NE(dashboard, nullptr);
    tap(dashboard->card(7));
    MonitoringFiscalPage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = navigator->findChild<MonitoringFiscalPage*>()) != nullptr; }));
    // Makes sure the first load is really waiting at the peer. Changing the month earlier could
    // let the second load take the stall.
    ASSERT_TRUE(waitUntil([&] { return module.stalledCount() == 1; }));

    // A new month loads again and finishes first.
    choosePopup(QStringLiteral("monthMenu"), page->month() == 1 ? 1 : 0);
    // The month just chosen always differs from the one shown: February if the page stood on
    // January, otherwise January. Two reports on the page prove that this second load has been
    // applied.
    ASSERT_TRUE(waitUntil([&] { return page->zReports().size() == 2; }, 20000));
    // The page counts as loading until the older load has ended too, and the wait after the
    // release depends on that.
    EXPECT_TRUE(page->isLoading()); // the held load still runs

    // The held answer arrives last, with another count: it is dropped.
    module.releaseStalled(Answer::json(Json{{"result", {{"Count", 3}}}}));
    // Once this holds, the older load has come to its end as well, so the figures checked next
    // have been through the moment where they could be overwritten.
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }, 20000));
    settleFor(50);
    // The released answer said 3, so a 3 here would mean that the older load had replaced the
    // newer one.
    EXPECT_EQ(page->zReportCount(), 2);
    EXPECT_EQ(page->zReports().size(), 2);
}

// The figures come from stored orders and the VAT rate, so no module is configured. The orders
// around the ends of each period are placed to show which day they fall into.
TEST_F(MonitoringFiscalTest, FiscalStatisticsOfTodayADayAndARangeWithTheirWorkbook)
{
    AppModel settings;
    settings.vatValue = 12;
    saveSettings(settings);
    const QDate today = QDate::currentDate();
    // Together with the 5,600 below this makes 16,800 with a sign. The VAT contained in it is
    // 16,800 × 12 / 112 = 1,800.
    putFiscalOrder({at(today, 9), 11200, QStringLiteral("FS-1")});
    putFiscalOrder({at(today, 10), 5600, QStringLiteral("FS-2"), QStringLiteral("refunded")});
    putFiscalOrder({at(today, 11), 3000, QString(), QStringLiteral("opened")}); // an empty sign: without
    putFiscalOrder({at(today, 12), 2000, std::nullopt});
    const QDate march1(2025, 3, 1), march5(2025, 3, 5), march15(2025, 3, 15);
    putFiscalOrder({at(march5, 10), 11200, QStringLiteral("FS-3")});
    // The last minute of the range's last day, which must count, next to an order at the following
    // midnight, which must not.
    putFiscalOrder({at(march15, 23, 59), 1120, QStringLiteral("FS-4")});
    putFiscalOrder({QStringLiteral("2025-03-16T00:00:00.000"), 50000, QStringLiteral("FS-5")});

    MonitoringPage* dashboard = openDashboard();
    ASSERT_NE(dashboard, nullptr);
    FiscalStatsModal* modal = nullptr;
    // A long press on the card, as opposed to the tap that opens the report. The check after it
    // confirms that the press didn't open the report as well.
    ASSERT_TRUE(holdUntil(dashboard->card(7), [&] { return (modal = navigator->findChild<FiscalStatsModal*>()) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return !modal->isLoading(); }));
    EXPECT_EQ(navigator->findChild<MonitoringFiscalPage*>(), nullptr);

    // Today: every status counts, each order in its group by its sign.
    EXPECT_EQ(labelText(QStringLiteral("dateLabel")), appText("today"));
    EXPECT_EQ(labelText(QStringLiteral("fiscalCardCount")), QStringLiteral("2 ") + appText("ta"));
    EXPECT_EQ(labelText(QStringLiteral("fiscalCardSum")), DoubleFormatter::priceUZS(16800));
    // The opened order with the blank sign and the one without a sign. Here a blank sign means no
    // fiscal receipt, unlike in the report's list.
    EXPECT_EQ(labelText(QStringLiteral("nonFiscalCardCount")), QStringLiteral("2 ") + appText("ta"));
    EXPECT_DOUBLE_EQ(modal->figures().totalVat, 1800);
    shot(QStringLiteral("fiscal_stats"));

    // One day.
    tap(find(QStringLiteral("dateButton")));
    ASSERT_TRUE(waitUntil([&] { return find<QCalendarWidget>(QStringLiteral("datePickerCalendar")); }));
    find<QCalendarWidget>(QStringLiteral("datePickerCalendar"))->setSelectedDate(march5);
    tap(find(QStringLiteral("pickerOkButton")));
    // Both conditions are needed: right after the OK button the old figures may still stand with
    // no load running, so the new label shows that the choice has arrived. The label has no
    // leading zero on the day but keeps it on the month.
    ASSERT_TRUE(waitUntil([&] { return modal->dateLabel() == QStringLiteral("5.03.2025") && !modal->isLoading(); }));
    EXPECT_EQ(modal->figures().fiscalCount, 1);
    EXPECT_DOUBLE_EQ(modal->figures().totalVat, 1200);

    const QString dayPath = out.filePath(QStringLiteral("day.xlsx"));
    saveTo(dayPath);
    tap(find(QStringLiteral("exportButton")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(dayPath); }));
    // The label of the chosen day becomes part of the proposed file name.
    EXPECT_EQ(proposed, QStringList{QStringLiteral("fiscal_stats_5.03.2025.xlsx")});

    // A range names both ends, in the label and in the workbook; its last
    // day is covered whole and the next midnight is not.
    tap(find(QStringLiteral("rangeButton")));
    // The range button asks twice, first for the start and then for the end, each time with the
    // same kind of picker.
    for (const QDate d : {march1, march15}) {
        // Looks the calendar up anew in each round and requires it to be visible, since the picker
        // of the first date is a different widget from that of the second.
        ASSERT_TRUE(waitUntil([&] {
            auto* c = find<QCalendarWidget>(QStringLiteral("datePickerCalendar"));
            return c && c->isVisible();
        }));
        find<QCalendarWidget>(QStringLiteral("datePickerCalendar"))->setSelectedDate(d);
        tap(find(QStringLiteral("pickerOkButton")));
        // Gives the first picker time to close before the next round searches for a calendar.
        settleFor(30);
    }
    ASSERT_TRUE(waitUntil([&] { return modal->dateLabel() == QStringLiteral("1.03.2025 — 15.03.2025") && !modal->isLoading(); }));
    EXPECT_EQ(modal->figures().fiscalCount, 2);
    // 11,200 of 5 March and 1,120 of 15 March. The 50,000 from midnight of the 16th would stand
    // out at once.
    EXPECT_DOUBLE_EQ(modal->figures().fiscalSum, 12320);
    EXPECT_EQ(find<QPushButton>(QStringLiteral("rangeButton"))->property("selected").toBool(), true);
    const QString rangePath = out.filePath(QStringLiteral("range.xlsx"));
    saveTo(rangePath);
    tap(find(QStringLiteral("exportButton")));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(rangePath); }));
    const test::WorkbookRead book = test::readWorkbookWithPython(rangePath);
    ASSERT_TRUE(book.error.isEmpty()) << book.error.toStdString();
    // Compares the whole sheet, so an extra or missing row fails too. The VAT is 12,320 × 12 / 112
    // = 1,320.
    EXPECT_EQ(book.sheet(QStringLiteral("Sheet1")),
              (QList<QStringList>{{"Ko'rsatkich", "Qiymat"},
                                  {"Sana", "1.03.2025 — 15.03.2025"},
                                  {"Fiskal buyurtmalar soni", "2"},
                                  {"Fiskal buyurtmalar summasi", "12320"},
                                  {"Fiskal bo'lmagan buyurtmalar soni", "0"},
                                  {"Fiskal bo'lmagan buyurtmalar summasi", "0"},
                                  {"Jami QQS", "1320"}}));

    // Back to today, now with no VAT rate.
    settings.vatValue = 0;
    // Saved while the modal is open. The next load has to read the rate afresh, because the first
    // figures of today were worked out at 12%.
    saveSettings(settings);
    tap(find(QStringLiteral("todayButton")));
    ASSERT_TRUE(waitUntil([&] { return modal->dateLabel() == appText("today") && !modal->isLoading(); }));
    EXPECT_EQ(modal->figures().fiscalCount, 2);
    // With a rate of 0 the VAT is 0, while the count of fiscalised orders stays at 2.
    EXPECT_DOUBLE_EQ(modal->figures().totalVat, 0);
    EXPECT_TRUE(find<QPushButton>(QStringLiteral("todayButton"))->property("selected").toBool());
}

// Twelve records fall on today: three of "Choy", eight from the loop and one system line. They
// cover seven products, two more than the top block shows.
TEST_F(MonitoringFiscalTest, CancellationsTopFiveFiltersAndSystemLines)
{
    const QDate today = QDate::currentDate();
    putCancellation(QStringLiteral("Choy"), 1, QStringLiteral("Ali"), at(today, 9));
    putCancellation(QStringLiteral("Choy"), 1, QStringLiteral("Vali"), at(today, 10));
    putCancellation(QStringLiteral("Choy"), 2, QStringLiteral("Ali"), at(today, 11));
    const char* const others[] = {"Non", "Osh", "Somsa", "Lag'mon", "Manti", "Kabob"};
    // The first two products get two records and the other four get one, eight in all. The hour is
    // 12 plus the product's position and the minute tells the second record from the first, so no
    // two times are the same.
    for (int i = 0; i < 6; ++i)
        for (int n = 0; n <= (i < 2 ? 1 : 0); ++n)
            putCancellation(QString::fromUtf8(others[i]), 1, QStringLiteral("Vali"), at(today, 12 + i, n));
    // A reason starting with "[SYS]" marks a record written by the system. At 20:00 it is the
    // newest, and it brings "Somsa" to two records.
    putCancellation(QStringLiteral("Somsa"), 1, QStringLiteral("Vali"), at(today, 20),
                    QStringLiteral("[SYS] conflicting update"));
    // Lies outside the page's opening period. If it were counted, "Choy" would show 9 instead of
    // 4.
    putCancellation(QStringLiteral("Choy"), 5, QStringLiteral("Ali"), at(today.addDays(-1), 12)); // yesterday

    MonitoringPage* dashboard = openDashboard();
    ASSERT_NE(dashboard, nullptr);
    tap(dashboard->card(9));
    MonitoringCancellationsPage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = navigator->findChild<MonitoringCancellationsPage*>()) && !page->isLoading(); }));
    EXPECT_EQ(page->records().size(), 12);
    EXPECT_EQ(labelText(QStringLiteral("recordCount")), QStringLiteral("12 ") + appText("ta"));
    EXPECT_EQ(find<FilterChip>(QStringLiteral("dateChip"))->label(), today.toString(QStringLiteral("dd.MM.yyyy")));
    // Shows two things at once: the list runs from newest to oldest, and the reason's prefix is
    // recognised.
    EXPECT_TRUE(page->records().first().isSystem());

    // The five most cancelled, "Choy" first with its summed amount.
    QStringList chips;
    for (QLabel* l : navigator->findChildren<QLabel*>(QStringLiteral("topChipLabel")))
        chips << l->text();
    ASSERT_EQ(chips.size(), 5);
    // The number in brackets is the summed amount, 1 + 1 + 2 = 4. The separate count label next to
    // it shows the number of records, 3.
    EXPECT_EQ(chips[0], QStringLiteral("Choy (4)"));
    // "Non", "Osh" and "Somsa" tie with two records and an amount of 2 each. "Somsa", which has
    // the newest record, is expected ahead of the others.
    EXPECT_EQ(chips[1], QStringLiteral("Somsa (2)"));
    EXPECT_EQ(navigator->findChildren<QLabel*>(QStringLiteral("topChipCount")).first()->text(), QStringLiteral("3"));
    EXPECT_FALSE(find(QStringLiteral("resetChip"))->isVisible());
    shot(QStringLiteral("cancellations"));

    // The product filter narrows the count, the top block and the list.
    tap(find(QStringLiteral("productChip")));
    ASSERT_TRUE(waitUntil([&] { return find(QStringLiteral("filterDialog")) != nullptr; }));
    SimpleButton* choy = nullptr;
    // Finds the entry by its property rather than by the text drawn on it.
    for (auto* b : find(QStringLiteral("filterDialog"))->findChildren<SimpleButton*>())
        if (b->property("itemText").toString() == QStringLiteral("Choy"))
            choy = b;
    tap(choy);
    ASSERT_TRUE(waitUntil([&] { return page->productFilter() == QStringLiteral("Choy") && !page->isLoading(); }));
    // Lets the page redraw, so that the chips counted next belong to the filtered list.
    settleFor(30);
    EXPECT_EQ(page->records().size(), 3);
    EXPECT_EQ(navigator->findChildren<QLabel*>(QStringLiteral("topChipLabel")).size(), 1);
    EXPECT_TRUE(find(QStringLiteral("resetChip"))->isVisible());
    EXPECT_TRUE(find<FilterChip>(QStringLiteral("productChip"))->isSelected());

    tap(find(QStringLiteral("resetChip")));
    ASSERT_TRUE(waitUntil([&] { return !page->productFilter() && !page->isLoading(); }));
    EXPECT_EQ(page->records().size(), 12);
    // Reset clears the product filter and leaves the period on today.
    EXPECT_EQ(page->startDay(), today);

    // A day without cancellations: no top block, the empty view.
    page->setRange(today.addDays(-3), today.addDays(-2));
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    settleFor(30);
    // The range ends two days ago, so it also misses the record seeded for yesterday.
    EXPECT_TRUE(page->records().isEmpty());
    EXPECT_FALSE(find(QStringLiteral("topCancelled"))->isVisible());
    // A range is shown as two short dates without the year, while a single day has the full date.
    EXPECT_EQ(find<FilterChip>(QStringLiteral("dateChip"))->label(),
              today.addDays(-3).toString(QStringLiteral("dd.MM")) + QStringLiteral(" - ")
                  + today.addDays(-2).toString(QStringLiteral("dd.MM")));
}
