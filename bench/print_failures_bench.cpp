// Kitchen tickets failing in a rush: two kitchen printers are off, and a
// burst of 30 or 100 orders (a hot and a grill line each) sends its tickets
// at once; every ticket fails and is listed for the cashier. The till's run
// has the failures panel open over a 1440 x 1024 window; the baseline runs
// the same printing with no panel (the failures are only listed). Each
// iteration is one burst on top of the failures already listed (five
// bursts: up to 300 or 1000 rows); the counters are the longest pause of
// the loop during a burst, the highest resident memory and how far the
// memory stands above idle once the cashier has seen every failure.
//
// Failures arriving one by one with the list open (BM_ArrivingFailure_*):
// 30 or 300 failures are listed and the cashier has opened the list; then
// orders come one at a time, each with a hot and a grill line. The till's
// run has both printers off (each order adds two rows to the open list),
// the baseline the same printing with both printers taking the tickets (no
// failure). Each iteration is one order; the counters are the longest pause
// of the loop from the order's tickets to the rows painted, and per order
// the pixels the list's rows and the page under the panel painted again.

#include "bench_widgets.h"

#include "core/config/font_utils.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printing/print_failures.h"
#include "core/services/printing/print_service.h"
#include "core/utils/async.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/print_failures_panel.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <qcoro/qcorotimer.h>

#include <malloc.h>

namespace {

// A printing service whose printers are all off: every job fails a moment
// later with the words CUPS gives for such a printer.
class PrintersOff final : public PrintService {
public:
    // Off: every job fails; on: every job is taken.
    bool off = true;
    QCoro::Task<QList<PrinterInfo>> listPrinters() override { co_return QList<PrinterInfo>{}; }
    QCoro::Task<bool> directPrint(PrinterInfo printer, QByteArray, DirectPrintOptions) override
    {
        co_await QCoro::sleepFor(std::chrono::milliseconds(2));
        if (!off)
            co_return true;
        throw std::runtime_error("printer " + printer.url.toStdString()
                                 + ": not printed within 20000 ms: job 12 is processing, not taken by the printer "
                                   "(The printer may not exist or is unavailable at this time.); job 12 was "
                                   "withdrawn and will not print");
    }
};

Category kitchenPlace(const char* id, const char* url)
{
    Category category;
    category.id = QString::fromLatin1(id);
    category.name = QString::fromLatin1(id);
    Json map = Json::object();
    map["url"] = url;
    map["name"] = url;
    category.printerParams = std::optional<Json>(std::in_place, map);
    return category;
}

PrintingContext printersOffContext(const QList<Category>& categories, bool off = true)
{
    PrintingContext context;
    auto service = std::make_shared<PrintersOff>();
    service->off = off;
    context.service = service;
    context.settings = []() -> QCoro::Task<AppModel> { co_return AppModel{}; };
    context.categories = [categories]() -> QCoro::Task<QList<Category>> { co_return categories; };
    context.servicePercents = []() -> QCoro::Task<QList<Percent>> { co_return QList<Percent>{}; };
    context.ingredients = []() -> QCoro::Task<QList<Ingredient>> { co_return QList<Ingredient>{}; };
    context.audit = [](std::optional<Employee>, QString, QString) -> QCoro::Task<> { co_return; };
    return context;
}

Order rushOrder(int number)
{
    Order order;
    order.id = QStringLiteral("ord-%1").arg(number);
    order.isarId = number;
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    order.place.id = QStringLiteral("t%1").arg(number % 40);
    order.place.name = QStringLiteral("Stol %1").arg(number % 40);
    return order;
}

OrderItem rushLine(const char* name, const Category& category)
{
    OrderItem item;
    item.product.id = QString::fromLatin1(name);
    item.product.name = QString::fromLatin1(name);
    item.product.category = category;
    item.amount = 1;
    return item;
}

qint64 statusKibOf(const char* key)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
    return 0;
}

void failureBurst(benchmark::State& state, bool panel)
{
    const int orders = int(state.range(0));
    bench::awaitVoid(FontUtils::instance().init());
    const QList<Category> places{kitchenPlace("hot", "Hot"), kitchenPlace("grill", "Grill")};
    PrintingContext::Scope scope(printersOffContext(places));
    PrintFailures::instance().clear();

    std::unique_ptr<QWidget> window;
    PrintFailuresPanel* shown = nullptr;
    if (panel) {
        window = std::make_unique<QWidget>();
        window->resize(1440, 1024);
        shown = new PrintFailuresPanel(window.get());
        window->show();
    }
    bench::spinUntil([] { return false; }, 50);
    malloc_trim(0);
    const qint64 idleKib = statusKibOf("VmRSS:");

    int next = 1;
    for (auto _ : state) {
        const qsizetype listed = PrintFailures::instance().count();
        // The orders come one after another, each in a turn of the loop
        // of its own, as the screens and the terminals send them.
        int started = 0;
        QTimer arrivals;
        arrivals.setInterval(1);
        QObject::connect(&arrivals, &QTimer::timeout, [&] {
            if (started == orders) {
                arrivals.stop();
                return;
            }
            ++started;
            Async::unawaited(PrinterMultipleServices().printForBack(
                                 rushOrder(next++), {rushLine("Osh", places[0]), rushLine("Kabob", places[1])},
                                 std::nullopt, std::nullopt),
                             QStringLiteral("bench"));
        });
        const qint64 gap = bench::guiGap([&] { arrivals.start(); },
                                         [&] { return PrintFailures::instance().count() == listed + 2 * orders; });
        if (shown && !shown->expanded()) {
            // The cashier opens the list with a tap on the bar.
            bench::spinUntil([&] { return shown->barTakesPress(); }, 2000);
            QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                              shown->bar()->mapTo(window.get(), shown->bar()->rect().center()));
        }
        // The rows painted.
        bench::spinUntil([] { return false; }, 30);
        state.SetIterationTime(double(gap) / 1000.0);
        bench::reportGuiGap(state, gap);
    }
    state.counters["rows"] = double(PrintFailures::instance().count());
    state.counters["peak_mib"] = double(statusKibOf("VmHWM:")) / 1024.0;
    state.counters["idle_mib"] = double(idleKib) / 1024.0;
    // The cashier has seen them all.
    PrintFailures::instance().clear();
    bench::spinUntil([] { return false; }, 50);
    malloc_trim(0);
    state.counters["after_seen_above_idle_mib"] = double(statusKibOf("VmRSS:") - idleKib) / 1024.0;
    window.reset();
}

// What lies under the panel on a wide window: the menu's product tiles,
// each a rounded card with a picture band, its name and its price.
class TilesPage final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillRect(event->rect(), QColor(0xF5, 0xF6, 0xF8));
        const QSize tile(168, 188);
        for (int y = 96; y < height(); y += tile.height() + 12) {
            for (int x = 16; x < width() - 440; x += tile.width() + 12) {
                const QRect card(QPoint(x, y), tile);
                if (!event->region().intersects(card))
                    continue;
                painter.setPen(QColor(0xE0, 0xE0, 0xE0));
                painter.setBrush(Qt::white);
                painter.drawRoundedRect(card, 12, 12);
                QLinearGradient band(card.topLeft(), card.topRight());
                band.setColorAt(0, QColor(0x0B, 0xC2, 0x66));
                band.setColorAt(1, QColor(0xE0, 0xA8, 0x00));
                painter.fillRect(card.adjusted(8, 8, -8, -96), band);
                painter.setPen(QColor(0x21, 0x21, 0x21));
                painter.drawText(card.adjusted(10, 100, -10, -40), Qt::AlignLeft | Qt::TextWordWrap,
                                 QStringLiteral("Osh (to'y) %1").arg(x + y));
                painter.drawText(card.adjusted(10, 150, -10, -8), Qt::AlignLeft, QStringLiteral("45 000 UZS"));
            }
        }
    }
};

// Counts the pixels painted by the rows of a list and by the page under
// it while installed.
class PaintedPixels final : public QObject {
public:
    PaintedPixels(QWidget* rows, QWidget* page) : _rows(rows), _page(page) { qApp->installEventFilter(this); }
    ~PaintedPixels() override { qApp->removeEventFilter(this); }
    qint64 rows = 0;
    qint64 page = 0;

protected:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && (object == _rows || object == _page)) {
            const QRect area = static_cast<QPaintEvent*>(event)->rect();
            (object == _rows ? rows : page) += qint64(area.width()) * area.height();
        }
        return false;
    }

private:
    QObject* _rows;
    QObject* _page;
};

void arrivingFailure(benchmark::State& state, bool printersOff)
{
    const int listedBefore = int(state.range(0));
    bench::awaitVoid(FontUtils::instance().init());
    const QList<Category> places{kitchenPlace("hot", "Hot"), kitchenPlace("grill", "Grill")};
    PrintFailures::instance().clear();
    QWidget window;
    window.resize(1440, 1024);
    auto* page = new TilesPage(&window);
    page->setGeometry(window.rect());
    auto* shown = new PrintFailuresPanel(&window);
    window.show();
    int next = 1;
    {
        // The failures already listed, and the list the cashier opened.
        PrintingContext::Scope off(printersOffContext(places));
        for (int i = 0; i < listedBefore / 2; ++i)
            Async::unawaited(PrinterMultipleServices().printForBack(
                                 rushOrder(next++), {rushLine("Osh", places[0]), rushLine("Kabob", places[1])},
                                 std::nullopt, std::nullopt),
                             QStringLiteral("bench"));
        bench::spinUntil([&] { return PrintFailures::instance().count() >= listedBefore; }, 60000);
        bench::spinUntil([&] { return shown->barTakesPress(); }, 2000);
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                          shown->bar()->mapTo(&window, shown->bar()->rect().center()));
        bench::spinUntil([] { return false; }, 100);
    }
    PrintingContext::Scope scope(printersOffContext(places, printersOff));
    PaintedPixels painted(shown->list()->viewport(), page);
    for (auto _ : state) {
        bool printed = false;
        QElapsedTimer since;
        const qint64 gap = bench::guiGap(
            [&] {
                Async::unawaited(
                    [](Order order, QList<OrderItem> lines, bool& done) -> QCoro::Task<> {
                        co_await PrinterMultipleServices().printForBack(order, lines, std::nullopt, std::nullopt);
                        done = true;
                    }(rushOrder(next++), {rushLine("Osh", places[0]), rushLine("Kabob", places[1])}, printed),
                    QStringLiteral("bench"));
            },
            // The rows painted after the last ticket ended.
            [&] {
                if (printed && !since.isValid())
                    since.start();
                return since.isValid() && since.elapsed() >= 30;
            });
        state.SetIterationTime(double(gap) / 1000.0);
        bench::reportGuiGap(state, gap);
    }
    state.counters["rows"] = double(PrintFailures::instance().count());
    state.counters["list_open"] = shown->expanded() ? 1 : 0;
    state.counters["rows_px_per_order"] = double(painted.rows) / double(state.iterations());
    state.counters["page_px_per_order"] = double(painted.page) / double(state.iterations());
    PrintFailures::instance().clear();
    bench::spinUntil([] { return false; }, 50);
}

void BM_ArrivingFailure_Baseline(benchmark::State& state)
{
    arrivingFailure(state, false);
}

void BM_ArrivingFailure_Till(benchmark::State& state)
{
    arrivingFailure(state, true);
}

void BM_FailureBurst_Baseline(benchmark::State& state)
{
    failureBurst(state, false);
}

void BM_FailureBurst_Till(benchmark::State& state)
{
    failureBurst(state, true);
}

} // namespace

BENCHMARK(BM_FailureBurst_Baseline)->Arg(30)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FailureBurst_Till)->Arg(30)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ArrivingFailure_Baseline)->Arg(30)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_ArrivingFailure_Till)->Arg(30)->Arg(300)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    return bench::runScreenBenchmarks(argc, argv);
}
