// The shift page over a fake Rahmat module on loopback: the day's figures and
// the open rule, the shift number, the report read back from its PDF, and
// the print that falls back to the dialog.

#include "ui/pages/shell_fixture.h"

#include "core/config/app_text.h"
#include "core/config/font_utils.h"
#include "core/utils/employee_roles.h"
#include "ui/pages/main_page.h"
#include "ui/pages/shift_page/shift_page.h"
#include "ui/pages/shift_page/shift_report.h"
#include "ui/pages/shift_page/shift_summary.h"
#include "ui/services/print_dialog_service.h"
#include "ui/support/widget_grab.h"
#include "ui/widgets/simple_button.h"

#include "support/fake_peer_server.h"
#include "support/fake_print_service.h"
#include "support/pdf_reader.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QUrlQuery>

using test::awaitTask;
using Answer = FakePeerServer::Answer;

namespace {

// One entry of the module's receipt list.
Json shiftReceiptJson(qint64 type, const DateTime& at, qint64 cash = 0, qint64 card = 0, qint64 vat = 0,
                      const QString& seq = {})
{
    // The time is written as local text without an offset, down to the second, so a DateTime
    // passed in loses its milliseconds.
    const Json inner{{"Time", at.toLocal().toQDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))},
                     {"ReceivedCash", cash},
                     {"ReceivedCard", card},
                     {"Items", Json::array({Json{{"Name", "Choy"}, {"Amount", 1000}, {"VAT", vat}}})}};
    // The inner receipt travels as a JSON string inside the entry, not as a nested object, so the
    // reader has to parse twice.
    Json entry{{"ModuleOperationType", type}, {"Receipt", json::dumpString(inner)}};
    // An empty number leaves the key out altogether, which is how the tests make a receipt without
    // a sequence number.
    if (!seq.isEmpty())
        entry["ReceiptSeq"] = seq;
    return entry;
}

// Builds the item through fromJson, so the tests of the figures use the same JSON shape that the
// fake module serves to the page.
RahmatReceiptListItem shiftReceipt(qint64 type, const DateTime& at, qint64 cash = 0, qint64 card = 0, qint64 vat = 0,
                                   const QString& seq = {})
{
    return RahmatReceiptListItem::fromJson(shiftReceiptJson(type, at, cash, card, vat, seq));
}

DateTime shiftAt(int y, int m, int d, int hh = 0, int mm = 0)
{
    return DateTime::local(y, m, d, hh, mm);
}

// The print dialog on screen, if one is.
QWidget* shownPrintDialog()
{
    // The dialog is its own top-level window, so it is looked for among the application's windows
    // and not under the navigator.
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("printDialog") && top->isVisible())
            return top;
    return nullptr;
}

class ShiftPageTest : public ShellTest {
protected:
    void SetUp() override
    {
        // The base fixture must run first: saveSettings below needs the open stores and the state
        // container it sets up.
        ShellTest::SetUp();
        // The module answers its stored list in pages, as asked.
        module.setResponder([this](const FakePeerServer::Request& r) -> std::optional<Answer> {
            // The responder serves just the receipt list. Answers to other requests are queued by
            // the test that needs them, as the closing test does.
            if (r.method != "GET" || r.path != QStringLiteral("/api/v1/receipts"))
                return std::nullopt;
            const int start = r.query.queryItemValue(QStringLiteral("start")).toInt();
            const int limit = r.query.queryItemValue(QStringLiteral("limit")).toInt();
            Json page = Json::array();
            // The end is clamped to the list: with 503 stored, start 500 gives at most three
            // entries, and a start past the end gives an empty array. The list is read at request
            // time, so a test can fill it after SetUp.
            for (int i = start; i < std::min<int>(start + limit, int(stored.size())); ++i)
                page.push_back(stored[i]);
            return Answer::json(Json{{"items", page}});
        });
        AppModel model;
        model.fiscalDriveUrl = module.baseUrl();
        saveSettings(model);
    }

    // Opens the page and waits for its load to end and its content to show. Fill the stored list
    // and save the settings before calling it. The checks are EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    ShiftPage* openPage()
    {
        auto* page = new ShiftPage;
        AppRouter::open(navigator, page);
        EXPECT_TRUE(waitUntil([&] { return !page->isLoading(); }));
        EXPECT_TRUE(waitUntilShown());
        return page;
    }
    // The page's rebuilt content is on screen (a layout shows a new child
    // on the next turn of the loop): what a person waits for before a tap.
    bool waitUntilShown()
    {
        return waitUntil([&] {
            QWidget* title = find(QStringLiteral("shiftStatusTitle"));
            return title && title->isVisible();
        });
    }
    QString text(const QString& name) const
    {
        // The placeholder tells a missing label from one whose text is empty.
        auto* l = find<QLabel>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }
    // Reads the button's own enabledAction property, not QWidget's enabled state. A missing button
    // also gives false, so a test that expects false should check separately that the button
    // exists.
    bool actionEnabled(const QString& name) const
    {
        QWidget* w = find(name);
        return w && w->property("enabledAction").toBool();
    }

    FakePeerServer module;
    QList<Json> stored;
};

} // namespace

TEST(ShiftFigures, OpenRuleCountsAndTexts)
{
    // The current time is fixed and passed in, so the difference between today and a past day does
    // not depend on when the test runs.
    const DateTime now = shiftAt(2026, 3, 9, 18, 0);
    const DateTime today = shiftAt(2026, 3, 9);
    const DateTime past = shiftAt(2026, 3, 5);
    struct Case {
        const char* name;
        QList<RahmatReceiptListItem> receipts;
        DateTime day;
        std::optional<DateTime> closedAt;
        bool open;
        int sales;
        int refunds;
    };
    // Type 3 counts as a sale and type 4 as a refund; an opening (1), a closing (2) and an advance
    // (8) count as neither. For today, a stored close at 12:00 outweighs a sale at 9:00 but not
    // one at 13:00, and a close stored on 8 March has no effect on 9 March. A past day is open
    // when it has an opening and no closing; sales alone leave it closed.
    const Case cases[] = {
        {"two refunds today", {shiftReceipt(4, shiftAt(2026, 3, 9, 10), 5000), shiftReceipt(4, shiftAt(2026, 3, 9, 11), 0, 2500)},
         today, std::nullopt, true, 0, 2},
        {"a closing before more sales", {shiftReceipt(3, shiftAt(2026, 3, 9, 9), 100), shiftReceipt(2, shiftAt(2026, 3, 9, 10)),
                                         shiftReceipt(3, shiftAt(2026, 3, 9, 11), 100)},
         today, std::nullopt, false, 2, 0},
        {"sales before the stored close", {shiftReceipt(3, shiftAt(2026, 3, 9, 9), 100)}, today, shiftAt(2026, 3, 9, 12), false, 1, 0},
        {"a sale after the stored close", {shiftReceipt(3, shiftAt(2026, 3, 9, 9), 100), shiftReceipt(3, shiftAt(2026, 3, 9, 13), 100)},
         today, shiftAt(2026, 3, 9, 12), true, 2, 0},
        {"a close stored on another day", {shiftReceipt(3, shiftAt(2026, 3, 9, 9), 100)}, today, shiftAt(2026, 3, 8, 23), true, 1, 0},
        {"a past day with an opening", {shiftReceipt(1, shiftAt(2026, 3, 5, 8)), shiftReceipt(3, shiftAt(2026, 3, 5, 9), 100)},
         past, std::nullopt, true, 1, 0},
        {"a past day with sales only", {shiftReceipt(3, shiftAt(2026, 3, 5, 9), 100)}, past, std::nullopt, false, 1, 0},
        {"advances only", {shiftReceipt(8, shiftAt(2026, 3, 9, 9), 100)}, today, std::nullopt, false, 0, 0},
        {"another day's receipts", {shiftReceipt(3, shiftAt(2026, 3, 8, 9), 100)}, today, std::nullopt, false, 0, 0},
    };
    for (const Case& c : cases) {
        const ShiftSummary s = ShiftFigures::aggregate(c.receipts, c.day, c.closedAt, now);
        EXPECT_EQ(s.isOpen, c.open) << c.name;
        EXPECT_EQ(s.salesCount, c.sales) << c.name;
        EXPECT_EQ(s.refundsCount, c.refunds) << c.name;
    }

    // Refunds alone give a negative net; VAT comes from sales only.
    const ShiftSummary refunds = ShiftFigures::aggregate(cases[0].receipts, today, std::nullopt, now);
    // Amounts are in tiyin, a hundredth of a UZS: refunds of 5000 in cash and 2500 by card make
    // 7500, so the net is -75.00.
    EXPECT_DOUBLE_EQ(refunds.netSumUzs(), -75.0);
    // The receipts are out of time order on purpose. VAT is 150 + 50 = 200, with the refund's 999
    // left out. The earliest receipt is at 09:01 with number 5. The two latest have no number, so
    // the last number falls back to 7 from 12:05.
    const ShiftSummary mixed = ShiftFigures::aggregate(
        {shiftReceipt(3, shiftAt(2026, 3, 9, 12, 5), 1000, 0, 150, "7"), shiftReceipt(4, shiftAt(2026, 3, 9, 12, 30), 500, 0, 999, ""),
         shiftReceipt(3, shiftAt(2026, 3, 9, 9, 1), 0, 2000, 50, "5"), shiftReceipt(3, shiftAt(2026, 3, 9, 13), 100)},
        today, std::nullopt, now);
    EXPECT_EQ(mixed.vatTiyin, 200);
    EXPECT_EQ(*mixed.firstReceiptSeq, "5");
    EXPECT_EQ(*mixed.lastReceiptSeq, "7");
    EXPECT_EQ(ShiftFigures::fmtTime(*mixed.firstReceiptAt), "09:01");
    EXPECT_EQ(ShiftFigures::fmtDate(*mixed.lastReceiptAt), "09.03.2026");
    // Row 7 is the case with advances only: it counts as empty although the first and last times
    // are set. Rows are taken by index here and above, so a new row belongs at the end of the
    // table.
    const ShiftSummary advances = ShiftFigures::aggregate(cases[7].receipts, today, std::nullopt, now);
    EXPECT_TRUE(advances.isEmpty());
    EXPECT_TRUE(advances.firstReceiptAt && advances.lastReceiptAt);
    EXPECT_FALSE(advances.firstReceiptSeq);

    // VAT without thousands separators, whole when it has no hundredths.
    EXPECT_EQ(ShiftFigures::vatText(150), "1.50 UZS");
    EXPECT_EQ(ShiftFigures::vatText(200), "2 UZS");
    EXPECT_EQ(ShiftFigures::vatText(123456789), "1234567.89 UZS");

    // The shift number is the day's place among the days held.
    QList<RahmatReceiptListItem> held = {shiftReceipt(3, shiftAt(2026, 3, 9, 10)), shiftReceipt(3, shiftAt(2026, 3, 3, 10)),
                                         shiftReceipt(4, shiftAt(2026, 3, 5, 10)), shiftReceipt(3, shiftAt(2026, 3, 5, 11))};
    // The held days are 3, 5 and 9 March, whatever the order of the list. The two receipts of 5
    // March count as one day, so it is number 2 and 9 March is number 3. Without 3 March, the 5th
    // becomes number 1.
    EXPECT_EQ(ShiftFigures::shiftNumber(held, shiftAt(2026, 3, 5)), 2);
    EXPECT_EQ(ShiftFigures::shiftNumber(held, shiftAt(2026, 3, 9)), 3);
    held.removeAt(1); // a later list no longer reaches back to 3 March
    EXPECT_EQ(ShiftFigures::shiftNumber(held, shiftAt(2026, 3, 5)), 1);
}

TEST_F(ShiftPageTest, SidebarOpensTheDayReadFromEveryPageOfTheModule)
{
    // A busy module: 500 receipts of last month come first, today's after them.
    const QDate d = QDate::currentDate();
    const DateTime earlier = shiftAt(d.year(), d.month(), d.day()).addDays(-30);
    // One receipt a minute from midnight: the last is 499 minutes in, at 08:19, so the 500
    // receipts stay within a single day. The day's count of 500 further down relies on this.
    for (int i = 0; i < 500; ++i)
        stored << shiftReceiptJson(3, earlier.addSeconds(i * 60), 1000);
    const auto today = [&](int hh, int mm) { return shiftAt(d.year(), d.month(), d.day(), hh, mm); };
    stored << shiftReceiptJson(3, today(9, 5), 1500000, 0, 150, "101") << shiftReceiptJson(3, today(10, 0), 0, 2500000, 0, "102")
           << shiftReceiptJson(4, today(11, 30), 500000, 0, 0, "103");

    globalContainer().setState(currentEmployeeProvider, Employees::administrator());
    AppRouter::open(navigator, new MainPage);
    waitUntil([] { return false; }, 30);
    tap(find(QStringLiteral("sidebar_Smena")));
    // The sidebar creates the page itself, so the test has to find it by name before it can ask
    // about its loading.
    ShiftPage* page = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (page = find<ShiftPage>(QStringLiteral("ShiftPage"))) != nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    waitUntil([] { return false; }, 30);

    // The total shows that today's three receipts, stored last, arrived together with the 500 old
    // ones. The number of requests is kept in mind for the end of the test, where it must not have
    // grown.
    EXPECT_EQ(module.requestsTo("GET", "/api/v1/receipts").size(), 2);
    EXPECT_EQ(page->receipts().size(), 503);
    EXPECT_EQ(text("shiftStatusTitle"), appText("Smena OCHIQ"));
    EXPECT_EQ(text("shiftStatusLine"), appText("Birinchi chek") + ": 09:05");
    EXPECT_EQ(text("shiftSalesCount"), "2 " + appText("ta"));
    EXPECT_EQ(text("shiftRefundsCount"), "1 " + appText("ta"));
    EXPECT_EQ(text("shiftVat"), "1.50 UZS");
    // The range spans sales and refunds alike: 103 is the refund, while the sales end at 102.
    EXPECT_EQ(text("shiftReceiptSeqs"), QStringLiteral("101 → 103"));
    EXPECT_TRUE(actionEnabled("shiftPrintButton"));
    EXPECT_TRUE(actionEnabled("shiftCloseButton"));
    grabWidgetToPng(navigator, "shift_page_open");

    // Another day comes from the receipts held, without asking the module.
    page->chooseDay(earlier.toQDateTime().date());
    waitUntil([] { return false; }, 20);
    EXPECT_EQ(text("shiftStatusTitle"), appText("Smena yopiq"));
    EXPECT_EQ(text("shiftSalesCount"), "500 " + appText("ta"));
    // A false here could also mean that the button is missing, so the next line checks that it is
    // there.
    EXPECT_FALSE(actionEnabled("shiftArchiveButton"));
    ASSERT_NE(find("shiftArchiveButton"), nullptr);
    // The day after the old receipts lies between the two groups and holds none, which gives the
    // texts for an empty day.
    page->chooseDay(earlier.toQDateTime().date().addDays(1));
    waitUntil([] { return false; }, 20);
    EXPECT_EQ(text("shiftStatusTitle"), appText("Ma'lumot yo'q"));
    EXPECT_EQ(text("shiftStatusLine"), appText("Bu kunda chek yo'q"));
    EXPECT_FALSE(actionEnabled("shiftPrintButton"));
    // With no receipts the line of numbers is absent, not merely blank.
    EXPECT_EQ(find("shiftReceiptSeqs"), nullptr);
    EXPECT_EQ(module.requestsTo("GET", "/api/v1/receipts").size(), 2);
}

TEST_F(ShiftPageTest, AnUnreachableModuleShowsAnEmptyToday)
{
    // The module is closed before the page opens, so that its first load already meets the
    // failure.
    module.close();
    ShiftPage* page = openPage();
    ASSERT_TRUE(page->summary());
    EXPECT_EQ(text("shiftStatusTitle"), appText("Ma'lumot yo'q"));
    EXPECT_EQ(text("shiftStatusLine"), appText("Bugun chek yozilmadi"));
    EXPECT_TRUE(actionEnabled("shiftOpenButton"));
    // The failed load is silent. This also makes the exact comparison below meaningful, as the one
    // toast there must come from the tap.
    EXPECT_TRUE(toasts().isEmpty());
    tap(find("shiftOpenButton"));
    EXPECT_EQ(toasts(), QStringList{appText("Smena birinchi fiskallangan chekda avtomatik ochiladi")});
}

TEST_F(ShiftPageTest, ReportPageReadsBackAtReceiptWidth)
{
    awaitTask(FontUtils::instance().init());
    // The summary is filled in by hand, so the report is checked apart from the counting in
    // ShiftFigures.
    ShiftSummary s = ShiftSummary::empty(shiftAt(2026, 3, 5));
    s.isOpen = false;
    s.salesCount = 2;
    s.salesCashTiyin = 1500000;
    s.salesCardTiyin = 250050;
    s.firstReceiptAt = shiftAt(2026, 3, 5, 9, 5);
    s.lastReceiptAt = shiftAt(2026, 3, 5, 18, 40);
    s.firstReceiptSeq = QStringLiteral("101");
    s.lastReceiptSeq = QStringLiteral("102");
    struct Case {
        double width;
        std::optional<QString> serial;
        qint64 vat;
    };
    // The first case leaves out the serial and the VAT, the second has both, so the two optional
    // lines are checked absent and present.
    for (const Case& c : {Case{72, std::nullopt, 0}, Case{58, QStringLiteral("VK-1"), 250}}) {
        AppModel model;
        model.receiptWidth = c.width;
        model.shopName = QString();
        model.fiscalSerialNumber = c.serial;
        s.vatTiyin = c.vat;
        const pdf::Document doc = ShiftReport::build(model, 2, s, shiftAt(2026, 3, 6, 8, 15));
        const test::PdfPage page = test::readPdf(doc.toPdf());
        // Margins scale with the paper, with 72 mm as the base. At 58 mm the factor is about
        // 0.806, so the 5 mm top margin becomes about 4.03 mm and the 2 mm left margin about 1.61
        // mm.
        const double k = c.width / 72;
        // The page is written in whole points.
        EXPECT_NEAR(test::mm(page.sizePt.width()), c.width, 0.2);
        EXPECT_NEAR(test::mm(page.sizePt.height()), 300, 0.2);
        EXPECT_NEAR(doc.page().margins.top(), 5 * k * pdf::kPointsPerMm, 1e-9);
        EXPECT_NEAR(doc.page().margins.left(), 2 * k * pdf::kPointsPerMm, 1e-9);
        const test::PdfLine heading = page.find(QStringLiteral("Tavrix"));
        EXPECT_NEAR(heading.box.top(), 5 * k * pdf::kPointsPerMm, 3 * k);
        EXPECT_GE(page.find(QStringLiteral("Smena")).box.left(), 2 * k * pdf::kPointsPerMm - 0.5);
        // The texts in their order (the reader spells "№" as "No").
        int at = 0;
        // The order matters for the two count lines: the 2 belongs under the sales heading and the
        // 0 under the refunds heading.
        for (const QString& part : {QStringLiteral("Tavrix"), QStringLiteral("SMENA HISOBOTI"), QStringLiteral("(YOPIQ)"),
                                    QStringLiteral("Smena No: 2"), QStringLiteral("Smena sanasi: 05.03.2026"),
                                    QStringLiteral("Chop etildi: 06.03.2026 08:15"), QStringLiteral("Birinchi chek: 05.03.2026 09:05"),
                                    QStringLiteral("Oxirgi chek: 05.03.2026 18:40"), QStringLiteral("FM Terminal: -"),
                                    QStringLiteral("SOTUVLAR"), QStringLiteral("Soni: 2 ta"), QStringLiteral("QAYTARISHLAR"),
                                    QStringLiteral("Soni: 0 ta"), QStringLiteral("Jami operatsiyalar: 2 ta"),
                                    QStringLiteral("Chek raqamlari: 101 → 102"), QStringLiteral("SOF TUSHUM:"),
                                    QStringLiteral("Tavrix POS")}) {
            const int found = page.indexOf(part, at);
            EXPECT_GE(found, 0) << part.toStdString() << " at width " << c.width << "\n" << page.texts().join('\n').toStdString();
            // Each search starts from the last place found. A missing part gives -1, and the
            // maximum keeps the earlier place, so one missing text does not upset the checks that
            // follow.
            at = std::max(at, found);
        }
        EXPECT_EQ(page.contains(QStringLiteral("VK Serial: VK-1")), bool(c.serial));
        EXPECT_EQ(page.contains(QStringLiteral("QQS: 2.50 UZS")), c.vat > 0);
        test::keepSample(QStringLiteral("shift_report_%1").arg(c.width), doc.toPdf());
    }
}

TEST_F(ShiftPageTest, APrinterThatRefusesTheReportOpensThePrintDialog)
{
    const QDate d = QDate::currentDate();
    stored << shiftReceiptJson(3, shiftAt(d.year(), d.month(), d.day(), 9), 100000, 0, 0, "1");
    AppModel model = settings();
    // Here token takes the address of the receipt queue and refresh its name; both must match the
    // first printer listed below.
    model.token = QStringLiteral("ipp://receipt");
    model.refresh = QStringLiteral("Receipt");
    saveSettings(model);
    FakePrinting printing;
    printing.settings = model;
    printing.service->printers = {{"ipp://receipt", "Receipt"}, {"ipp://spare", "Spare"}};
    // The till's own print dialog, answered on screen.
    PrintingContext context = printing.context();
    // The dialog has to be set before the context is moved into the scope on the next line.
    context.dialog = std::make_shared<WidgetPrintDialogService>();
    PrintingContext::Scope scope(std::move(context));
    ShiftPage* page = openPage();

    struct Case {
        const char* name;
        FakePrintService::Mode receiptQueue;
        bool dialog;
        // The queue picked in the dialog; empty: Cancel.
        QString pick;
        // Every queue the report was sent to so far, in order.
        QStringList jobs;
    };
    // The job lists add up over the cases, so their order is fixed. A refused or failed try counts
    // as an attempt: the second case adds one and its cancel adds none, then the third adds the
    // failed try and the one sent to the spare queue.
    const Case cases[] = {
        {"printed", FakePrintService::Mode::Accept, false, {}, {"ipp://receipt"}},
        {"refused, then cancelled", FakePrintService::Mode::AnswerFalse, true, {}, {"ipp://receipt", "ipp://receipt"}},
        {"failed, then another queue", FakePrintService::Mode::Fail, true, QStringLiteral("Spare"),
         {"ipp://receipt", "ipp://receipt", "ipp://receipt", "ipp://spare"}},
    };
    int printed = 0;
    // The signal also comes after a cancelled dialog, as the second case shows, so it marks the
    // end of a print run and not that paper came out.
    QObject::connect(page, &ShiftPage::reportPrinted, [&] { ++printed; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        printing.service->setMode(QStringLiteral("ipp://receipt"), c.receiptQueue);
        // The count is taken before the tap, so the wait below cannot be satisfied by the signal
        // of an earlier case.
        const int before = printed;
        tap(find("shiftPrintButton"));
        if (c.dialog) {
            QWidget* dialog = nullptr;
            ASSERT_TRUE(waitUntil([&] { return (dialog = shownPrintDialog()) != nullptr; }));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            auto* queues = dialog->findChild<QListWidget*>(QStringLiteral("printDialogQueues"));
            ASSERT_NE(queues, nullptr);
            // The failed queue is chosen first; the other one is offered.
            ASSERT_TRUE(queues->currentItem());
            EXPECT_EQ(queues->currentItem()->text(), QStringLiteral("Receipt"));
            auto* why = dialog->findChild<QLabel*>(QStringLiteral("printDialogWhy"));
            ASSERT_NE(why, nullptr);
            // The dialog's explanation must name the queue that failed.
            EXPECT_TRUE(why->text().contains(QStringLiteral("Receipt"))) << why->text().toStdString();
            if (c.pick.isEmpty()) {
                tap(dialog->findChild<QWidget*>(QStringLiteral("printDialogCancel")));
            } else {
                const QList<QListWidgetItem*> rows = queues->findItems(c.pick, Qt::MatchExactly);
                ASSERT_EQ(rows.size(), 1);
                // visualItemRect is in viewport coordinates, so the click goes to the viewport and
                // not to the list widget.
                test::click(queues->viewport(), queues->visualItemRect(rows[0]).center());
                tap(dialog->findChild<QWidget*>(QStringLiteral("printDialogPrint")));
            }
        }
        ASSERT_TRUE(waitUntil([&] { return printed > before; }));
        EXPECT_EQ(shownPrintDialog(), nullptr);
        EXPECT_EQ(printing.service->attempts, c.jobs);
    }
    ASSERT_FALSE(printing.service->jobs.isEmpty());
    // The job carries its own page: the receipt width, cut below the content.
    const test::PdfPage job = test::readPdf(printing.service->jobs.first().pdf);
    EXPECT_NEAR(test::mm(job.sizePt.width()), 72, 0.1);
    EXPECT_LT(test::mm(job.sizePt.height()), 300);
    // The module holds receipts of a single day, so today is shift number 1.
    EXPECT_TRUE(job.contains(QStringLiteral("Smena No: 1")));
}

TEST_F(ShiftPageTest, ClosingTheDayMarksTheShiftClosedAndReloads)
{
    const DateTime now = DateTime::now();
    const DateTime startOfToday = now.startOfDay();
    // The sale is a minute old so that it lies before the close. Just after midnight that would
    // fall on yesterday: at 00:00:30 it would be 23:59:30, so the start of today is used instead.
    const DateTime sold = now.addSeconds(-60).isBefore(startOfToday) ? startOfToday : now.addSeconds(-60);
    stored << shiftReceiptJson(3, sold, 100000, 0, 0, "7");
    AppModel model = settings();
    model.fiscalType = QStringLiteral("rahmat");
    saveSettings(model);
    // The receipt responder passes on these two requests, so their answers are queued before the
    // page opens.
    module.enqueue("GET", "/api/v1/contragents", Answer::json(Json{{"module_gnk_terminalid", "EP1"}}));
    module.enqueue("POST", "/api/v1/operations", Answer::json(Json{{"success", true}, {"data", Json::object()}}));
    ShiftPage* page = openPage();
    // The shift has to be open first, or finding it closed at the end would prove nothing.
    ASSERT_TRUE(page->summary() && page->summary()->isOpen);

    bool closed = false;
    // The flag takes the result, so a close that reports failure leaves it false and the wait
    // below times out.
    QObject::connect(page, &ShiftPage::closeFinished, [&](bool ok) { closed = ok; });
    tap(find("shiftCloseButton"));
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    ASSERT_TRUE(waitUntil([&] { return !page->isLoading(); }));
    waitUntil([] { return false; }, 20);
    EXPECT_TRUE(toasts().contains(appText("Smena yopildi")));
    EXPECT_TRUE(settings().rahmatShiftClosedAt.has_value());
    // The stored receipts have not changed and include no closing, so the closed state after the
    // reload comes from the time saved in the settings.
    EXPECT_FALSE(page->summary()->isOpen);
    EXPECT_EQ(text("shiftStatusTitle"), appText("Smena yopiq"));
    EXPECT_TRUE(actionEnabled("shiftOpenButton"));
    EXPECT_EQ(topRoute(), QStringLiteral("ShiftPage")); // the loading dialog is gone
}
