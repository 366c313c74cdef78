// From a tap on an order line (the desktop's compact card) to the first
// picture of its detail sheet, and from the payment entry's opening to the
// first picture of its sheet: what a cashier with a queue waits before the
// screen answers. The tap is a press and a release on the window; the clock
// runs from the release to the sheet's first paint.
//
// Baselines: the same wait done by bare Qt: the platform's double-click
// interval (a tap on a card that also takes a double tap cannot act sooner)
// counted from the press, then a plain widget of the sheet's size shown at
// the right edge of the same window until its first paint.

#include "bench_screens.h"
#include "bench_widgets.h"
#include "providers/catalogue_providers.h"
#include "ui/config/app_router.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/screens/order_screens/order_item_card.h"
#include "ui/screens/order_screens/order_item_detail.h"
#include "ui/screens/order_screens/order_items_page.h"
#include "ui/screens/order_screens/orders_widgets/order_payment_screen.h"
#include "ui/widgets/app_dialogs.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include <benchmark/benchmark.h>

namespace {

using bench::spinUntil;
using bench::waitExposed;

// The time of the first paint of a widget of a name, on one clock.
class SheetFirstPaint : public QObject {
public:
    SheetFirstPaint(QString name, const QElapsedTimer& clock) : _name(std::move(name)), _clock(clock)
    {
        qApp->installEventFilter(this);
    }
    ~SheetFirstPaint() override { qApp->removeEventFilter(this); }
    qint64 at = -1;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (at < 0 && event->type() == QEvent::Paint && watched->objectName() == _name)
            at = _clock.nsecsElapsed();
        return false;
    }

private:
    QString _name;
    const QElapsedTimer& _clock;
};

struct LineSheetScene {
    AppNavigator* navigator = nullptr;
    OrderItemsPage* panel = nullptr;

    bool open()
    {
        bench::openCatalogue(20, 1000000);
        // The compact cards of the desktop's menu mode: a tap opens the
        // detail sheet, a double tap the comment.
        bench::awaitVoid(setMenuMode(globalContainer(), true));
        Place place;
        place.id = QStringLiteral("bench-sheet");
        place.name = QStringLiteral("3");
        navigator = new AppNavigator;
        AppNavigator::setRoot(navigator);
        navigator->resize(1440, 1024);
        auto* page = new MenuPage(place);
        AppRouter::open(navigator, page);
        navigator->show();
        waitExposed(*navigator);
        spinUntil([&] { return (panel = navigator->findChild<OrderItemsPage*>()) != nullptr; });
        if (!panel)
            return false;
        OrderItem line;
        line.product = bench::catalogueProduct(0, 1000000);
        line.amount = 1;
        line.placeId = place.id;
        OrderTaking::addMultiple({line}, nullptr, true);
        spinUntil([&] { return panel->model()->rowCount() == 1; });
        spinUntil([] { return false; }, 300);
        return panel->model()->rowCount() == 1 && panel->lines()->lineDelegate()->look() == OrderLineLook::compact;
    }
    ~LineSheetScene() { delete navigator; }

    // The centre of the first card's body, in the window.
    QPoint cardBody() const
    {
        const QRect body = panel->lines()->lineDelegate()->partRect(panel->lines()->cardRect(0), panel->model()->row(0),
                                                                    OrderLinePart::body);
        return panel->lines()->viewport()->mapTo(navigator->window(), body.center());
    }
};

void BM_LineDetailSheet_Till(benchmark::State& state)
{
    LineSheetScene scene;
    if (!scene.open()) {
        state.SkipWithError("no compact order line");
        return;
    }
    for (auto _ : state) {
        QElapsedTimer clock;
        SheetFirstPaint painted(QStringLiteral("orderItemDetailScreen"), clock);
        const QPoint at = scene.cardBody();
        QTest::mousePress(scene.navigator->windowHandle(), Qt::LeftButton, {}, at);
        QTest::qWait(60);
        clock.start();
        QTest::mouseRelease(scene.navigator->windowHandle(), Qt::LeftButton, {}, at);
        spinUntil([&] { return painted.at >= 0; }, 5000);
        if (painted.at < 0) {
            state.SkipWithError("the detail sheet did not show");
            break;
        }
        state.SetIterationTime(double(painted.at) / 1e9);
        AppRouter::close(scene.navigator);
        spinUntil([&] { return !scene.navigator->findChild<OrderItemDetailScreen*>(); }, 5000);
        // No second tap reads as a double click of the first.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    }
}

void BM_LineDetailSheet_Baseline(benchmark::State& state)
{
    QWidget window;
    window.resize(1440, 1024);
    window.show();
    waitExposed(window);
    const int interval = QGuiApplication::styleHints()->mouseDoubleClickInterval();
    for (auto _ : state) {
        QElapsedTimer clock;
        SheetFirstPaint painted(QStringLiteral("baselineSheet"), clock);
        QElapsedTimer sincePress;
        sincePress.start();
        QTest::qWait(60);
        clock.start();
        QWidget* sheet = nullptr;
        QTimer::singleShot(std::max<qint64>(0, interval - sincePress.elapsed()), &window, [&] {
            sheet = new QWidget(&window);
            sheet->setObjectName(QStringLiteral("baselineSheet"));
            sheet->setAutoFillBackground(true);
            sheet->setGeometry(1440 - 600, 0, 600, 1024);
            sheet->show();
        });
        spinUntil([&] { return painted.at >= 0; }, 5000);
        state.SetIterationTime(double(painted.at) / 1e9);
        delete sheet;
    }
}

// A side sheet, from the call that opens it to its first picture, beside a
// plain widget of its width shown at the window's edge: an empty sheet (the
// slide alone) and the payment entry (built and laid out too).
void BM_PaymentSheetFirstPicture_Till(benchmark::State& state)
{
    auto* navigator = new AppNavigator;
    AppNavigator::setRoot(navigator);
    navigator->resize(1440, 1024);
    AppRouter::open(navigator, new QWidget);
    navigator->show();
    waitExposed(*navigator);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        auto* sheet = new OrderPaymentScreen(AppColors(false), 125000, {}, [](QList<Percent>) {});
        SheetFirstPaint painted(sheet->objectName(), clock);
        pushDesktopModal(sheet, navigator, 560.0);
        spinUntil([&] { return painted.at >= 0; }, 5000);
        state.SetIterationTime(double(painted.at) / 1e9);
        AppRouter::close(navigator);
        spinUntil([&] { return navigator->depth() == 1; }, 5000);
    }
    delete navigator;
}

void BM_SideSheetFirstPicture_Till(benchmark::State& state)
{
    auto* navigator = new AppNavigator;
    AppNavigator::setRoot(navigator);
    navigator->resize(1440, 1024);
    AppRouter::open(navigator, new QWidget);
    navigator->show();
    waitExposed(*navigator);
    for (auto _ : state) {
        QElapsedTimer clock;
        SheetFirstPaint painted(QStringLiteral("benchSideSheet"), clock);
        auto* content = new QWidget;
        content->setObjectName(QStringLiteral("benchSideSheet"));
        content->setAutoFillBackground(true);
        clock.start();
        pushDesktopModal(content, navigator, 600.0);
        spinUntil([&] { return painted.at >= 0; }, 5000);
        state.SetIterationTime(double(painted.at) / 1e9);
        AppRouter::close(navigator);
        spinUntil([&] { return navigator->depth() == 1; }, 5000);
    }
    delete navigator;
}

void BM_SideSheetFirstPicture_Baseline(benchmark::State& state)
{
    QWidget window;
    window.resize(1440, 1024);
    window.show();
    waitExposed(window);
    for (auto _ : state) {
        QElapsedTimer clock;
        SheetFirstPaint painted(QStringLiteral("baselineSideSheet"), clock);
        clock.start();
        auto* sheet = new QWidget(&window);
        sheet->setObjectName(QStringLiteral("baselineSideSheet"));
        sheet->setAutoFillBackground(true);
        sheet->setGeometry(1440 - 600, 0, 600, 1024);
        sheet->show();
        spinUntil([&] { return painted.at >= 0; }, 5000);
        state.SetIterationTime(double(painted.at) / 1e9);
        delete sheet;
    }
}

} // namespace

BENCHMARK(BM_LineDetailSheet_Baseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_LineDetailSheet_Till)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_SideSheetFirstPicture_Baseline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SideSheetFirstPicture_Till)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
BENCHMARK(BM_SideSheetFirstPicture_Baseline)
    ->Name("BM_PaymentSheetFirstPicture_Baseline")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
BENCHMARK(BM_PaymentSheetFirstPicture_Till)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

int main(int argc, char** argv)
{
    return bench::runScreenBenchmarks(argc, argv);
}
