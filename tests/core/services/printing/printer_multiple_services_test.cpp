/*
 * Checks how kitchen tickets and badges are laid out, sent to printers, audited and, when they
 * fail, logged and listed for the cashier. Most tests set up a FakePrinting, run printForBack
 * inside a PrintingContext::Scope and then read back the jobs, PDFs and audits it collected; the
 * layout tests call buildTicket or buildBadge directly. One test puts the real CupsPrintService
 * over a fake IPP spooler, and the last goes through TillOrderPrinting. The scope has to stay open
 * until the awaited task ends, because the printing code takes its settings and print service from
 * the current context.
 */
#include "core/config/app_text.h"
#include "core/config/font_utils.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printing/print_failures.h"
#include "core/services/printing/cups_print_service.h"
#include "core/services/printing/till_order_printing.h"
#include "core/utils/async.h"

#include "support/await_task.h"
#include "support/fake_ipp_spooler.h"
#include "support/fake_print_service.h"
#include "support/log_capture.h"
#include "support/pdf_reader.h"

#include <QTemporaryDir>
#include <QTest>

#include <cups/ipp.h>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A null url gives a category with no printerParams at all, and a null printer gives a map without
// a name. Those are the two incomplete cases the routing tests need: the first has no printer of
// its own, the second has to get its name from elsewhere.
Category category(const QString& id, const QString& name, const char* url, const char* printer)
{
    Category c;
    c.id = id;
    c.name = name;
    if (url) {
        Json map = Json::object();
        map["url"] = url;
        if (printer)
            map["name"] = printer;
        map["model"] = "XP-80";
        c.printerParams = std::optional<Json>(std::in_place, map);
    }
    return c;
}

// Each line costs 15000 apiece, so sums can be worked out from the amount. A negative amount
// stands for a returned dish. Without a category the line has no kitchen printer, and without a
// measure the product's field stays as it was.
OrderItem ticketLine(const QString& name, double amount, const std::optional<Category>& cat = std::nullopt,
               const QString& measure = {})
{
    OrderItem item;
    item.product.id = name.toLower();
    item.product.name = name;
    item.product.price = 15000;
    item.product.category = cat;
    if (!measure.isEmpty())
        item.product.measure = measure;
    item.amount = amount;
    return item;
}

// The upper-case name, the role and the hall above the table are there to be seen in the output:
// tickets print them as given, badges change their case.
Order kitchenOrder()
{
    Order order;
    order.id = QStringLiteral("ord-9");
    order.orderNumber = QStringLiteral("1714550000000");
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    order.employee.id = QStringLiteral("emp-1");
    order.employee.fullname = QStringLiteral("DILSHOD KARIMOV");
    order.employee.roleName = QStringLiteral("Kassir");
    order.place.id = QStringLiteral("t5");
    order.place.name = QStringLiteral("Stol 5");
    // The hall hangs on a shared pointer, so copies of this order share it and a change to its
    // name shows in each of them. Each call makes a new hall, so tests do not disturb one another.
    auto hall = std::make_shared<Place>();
    hall->name = QStringLiteral("Zal 1");
    order.place.father = hall;
    return order;
}

// Gives each test its own fake printing with three categories, since the test framework builds a
// new fixture object per test. Tests change fake.settings, fake.categories and the printer modes
// first, call print(), then look at the jobs and audits left in the fake.
class Kitchen : public ::testing::Test {
protected:
    void SetUp() override
    {
        test::awaitTask(FontUtils::instance().init());
        hot = category(QStringLiteral("hot"), QStringLiteral("Issiq taomlar"), "ipp://kitchen", "Kitchen");
        bar = category(QStringLiteral("bar"), QStringLiteral("Ichimliklar"), "ipp://bar", "Bar");
        // Same address as the hot kitchen under another name. Tickets cut by category keep the two
        // apart, while merging by printer joins them, and the name left on the job shows which
        // category's came last.
        grill = category(QStringLiteral("grill"), QStringLiteral("Grill"), "ipp://kitchen", "Kitchen 2");
        fake.categories = {hot, bar, grill};
    }

    // Names in the order the jobs were accepted. Tickets for different printers run side by side,
    // so a test that does not care about the order sorts the result first.
    QList<QString> printedOn() const
    {
        QList<QString> names;
        for (const FakePrintService::Job& job : fake.service->jobs)
            names.append(job.printer.name);
        return names;
    }

    // Waits for the whole print to end. The limit of 50 ms keeps a test with a hanging printer
    // short, and the context is put back when the function returns, so settings changed between
    // two calls take effect in the second.
    void print(const QList<OrderItem>& lines, std::optional<QString> message = std::nullopt)
    {
        PrintingContext::Scope scope(fake.context(std::chrono::milliseconds(50)));
        Employee actor;
        actor.id = QStringLiteral("actor-1");
        test::awaitTask(PrinterMultipleServices().printForBack(kitchenOrder(), lines, actor, message));
    }

    FakePrinting fake;
    Category hot, bar, grill;
};

// Checks the text of a whole ticket line by line, then the price column on a second one. The last
// argument of buildTicket decides whether the category's name heads the page: true in the first
// ticket, false in the second.
TEST_F(Kitchen, TicketPageAndLines)
{
    const AppModel settings;
    Order order = kitchenOrder();
    OrderItem plov = ticketLine(QStringLiteral("Osh"), 1.5, hot, QStringLiteral("kg"));
    plov.comment = QStringLiteral("piyozsiz");
    const QList<OrderItem> lines{plov, ticketLine(QStringLiteral("Somsa"), 3.0, hot),
                                 ticketLine(QStringLiteral("Manti"), -2, hot, QStringLiteral("dona"))};
    const pdf::Document doc = PrinterMultipleServices::buildTicket(settings, lines, order, QStringLiteral("Tezroq!"), true);
    const QByteArray bytes = doc.toPdf();
    test::keepSample(QStringLiteral("kitchen-ticket"), bytes);
    const test::PdfPage p = test::readPdf(bytes);
    EXPECT_NEAR(test::mm(p.sizePt.height()), 875, 0.4);
    EXPECT_NEAR(test::mm(p.sizePt.width()), 72, 0.4);
    // Whole amounts lose their decimals (3.0 becomes 3), 1.5 keeps them, and a line without a
    // measure gets no unit. The returned dish moves below a heading of its own with its minus
    // sign. The role is the label before the employee's name, and the time is the order's
    // updatedDate in another form.
    const QStringList expected = {
        QStringLiteral("Issiq taomlar"),
        QStringLiteral("1.5 kg Osh"),
        QStringLiteral("* piyozsiz"),
        QStringLiteral("3 Somsa"),
        QStringLiteral("revert"),
        QStringLiteral("-2 dona Manti"),
        QStringLiteral("Tezroq!"),
        QStringLiteral("Kassir: DILSHOD KARIMOV"),
        QStringLiteral("orderNumber: 1714550000000"),
        QStringLiteral("place: Zal 1 Stol 5"),
        QStringLiteral("time: 2024.05.01 12:30"),
    };
    EXPECT_EQ(p.texts(), expected);

    // With prices: the text ends in a colon and the sum stands on the right.
    AppModel priced;
    priced.kitchenShowPrice = true;
    const test::PdfPage withPrice = test::readPdf(
        PrinterMultipleServices::buildTicket(priced, {ticketLine(QStringLiteral("Shashlik"), 2, hot)}, order, {}, false).toPdf());
    const test::PdfLine row = withPrice.find(QStringLiteral("Shashlik"));
    // Two at 15 000 make 30 000. The right edge of the sum is compared with the page width less 5
    // mm, turned into points, with 1.5 points to spare.
    EXPECT_EQ(row.text, QStringLiteral("2 Shashlik: 30 000 UZS"));
    EXPECT_NEAR(row.box.right(), withPrice.sizePt.width() - 5 * pdf::kPointsPerMm, 1.5);
    EXPECT_FALSE(withPrice.contains(QStringLiteral("Issiq taomlar")));
}

// Follows five lines through both ways of cutting tickets: one per category with a general copy,
// then one per printer address without it.
TEST_F(Kitchen, TicketsPerCategoryPrinterAndTheGeneralCopy)
{
    fake.settings.generalPrintUrl = QStringLiteral("ipp://general");
    fake.settings.generalPrintName = QStringLiteral("General");
    Category noPrinter = category(QStringLiteral("bread"), QStringLiteral("Non"), nullptr, nullptr);
    // The bread's category has no printer and the water has no category, so neither gets a kitchen
    // ticket of its own; the water is looked for on the general copy.
    const QList<OrderItem> lines{ticketLine(QStringLiteral("Osh"), 1, hot), ticketLine(QStringLiteral("Choy"), 2, bar),
                                 ticketLine(QStringLiteral("Kabob"), 1, grill), ticketLine(QStringLiteral("Non"), 1, noPrinter),
                                 ticketLine(QStringLiteral("Suv"), 1)};

    print(lines, QStringLiteral("Tezroq!"));
    // Each printer's tickets go on their own, so they end in any order.
    QList<QString> printers = printedOn();
    std::sort(printers.begin(), printers.end());
    // Three categories with a printer make three tickets and the general copy makes the fourth,
    // which is also why four audits are expected.
    EXPECT_EQ(printers, (QList<QString>{"Bar", "General", "Kitchen", "Kitchen 2"}));
    const auto generalJob = std::find_if(fake.service->jobs.cbegin(), fake.service->jobs.cend(),
                                         [](const auto& job) { return job.printer.name == QLatin1String("General"); });
    // Stops the test here when the job is missing, since reading through the end iterator would be
    // undefined.
    ASSERT_NE(generalJob, fake.service->jobs.cend());
    const test::PdfPage general = test::readPdf(generalJob->pdf);
    EXPECT_EQ(general.lines.first().text, QStringLiteral("Issiq taomlar"));
    EXPECT_TRUE(general.contains(QStringLiteral("1 Suv")));
    ASSERT_EQ(fake.audits.size(), 4);

    // The audit object of the kitchen's ticket, keys in their fixed order.
    const auto kitchenAudit = std::find_if(fake.audits.cbegin(), fake.audits.cend(), [](const auto& a) {
        return a.newValue.contains(QStringLiteral("\"printerName\":\"Kitchen\""));
    });
    ASSERT_NE(kitchenAudit, fake.audits.cend());
    // The key check below depends on Json keeping keys in the order of the text. A type that sorts
    // them would put items before kind and fail.
    const Json audit = Json::parse(kitchenAudit->newValue.toStdString());
    QStringList keys;
    for (auto it = audit.begin(); it != audit.end(); ++it)
        keys << QString::fromStdString(it.key());
    EXPECT_EQ(keys, (QStringList{"kind", "printerName", "printerUrl", "orderId", "orderNumber", "placeId", "placeName",
                                 "orderOwnerEmployeeId", "orderOwnerEmployeeName", "message", "items"}));
    EXPECT_EQ(audit["kind"], "kitchen");
    EXPECT_EQ(audit["printerName"], "Kitchen");
    EXPECT_EQ(audit["message"], "Tezroq!");
    EXPECT_EQ(audit["items"].size(), 1u);
    EXPECT_EQ(audit["items"][0]["productName"], "Osh");
    EXPECT_EQ(kitchenAudit->itemId, QStringLiteral("ord-9"));
    EXPECT_EQ(kitchenAudit->actor->id, QStringLiteral("actor-1"));

    // One ticket per printer address: hot and grill merge, named after the later.
    fake.service->jobs.clear();
    // Two settings change at once: tickets are now joined per address, and without a general
    // address there is no copy. The four jobs of before become two.
    fake.settings.noCutCategoryPrint = true;
    fake.settings.generalPrintUrl.reset();
    print(lines);
    printers = printedOn();
    std::sort(printers.begin(), printers.end());
    EXPECT_EQ(printers, (QList<QString>{"Bar", "Kitchen 2"}));
    const auto mergedJob = std::find_if(fake.service->jobs.cbegin(), fake.service->jobs.cend(),
                                        [](const auto& job) { return job.printer.name == QLatin1String("Kitchen 2"); });
    ASSERT_NE(mergedJob, fake.service->jobs.cend());
    const test::PdfPage merged = test::readPdf(mergedJob->pdf);
    // The first line is a dish, not a category name: a ticket that joins two categories carries no
    // category heading.
    EXPECT_EQ(merged.lines.first().text, QStringLiteral("1 Osh"));
    EXPECT_TRUE(merged.contains(QStringLiteral("1 Kabob")));
}

// Sets one printer to hang, one to refuse and leaves one working, to show that a lost ticket holds
// up neither the other printers nor the audit of the one that came out.
TEST_F(Kitchen, AFailedOrHungTicketIsDroppedAndTheNextOnePrinted)
{
    fake.service->setMode(QStringLiteral("ipp://kitchen"), FakePrintService::Mode::Hang);
    fake.service->setMode(QStringLiteral("ipp://bar"), FakePrintService::Mode::Fail);
    fake.categories.append(category(QStringLiteral("cold"), QStringLiteral("Salatlar"), "ipp://cold", "Cold"));
    LogCapture log;
    // The failure list belongs to the process, so rows of an earlier test would spoil the count.
    // The guard clears it again on the way out, also when an ASSERT returns early.
    PrintFailures::instance().clear();
    auto cleared = qScopeGuard([] { PrintFailures::instance().clear(); });
    print({ticketLine(QStringLiteral("Osh"), 1, hot), ticketLine(QStringLiteral("Choy"), 1, bar),
           ticketLine(QStringLiteral("Salat"), 1, fake.categories.last())});
    // Attempts are noted even for tickets that never print, so the list shows that each printer
    // was tried exactly once and none was tried again.
    EXPECT_EQ(fake.service->attempts, (QList<QString>{"ipp://kitchen", "ipp://bar", "ipp://cold"}));
    EXPECT_EQ(printedOn(), QList<QString>{"Cold"});
    // One audit for three tickets: an entry is written for a ticket that printed, not for one that
    // was tried.
    ASSERT_EQ(fake.audits.size(), 1);
    EXPECT_EQ(log.matching(QStringLiteral("printer[kitchen]: directPrintPdf failed url=ipp://kitchen")).size(), 1);
    EXPECT_EQ(log.matching(QStringLiteral("printer[kitchen]: directPrintPdf failed url=ipp://bar")).size(), 1);
    // Each lost ticket is listed for the cashier, with the printer and the
    // reason in the till's words (the fake service's account is no words of
    // a print server).
    // Each printer goes on its own: the bar's failure is listed before the
    // kitchen's limit ran out.
    const QList<PrintFailure> failures = PrintFailures::instance().list();
    ASSERT_EQ(failures.size(), 2);
    EXPECT_EQ(failures[0].printer.url, QStringLiteral("ipp://bar"));
    EXPECT_EQ(failures[0].detail, appText(QStringLiteral("printNotTaken"))) << failures[0].detail.toStdString();
    EXPECT_TRUE(failures[1].subject.contains(QStringLiteral("Kitchen")));
    EXPECT_TRUE(failures[1].detail.contains(QStringLiteral("no answer from the printer")));
}

TEST_F(Kitchen, AFailedBadgeIsListedByItsOrderPlaceAndPrinter)
{
    // A badge's row says where the order is, as a ticket's does, not which
    // dish it carries.
    fake.settings.badgePrint = true;
    fake.service->setMode(QStringLiteral("ipp://kitchen"), FakePrintService::Mode::Fail);
    PrintFailures::instance().clear();
    auto cleared = qScopeGuard([] { PrintFailures::instance().clear(); });
    print({ticketLine(QStringLiteral("Osh"), 1, hot)});
    const QList<PrintFailure> failures = PrintFailures::instance().list();
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(failures[0].what, QStringLiteral("badge"));
    for (const char* part : {"Zal 1 Stol 5", "Kitchen"})
        EXPECT_TRUE(failures[0].subject.contains(QString::fromLatin1(part))) << failures[0].subject.toStdString();
    EXPECT_FALSE(failures[0].subject.contains(QStringLiteral("Osh"))) << failures[0].subject.toStdString();
}

// Four orders of two tickets each run into a frozen server and are given up; the server then wakes
// with their requests possibly still waiting. What came out must equal what was audited, so a
// dropped ticket must not appear afterwards.
TEST_F(Kitchen, WhatTheLogAndTheAuditSayIsWhatTheKitchenGets)
{
    // Tickets of several orders at once to a print server that stops
    // answering, then runs again a while after every ticket was given up.
    FakeIppSpooler spooler;
    spooler.addQueue({.name = QStringLiteral("kitchen")});
    spooler.addQueue({.name = QStringLiteral("bar")});
    fake.categories = {category(QStringLiteral("hot"), QStringLiteral("Issiq taomlar"), "kitchen", "Kitchen"),
                       category(QStringLiteral("bar"), QStringLiteral("Ichimliklar"), "bar", "Bar")};
    // The times are nested on purpose. A ticket is given up after 300 ms, well before the
    // service's own 5 s timeout, and the service's 500 ms for withdrawing a job fits into the 1 s
    // that the caller allows for it.
    PrintingContext context = fake.context(std::chrono::milliseconds(300));
    context.withdrawLimit = std::chrono::milliseconds(1000);
    context.service = std::make_shared<CupsPrintService>(CupsPrintService::Config{
        .server = spooler.server(), .timeout = std::chrono::milliseconds(5000), .poll = std::chrono::milliseconds(20),
        .withdrawTimeout = std::chrono::milliseconds(500), .threads = 2});
    PrintingContext::Scope scope(std::move(context));
    LogCapture log;

    // The first order prints (within a limit a busy machine keeps to); the
    // server freezes on the next job.
    {
        // A copy of the current context with a longer limit, active for this block alone. When it
        // closes, the 300 ms apply again to the orders that follow.
        PrintingContext patient = PrintingContext::current();
        patient.directPrintLimit = std::chrono::milliseconds(30000);
        PrintingContext::Scope first(std::move(patient));
        test::awaitTask(PrinterMultipleServices().printForBack(
            kitchenOrder(), {ticketLine(QStringLiteral("Osh"), 1, fake.categories[0])}, std::nullopt, std::nullopt));
    }
    // Connected after the first order has printed, so that one is not caught. From here the first
    // request that would create a job freezes the server.
    QObject::connect(&spooler.peer, &FakePeerServer::requestReceived, &spooler.peer,
                     [&spooler](const FakePeerServer::Request& request) {
                         // An IPP request starts with two bytes of version and two of operation
                         // id, high byte first. Both operations looked for have ids below 256, so
                         // byte 3 is enough; a body shorter than four bytes counts as no
                         // operation.
                         const int operation = request.body.size() > 3 ? quint8(request.body[3]) : 0;
                         if (operation == IPP_OP_CREATE_JOB || operation == IPP_OP_PRINT_JOB)
                             spooler.freeze();
                     });
    int done = 0;
    const QList<OrderItem> twoTickets{ticketLine(QStringLiteral("Osh"), 1, fake.categories[0]),
                                      ticketLine(QStringLiteral("Choy"), 1, fake.categories[1])};
    // Started together without waiting, so that tickets of several orders stand before the frozen
    // server at once. The lines are passed by value because they must outlive the loop step inside
    // the coroutine, while the counter is the test's own.
    for (int i = 0; i < 4; ++i)
        Async::unawaited(
            [](QList<OrderItem> lines, int& finished) -> QCoro::Task<> {
                co_await PrinterMultipleServices().printForBack(kitchenOrder(), lines, std::nullopt, std::nullopt);
                ++finished;
            }(twoTickets, done),
            QStringLiteral("test"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done == 4; }, 30000));
    // Thawed after the last order has given up its tickets. The short wait lets the spooler work
    // through what it still holds, which is when a ticket not properly withdrawn would come out.
    spooler.thaw();
    QTest::qWait(100);

    // The one printed ticket is the patient first order's. The other four orders had two tickets
    // each, which gives the eight dropped ones in the log.
    EXPECT_EQ(spooler.printed().size(), 1);
    EXPECT_EQ(fake.audits.size(), spooler.printed().size()) << "every ticket that came out is audited";
    EXPECT_EQ(log.matching(QStringLiteral("kitchen ticket dropped")).size(), 8) << "and no dropped one came out";
}

// Runs the same lines once cut by category and once joined by address, and expects the same two
// queues both times.
TEST_F(Kitchen, TicketsGoToTheMapsAddressNotItsDisplayName)
{
    // Only the queue names are queues; display names fail as a spooler would.
    fake.service->setMode(FakePrintService::Mode::Fail);
    fake.service->setMode(QStringLiteral("Kitchen-Hot"), FakePrintService::Mode::Accept);
    fake.service->setMode(QStringLiteral("Bar-1"), FakePrintService::Mode::Accept);
    const Category hotKitchen = category(QStringLiteral("hot"), QStringLiteral("Issiq"), "Kitchen-Hot", "Oshxona printeri");
    const Category grillKitchen = category(QStringLiteral("grill"), QStringLiteral("Grill"), "Kitchen-Hot", "Grill printeri");
    const Category drinks = category(QStringLiteral("bar"), QStringLiteral("Ichimliklar"), "Bar-1", "Bar");
    fake.categories = {hotKitchen, grillKitchen, drinks};
    const QList<OrderItem> lines{ticketLine(QStringLiteral("Osh"), 1, hotKitchen),
                                 ticketLine(QStringLiteral("Kabob"), 1, grillKitchen),
                                 ticketLine(QStringLiteral("Choy"), 1, drinks)};
    for (bool merged : {false, true}) {
        fake.service->jobs.clear();
        fake.audits.clear();
        fake.settings.noCutCategoryPrint = merged;
        print(lines);
        QList<QString> queues;
        for (const FakePrintService::Job& job : fake.service->jobs)
            queues << job.printer.url;
        // Two hot-kitchen categories share one queue, so three tickets shrink to two when they are
        // joined. The audits must shrink with them, one per job.
        const QList<QString> expected = merged ? QList<QString>{"Kitchen-Hot", "Bar-1"}
                                               : QList<QString>{"Kitchen-Hot", "Kitchen-Hot", "Bar-1"};
        EXPECT_EQ(queues, expected) << merged;
        EXPECT_EQ(fake.audits.size(), queues.size()) << merged;
        EXPECT_TRUE(fake.notices.isEmpty());
    }
    // Looks at the jobs left by the second, joined pass. There the first job holds both kitchens'
    // dishes; cut by category, the Kabob would stand on the second.
    EXPECT_TRUE(test::readPdf(fake.service->jobs.first().pdf).contains(QStringLiteral("1 Kabob")));
}

// On a 58 mm roll the name does not fit beside its label. The label has to stay in one piece at
// the start of its line while the name wraps, with its first and last words both still on the
// ticket.
TEST_F(Kitchen, ALabelKeepsItsWordsWhenTheValueIsLong)
{
    Order order = kitchenOrder();
    order.employee.roleName = QStringLiteral("kassir");
    order.employee.fullname = QStringLiteral("Abdurahmonov Abdulazizxon Abdulla o'g'li");
    fake.settings.receiptWidth = 58;
    const test::PdfPage ticket = test::readPdf(
        PrinterMultipleServices::buildTicket(fake.settings, {ticketLine(QStringLiteral("Osh"), 1, hot)}, order,
                                             std::nullopt, true)
            .toPdf(pdf::Cut::ToContent));
    EXPECT_TRUE(ticket.find(QStringLiteral("kas")).text.startsWith(QStringLiteral("kassir:")))
        << ticket.texts().join('\n').toStdString();
    EXPECT_TRUE(ticket.contains(QStringLiteral("Abdurahmonov")));
    EXPECT_TRUE(ticket.contains(QStringLiteral("o'g'li")));
}

// Prints the same long texts on three label sizes. The label's size is fixed by the settings, so
// the text has to fit the page and may not make it longer.
TEST_F(Kitchen, ABadgeIsAsLongAsItsLabelWhateverItHolds)
{
    const QFont face = loadDocumentFace();
    BadgeTexts texts{.title = QStringLiteral("Oqtepa Lavash Chilonzor filiali"),
                     .item = QStringLiteral("2 x Qo'zichoq go'shtidan tayyorlangan maxsus kabob, piyoz va ko'katlar bilan"),
                     .number = QStringLiteral("#1714550000000"),
                     .time = QStringLiteral("12:30 01.05"),
                     .place = QStringLiteral("Yozgi ayvon Stol 12"),
                     .employee = QStringLiteral("Abdurahmonov Abdulazizxon Abdulla o'g'li")};
    // Width before height, as on the label. The cases go from a tall one to a 40 by 30 mm one that
    // leaves the least room for the same words.
    struct Case {
        double widthMm;
        double heightMm;
    } cases[] = {{58, 80}, {60, 40}, {40, 30}};
    for (const Case& c : cases) {
        // The settings are changed after the context is made, so the test depends on the context
        // reading fake.settings when the print asks for them.
        PrintingContext::Scope scope(fake.context());
        fake.service->jobs.clear();
        fake.settings.badgePrint = true;
        fake.settings.badgeWidth = c.widthMm;
        fake.settings.badgeHeight = c.heightMm;
        fake.settings.shopName = texts.title;
        Order order = kitchenOrder();
        order.employee.fullname = texts.employee;
        order.place.name = QStringLiteral("Stol 12");
        order.place.father->name = QStringLiteral("Yozgi ayvon");
        Employee actor;
        test::awaitTask(PrinterMultipleServices().printForBack(
            order, {ticketLine(QStringLiteral("Qo'zichoq go'shtidan tayyorlangan maxsus kabob, piyoz va ko'katlar bilan"), 2, hot)},
            actor, std::nullopt));
        ASSERT_EQ(fake.service->jobs.size(), 1);
        const FakePrintService::Job& job = fake.service->jobs.first();
        if (c.widthMm == 58)
            test::keepSample(QStringLiteral("badge-58x80"), job.pdf);
        const test::PdfPage badge = test::readPdf(job.pdf);
        // The page is the label, and so is the job's page.
        EXPECT_NEAR(test::mm(badge.sizePt.width()), c.widthMm, 0.2);
        EXPECT_NEAR(test::mm(badge.sizePt.height()), c.heightMm, 0.2);
        // The page size handed to the print service is checked apart from the PDF's own, since the
        // two could differ while each looks right alone.
        EXPECT_NEAR(test::mm(job.options.pageSizePt.height()), c.heightMm, 0.2);
        // Everything drawn lies on the label, the item text last.
        for (const test::PdfLine& line : badge.lines)
            EXPECT_LE(line.box.bottom(), badge.sizePt.height() + 0.5) << line.text.toStdString() << " " << c.heightMm;
        // The item is printed in lower case behind its amount, hence the small q. Just the
        // beginning of the item and of the name is looked for, because long texts may wrap or end
        // early on the smaller labels.
        EXPECT_TRUE(badge.contains(QStringLiteral("2 x qo'zichoq"))) << badge.texts().join('\n').toStdString();
        EXPECT_TRUE(badge.contains(QStringLiteral("Abdurahmonov"))) << badge.texts().join('\n').toStdString();
    }
}

// One badge per order line, whatever the amount: 3, 0.5 and -1 each give a single label. The
// general printer gets no extra copy here; it takes the line that has no category.
TEST_F(Kitchen, BadgesOnePerLine)
{
    fake.settings.badgePrint = true;
    fake.settings.shopName = QStringLiteral("Oqtepa");
    fake.settings.generalPrintUrl = QStringLiteral("ipp://general");
    fake.settings.generalPrintName = QStringLiteral("General");
    // An address without a name: the job must keep this address and borrow the general printer's
    // name, as the second job below shows.
    Category urlOnly = category(QStringLiteral("x"), QStringLiteral("X"), "ipp://labels", nullptr);
    fake.categories.append(urlOnly);
    print({ticketLine(QStringLiteral("OSH"), 3, hot), ticketLine(QStringLiteral("Choy"), 0.5, urlOnly),
           ticketLine(QStringLiteral("Non"), -1)});
    ASSERT_EQ(fake.service->jobs.size(), 3);
    EXPECT_EQ(fake.service->jobs[1].printer.url, QStringLiteral("ipp://labels"));
    EXPECT_EQ(fake.service->jobs[1].printer.name, QStringLiteral("General"));
    EXPECT_EQ(fake.service->jobs[2].printer.name, QStringLiteral("General"));
    ASSERT_EQ(fake.audits.size(), 3);
    for (const FakePrinting::Audit& audit : fake.audits) {
        const Json entry = Json::parse(audit.newValue.toStdString());
        EXPECT_EQ(entry["kind"], "badge");
        // A badge has no room for the order's message, and its audit says so with null instead of
        // leaving the key out.
        EXPECT_TRUE(entry["message"].is_null());
        EXPECT_EQ(entry["items"].size(), 1u);
    }

    const test::PdfPage badge = test::readPdf(fake.service->jobs.first().pdf);
    // No badge size was set in this test, so this is the default label of 60 by 40 mm.
    EXPECT_NEAR(test::mm(badge.sizePt.width()), 60, 0.4);
    EXPECT_NEAR(test::mm(badge.sizePt.height()), 40, 0.4);
    // After the label each text starts with a capital and goes on in lower case, so DILSHOD
    // KARIMOV becomes Dilshod karimov and Zal 1 Stol 5 becomes Zal 1 stol 5. The date is day
    // before month, and the item comes last.
    EXPECT_EQ(badge.texts(), (QStringList{"Oqtepa", "time: 12:30 01.05", "order: #1714550000000",
                                          "employee: Dilshod karimov", "place: Zal 1 stol 5", "3 x osh"}));
}

// First compares one badge at two sizes, then has the preview write a picture and checks where it
// went and how large it is.
TEST_F(Kitchen, BadgeSizeScalesTextAndThePreviewOpensAPicture)
{
    const QFont face = loadDocumentFace();
    const BadgeTexts texts{.title = QStringLiteral("Tavrix"), .item = QStringLiteral("2 x Osh (test)"),
                           .number = QStringLiteral("#1234"), .time = QStringLiteral("12:30 01.05"),
                           .place = QStringLiteral("Zal 1 Stol 5"), .employee = QStringLiteral("Namuna Xodim")};
    // The height comes first here and the width second, the other way round from the usual way of
    // naming a label: 40 high, 60 wide.
    const QByteArray small = PrinterMultipleServices::buildBadge(texts, 40, 60, face).toPdf();
    // Wide enough for the doubled texts to fit as they are.
    const QByteArray tall = PrinterMultipleServices::buildBadge(texts, 80, 120, face).toPdf();
    test::keepSample(QStringLiteral("badge"), small);
    const test::PdfPage a = test::readPdf(small);
    const test::PdfPage b = test::readPdf(tall);
    EXPECT_NEAR(test::mm(b.sizePt.height()), 80, 0.4);
    // Both sides are doubled, so the shop name must be twice as high. The tolerance of 0.1 allows
    // for rounding in the font size.
    EXPECT_NEAR(b.find(QStringLiteral("Tavrix")).box.height() / a.find(QStringLiteral("Tavrix")).box.height(), 2, 0.1);

    QTemporaryDir profile;
    // Sends the preview's Documents folder into a temporary directory, so the test leaves nothing
    // in a real profile. The variable has to be set before the preview runs.
    qputenv("USERPROFILE", profile.path().toUtf8());
    fake.settings.badgeWidth = 50;
    fake.settings.badgeHeight = 30;
    PrintingContext::Scope scope(fake.context());
    const QString path = test::awaitTask(PrinterMultipleServices().testBadgePreview());
    qunsetenv("USERPROFILE");
    EXPECT_EQ(path, QDir(profile.path()).filePath(QStringLiteral("Documents/badge_test.png")));
    // The fake notes the path it was asked to open, which shows that the preview opens the very
    // file it returned.
    EXPECT_EQ(fake.opened, QList<QString>{path});
    const QImage picture(path);
    // 300 dots per inch: 50 mm is about 591 dots.
    EXPECT_NEAR(picture.width(), 50 / 25.4 * 300, 2);
    // 30 mm is about 354 dots, and 591 / 354 is about 1.67, the same as 50 / 30, so the picture is
    // not stretched.
    EXPECT_NEAR(double(picture.width()) / picture.height(), 50.0 / 30.0, 0.02);
}

} // namespace

namespace {

// Keeps each report as one line, source before message, and leaves out the extra details, so a
// test can count reports and search their text.
class RecordingSink final : public CrashSink {
public:
    QList<QString> messages;
    void report(const QString& source, const QString& message, const QVariantMap&) override
    {
        messages.append(source + QStringLiteral(": ") + message);
    }
};

// Runs the receipt and the kitchen ticket through the interface the order logic uses, then breaks
// the settings to see that the failure goes to the crash sink and not to the caller.
TEST_F(Kitchen, TheOrderLogicSeamPrintsAndKeepsFailuresInside)
{
    RecordingSink sink;
    // The sink is a local object while the crash sink is set for the whole process, so the earlier
    // one is kept here and put back before this one goes away.
    CrashSink* previous = Async::crashSink();
    Async::setCrashSink(&sink);
    TillOrderPrinting printing;
    {
        PrintingContext::Scope scope(fake.context());
        Order order = kitchenOrder();
        order.products = {ticketLine(QStringLiteral("Osh"), 2, hot)};
        order.status = QStringLiteral("completed");
        fake.settings.token = QStringLiteral("ipp://receipt");
        // This setting supplies the name on the receipt's job, which is why Receipt is expected
        // first below.
        fake.settings.refresh = QStringLiteral("Receipt");
        ReceiptPrintOptions options;
        options.useClosePrinter = true;
        test::awaitTask(printing.printOrderCheck(fake.settings, order, options));
        test::awaitTask(printing.printForBack(order, order.products, std::nullopt, std::nullopt));
        // The two prints are awaited one after the other, so unlike tickets for several printers
        // their order is fixed and needs no sorting.
        EXPECT_EQ(printedOn(), (QList<QString>{"Receipt", "Kitchen"}));

        // Settings that cannot be read: the kitchen print fails inside and
        // reaches the crash log, not the caller.
        PrintingContext broken = fake.context();
        // The co_return after the throw is never reached, but it makes the lambda a coroutine. The
        // exception is then kept in the task and comes out where the settings are awaited, as a
        // failed read would, not at the call itself.
        broken.settings = []() -> QCoro::Task<AppModel> {
            throw std::runtime_error("settings box unreadable");
            co_return AppModel();
        };
        PrintingContext::Scope brokenScope(broken);
        EXPECT_NO_THROW(test::awaitTask(printing.printForBack(order, order.products, std::nullopt, std::nullopt)));
    }
    // Put back before the ASSERT below, which would leave the function on failure with the process
    // still pointing at the local sink.
    Async::setCrashSink(previous);
    // Exactly one report also means that the two prints that worked reported nothing.
    ASSERT_EQ(sink.messages.size(), 1);
    EXPECT_TRUE(sink.messages.first().contains(QStringLiteral("settings box unreadable")));
}

} // namespace
