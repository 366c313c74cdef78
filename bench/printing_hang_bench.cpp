// How long the till takes to answer while kitchen tickets hang on a print
// server that never answers, against the same answer with nothing printing:
//
//  - BM_PinRouteWhileTicketsHang_Till: a terminal's GET "/api/v1/me" with an
//    employee's PIN (the PIN's hash checked on the shared worker pool)
//    through the local server, while more kitchen tickets than the printing
//    threads and the worker pool have threads hang on a silent spooler.
//  - BM_PinRouteWhileTicketsHang_Baseline: the same request with no ticket
//    printing.
//  - BM_WorkerWhileSpoolerHangs_Till: one task on the shared worker pool
//    (what PIN hashes and statistics run on), there and back, while more
//    print jobs than the printing threads hang on a silent spooler.
//  - BM_WorkerWhileSpoolerHangs_Baseline: the same task with no print job.
//    Goal for both pairs: the till within 2x its baseline (the hung prints
//    hold the printing threads only).
//
// The spooler and the printing context are the tests' own fakes; the
// tickets and jobs are made once per run and hang until it ends.

#include "bench_support.h"

#include "core/config/font_utils.h"
#include "core/database/employee_database.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printing/cups_print_service.h"
#include "core/services/printing/print_failures.h"
#include "core/utils/async.h"
#include "core/utils/worker_pool.h"
#include "core/services/printing/pdf_layout.h"

#include "support/fake_ipp_spooler.h"
#include "support/fake_print_service.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThreadPool>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

using bench::run;
using bench::spinUntil;

// More hung prints than the printing threads and the shared pool have
// threads, however many cores the machine has.
int hungCount()
{
    return std::max(4, Async::workerPool().maxThreadCount()) + 2;
}

// The till's stores with an employee whose PIN the route checks, and its
// server on loopback.
struct PinTill : bench::ServedTill {
    QNetworkAccessManager client;

    PinTill()
    {
        run([]() -> QCoro::Task<> {
            co_await setTillPin(QStringLiteral("9999"));
            Employee e;
            e.fullname = QStringLiteral("Ali");
            e.pincode = QStringLiteral("1234");
            e.roleName = QStringLiteral("waiter");
            e.roleId = QStringLiteral("waiter");
            co_await EmployeeDatabase().set(e);
        }());
        serve();
        client.setProxy(QNetworkProxy::NoProxy);
    }

    // One GET "/api/v1/me" with the employee's PIN; its status (0: none
    // within the limit).
    int askMe()
    {
        QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/me").arg(server->port())));
        request.setRawHeader("pin", "1234");
        QNetworkReply* reply = client.get(request);
        spinUntil([reply] { return reply->isFinished(); });
        const int status = reply->isFinished() ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
        reply->abort();
        reply->deleteLater();
        return status;
    }
};

void measurePinRoute(benchmark::State& state, bool ticketsHang)
{
    run(FontUtils::instance().init());
    PrintFailures::instance().clear();
    PinTill till;
    FakeIppSpooler spooler;
    spooler.stall();
    FakePrinting printing;
    Category hot;
    hot.id = QStringLiteral("hot");
    hot.name = QStringLiteral("Issiq");
    hot.printerParams = std::optional<Json>(std::in_place, Json{{"url", "Kitchen-Hot"}, {"name", "Oshxona"}});
    printing.categories = {hot};
    // The tickets hang for the whole run.
    PrintingContext context = printing.context(std::chrono::milliseconds(3'600'000));
    context.service = std::make_shared<CupsPrintService>(CupsPrintService::Config{
        .server = spooler.server(), .timeout = std::chrono::milliseconds(3'600'000), .threads = 4});
    PrintingContext::Scope scope(context);
    int ended = 0;
    const int tickets = ticketsHang ? hungCount() : 0;
    test::printTickets(hot, tickets, ended);
    if (ticketsHang && !spooler.peer.waitForRequests(4, 60'000)) {
        state.SkipWithError("the tickets never reached the spooler");
    } else if (till.askMe() != 200) { // the PIN's first check, then remembered
        state.SkipWithError("the route did not answer");
    } else {
        for (auto _ : state) {
            if (till.askMe() != 200) {
                state.SkipWithError("the route did not answer within 60 s");
                break;
            }
        }
    }
    // The hung tickets end with the spooler, before what they use goes.
    spooler.peer.close();
    spinUntil([&] { return ended == tickets; });
    PrintFailures::instance().clear();
}

void BM_PinRouteWhileTicketsHang_Till(benchmark::State& state)
{
    measurePinRoute(state, true);
}

void BM_PinRouteWhileTicketsHang_Baseline(benchmark::State& state)
{
    measurePinRoute(state, false);
}

void measureWorker(benchmark::State& state, bool jobsHang)
{
    FakeIppSpooler silent;
    silent.stall();
    CupsPrintService service(
        {.server = silent.server(), .timeout = std::chrono::milliseconds(3'600'000), .threads = 4});
    int ended = 0;
    const int jobs = jobsHang ? hungCount() : 0;
    PrinterInfo printer;
    printer.url = QStringLiteral("Kitchen-Hot");
    printer.name = QStringLiteral("Kitchen");
    const QByteArray pdf = pdf::Document::layOut({.widthPt = 200, .heightPt = 300}, pdf::gap(10)).toPdf();
    for (int i = 0; i < jobs; ++i)
        Async::unawaited(
            [](CupsPrintService& s, PrinterInfo p, QByteArray d, int& done) -> QCoro::Task<> {
                try {
                    co_await s.directPrint(p, d, DirectPrintOptions());
                } catch (...) {
                }
                ++done;
            }(service, printer, pdf, ended),
            QStringLiteral("bench"));
    if (jobsHang && !silent.peer.waitForRequests(4, 60'000)) {
        state.SkipWithError("the jobs never reached the spooler");
    } else {
        const QVariantMap input{{QStringLiteral("ok"), true}};
        for (auto _ : state) {
            std::optional<QVariantMap> answer;
            run([](QVariantMap in, std::optional<QVariantMap>& out) -> QCoro::Task<> {
                out = co_await Async::runWorker([](const QVariantMap& given) { return given; }, std::move(in));
            }(input, answer));
            if (!answer || !answer->value(QStringLiteral("ok")).toBool()) {
                state.SkipWithError("the pool did not answer");
                break;
            }
        }
    }
    // The hung jobs end with the spooler, before the service goes.
    silent.peer.close();
    spinUntil([&] { return ended == jobs; });
}

void BM_WorkerWhileSpoolerHangs_Till(benchmark::State& state)
{
    measureWorker(state, true);
}

void BM_WorkerWhileSpoolerHangs_Baseline(benchmark::State& state)
{
    measureWorker(state, false);
}

} // namespace

BENCHMARK(BM_PinRouteWhileTicketsHang_Till)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PinRouteWhileTicketsHang_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkerWhileSpoolerHangs_Till)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WorkerWhileSpoolerHangs_Baseline)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    // Kitchen tickets measure their text with the font database, which needs
    // a GUI application; the offscreen platform needs no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return bench::runAll(argc, argv);
}
