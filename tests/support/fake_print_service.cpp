/*
 * Stands in for the print service and builds the printing contexts that tests run against. A print
 * call is logged in attempts, takes the mode of its address, and then answers, throws or parks in
 * hang(). Parked calls wait on promises kept in _hanging until releaseHanging() or failHanging()
 * finishes them and turns the event loop so that they resume. FakePrinting wires the service, the
 * dialog and its own fields into a PrintingContext, and the test functions build the orders and
 * print them in the background.
 */
#include "support/fake_print_service.h"

#include "core/services/printer_multiple_services.h"
#include "core/services/printing/cups_print_service.h"
#include "core/utils/async.h"

#include <qcoro/qcorofuture.h>

#include <QCoreApplication>

#include <stdexcept>
#include <utility>

// Parks the caller on a promise that releaseHanging() finishes. The flag is fetched before the
// wait and held by the coroutine, so the outcome belongs to the group of calls hanging together,
// and replacing _hangFails later does not change it.
QCoro::Task<bool> FakePrintService::hang()
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    _hanging.append(promise);
    const std::shared_ptr<bool> fails = _hangFails;
    co_await promise->future();
    co_return *fails;
}

// Swaps in a fresh false flag first and sets the old one, which the calls hanging now share. They
// wake to true, while a call that hangs afterwards starts from false and can still be released
// without an error.
void FakePrintService::failHanging()
{
    *std::exchange(_hangFails, std::make_shared<bool>(false)) = true;
    releaseHanging();
}

void FakePrintService::failHanging(const QString& account)
{
    // Set before the release, because the prints resume inside failHanging() and read the account
    // there.
    _hangAccount = account;
    failHanging();
}

void FakePrintService::releaseHanging()
{
    // The list is emptied before anything resumes, so a call that hangs again while events are
    // processed joins a new list and stays parked.
    const QList<std::shared_ptr<QPromise<void>>> hanging = std::exchange(_hanging, {});
    for (const auto& promise : hanging)
        promise->finish();
    // The waiting coroutines resume from the event loop.
    for (int i = 0; i < 5 && !hanging.isEmpty(); ++i)
        QCoreApplication::processEvents();
}

FakePrinting::~FakePrinting()
{
    service->releaseHanging();
}

QCoro::Task<QList<PrinterInfo>> FakePrintService::listPrinters()
{
    switch (_listMode) {
    case Mode::Fail:
        throw std::runtime_error("the print service cannot be reached");
    case Mode::Hang:
        // The result of hang() is dropped: a hung listing ends with an empty list whether it was
        // released or made to fail.
        co_await hang();
        co_return QList<PrinterInfo>();
    case Mode::AnswerFalse:
        co_return QList<PrinterInfo>();
    case Mode::Accept:
        break;
    }
    co_return QList<PrinterInfo>(printers);
}

QCoro::Task<bool> FakePrintService::directPrint(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options)
{
    attempts.append(printer.url);
    // A mode set for the address wins over the general one. It is read once, so changing the mode
    // does not affect a print already under way.
    const Mode mode = _modes.value(printer.url, _mode);
    switch (mode) {
    case Mode::Fail:
        throw std::runtime_error("printer " + printer.url.toStdString() + " is not reachable");
    case Mode::Hang: {
        // A plain release answers false and records no job. After failHanging() the print throws
        // instead: PrintFailed when an account is set, otherwise the time-out error.
        const bool failed = co_await hang();
        if (failed && !_hangAccount.isEmpty())
            throw PrintFailed(_hangAccount.toStdString());
        if (failed)
            throw std::runtime_error("printer " + printer.url.toStdString() + " did not answer in time");
        co_return false;
    }
    case Mode::AnswerFalse:
        jobs.append({std::move(printer), std::move(pdf), options});
        co_return false;
    case Mode::Accept:
        break;
    }
    jobs.append({std::move(printer), std::move(pdf), options});
    co_return true;
}

// The callbacks capture this object and read its fields when called, so settings or categories
// changed after this call are still seen by the printing code.
PrintingContext FakePrinting::context(std::chrono::milliseconds limit)
{
    PrintingContext context;
    context.service = service;
    context.dialog = dialog;
    context.directPrintLimit = limit;
    context.withdrawLimit = limit;
    // Copies: g++ 12 moves a member named in co_return.
    context.settings = [this]() -> QCoro::Task<AppModel> { co_return AppModel(settings); };
    context.categories = [this]() -> QCoro::Task<QList<Category>> { co_return QList<Category>(categories); };
    context.servicePercents = [this]() -> QCoro::Task<QList<Percent>> { co_return QList<Percent>(servicePercents); };
    context.ingredients = [this]() -> QCoro::Task<QList<Ingredient>> { co_return QList<Ingredient>(ingredients); };
    context.audit = [this](std::optional<Employee> actor, QString itemId, QString newValue) -> QCoro::Task<> {
        audits.append({std::move(actor), std::move(itemId), std::move(newValue)});
        co_return;
    };
    context.openFile = [this](QString path) {
        opened.append(path);
        return true;
    };
    context.notify = [this](QString message) { notices.append(message); };
    return context;
}

PrintingContext FakePrinting::contextOverCups(const QString& server, std::chrono::milliseconds limit,
                                              std::chrono::milliseconds withdrawTimeout)
{
    PrintingContext over = context(limit);
    // Replaces the limit that context() put here, so a short print limit does not also shorten the
    // time for withdrawing a job.
    over.withdrawLimit = std::chrono::milliseconds(3000);
    // The service's own timeout is at least 20 seconds: a limit of 100 ms gives 20000, a limit of
    // 30000 ms gives 30000. The context's directPrintLimit keeps the limit as passed.
    over.service = std::make_shared<CupsPrintService>(CupsPrintService::Config{
        .server = server, .timeout = std::max(limit, std::chrono::milliseconds(20000)),
        .poll = std::chrono::milliseconds(50),
        .withdrawTimeout = withdrawTimeout});
    return over;
}

Category test::queueCategory(const QString& id, const QString& queue)
{
    Category category;
    category.id = id;
    category.name = id;
    Json map = Json::object();
    map["url"] = queue;
    map["name"] = queue;
    category.printerParams = std::optional<Json>(std::in_place, map);
    return category;
}

OrderItem test::categoryLine(const QString& name, const Category& category)
{
    OrderItem line;
    line.product.id = name;
    line.product.name = name;
    line.product.price = 1000;
    line.product.category = category;
    line.amount = 1;
    return line;
}

Category test::kitchenCategory()
{
    Category hot;
    hot.id = QStringLiteral("hot");
    hot.name = QStringLiteral("Hot");
    Json map = Json::object();
    map["url"] = "Hot";
    map["name"] = "Kitchen";
    hot.printerParams = std::optional<Json>(std::in_place, map);
    return hot;
}

void test::printTickets(const Category& category, int count, int& ended)
{
    for (int i = 0; i < count; ++i) {
        Order order;
        order.id = QStringLiteral("o%1").arg(i);
        order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
        OrderItem line;
        line.product.name = QStringLiteral("Osh");
        line.product.category = category;
        line.amount = 1;
        // The lambda captures nothing and takes its data as parameters, since the closure is gone
        // after this statement while the coroutine may still be suspended. The order and lines are
        // copied into the coroutine; the counter stays a reference.
        Async::unawaited(
            [](Order o, QList<OrderItem> lines, int& done) -> QCoro::Task<> {
                co_await PrinterMultipleServices().printForBack(std::move(o), std::move(lines), std::nullopt,
                                                                std::nullopt);
                // Reached only when printForBack returns normally; a print that throws is not
                // counted.
                ++done;
            }(order, {line}, ended),
            QStringLiteral("test"));
    }
}
