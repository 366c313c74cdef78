// Building the PDF of a 10-line customer receipt with the till's layout
// engine, beside the floor it cannot beat: a bare QPdfWriter page drawing the
// same texts at fixed places with the same fonts. Goal: within 3x.

#include "core/config/font_utils.h"
#include "core/services/printer_services.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <benchmark/benchmark.h>

namespace {

// Times two ways of making a small receipt PDF in memory. One order of ten fixed lines feeds both
// cases: the till's case lays it out through PrinterServices, while the baseline flattens it into
// a list of 56 texts and paints them on a plain grid. Both prepare their input before the timed
// loop, so a pass covers the making of the document and not the order. The Qt application and the
// fonts must be set up before either case runs, which main does.
Order tenLineOrder()
{
    Order order;
    order.id = QStringLiteral("bench-order");
    order.isarId = 1204;
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    order.status = QStringLiteral("completed");
    order.employee.fullname = QStringLiteral("Ali Valiyev");
    order.employee.roleName = QStringLiteral("kassir");
    order.place.name = QStringLiteral("Stol 5");
    for (int i = 0; i < 10; ++i) {
        OrderItem item;
        item.product.name = QStringLiteral("Product number %1").arg(i + 1);
        item.product.price = 12500 + 1000 * i;
        item.amount = 1 + i % 3;
        order.price += item.product.price * item.amount;
        order.products.append(item);
    }
    // Has to follow the loop, which adds up the price: 12500 x 1 + 13500 x 2 + 14500 x 3 and so on
    // give 324500, paid here as one cash sum.
    order.paymentTypes = {Percent(QStringLiteral("cash"), order.price)};
    return order;
}

AppModel settings()
{
    AppModel model;
    model.shopName = QStringLiteral("Oqtepa Lavash");
    model.shopAddress = QStringLiteral("Toshkent, Amir Temur 1");
    return model;
}

void BM_Receipt_Till(benchmark::State& state)
{
    const PrinterServices receipt(settings(), tenLineOrder());
    for (auto _ : state) {
        // Layout and PDF writing are both inside the loop; only the receipt object is reused
        // between passes.
        const QByteArray pdf = receipt.buildDocument({}, {}, {}).toPdf(pdf::Cut::ToContent);
        benchmark::DoNotOptimize(pdf.data());
    }
}
BENCHMARK(BM_Receipt_Till)->Unit(benchmark::kMillisecond);

void BM_Receipt_Baseline(benchmark::State& state)
{
    const Order order = tenLineOrder();
    QStringList texts{QStringLiteral("Oqtepa Lavash"), QStringLiteral("Toshkent, Amir Temur 1"), QStringLiteral("order: 1204"),
                      QStringLiteral("products"), QStringLiteral("amo."), QStringLiteral("pri."), QStringLiteral("tota")};
    for (const OrderItem& item : order.products)
        texts << item.product.name << QString::number(item.amount) << QString::number(item.product.price)
              << QString::number(item.product.price * item.amount);
    texts << QStringLiteral("total: 180 000 UZS") << QStringLiteral("Kassir: Ali Valiyev")
          << QStringLiteral("placeNameLabel: Stol 5") << QStringLiteral("createdDate: 2024.05.01 12:30")
          << QStringLiteral("status: completed") << QStringLiteral("total: 180 000 UZS") << QStringLiteral("Cash 180 000 UZS")
          << QStringLiteral("thanksForOrder") << QStringLiteral("v2.8.210");
    QFont body = FontUtils::instance().medium();
    body.setPointSizeF(9);
    QFont bold = FontUtils::instance().bold();
    bold.setPointSizeF(9);
    for (auto _ : state) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        {
            // The inner block ends the painter first and the writer second, which completes the
            // PDF in the buffer before its bytes are used below.
            QPdfWriter writer(&buffer);
            // At 72 dots per inch one drawing unit is one point, so the positions below are in
            // points of the 204 x 500 page.
            writer.setResolution(72);
            writer.setPageSize(QPageSize(QSizeF(204, 500), QPageSize::Point, QString(), QPageSize::ExactMatch));
            writer.setPageMargins(QMarginsF(0, 0, 0, 0));
            QPainter painter(&writer);
            double y = 14;
            for (int i = 0; i < texts.size(); ++i) {
                // Four texts to a row, at x = 6, 51, 96 and 141, the fourth in bold. The 56 texts
                // fill 14 rows, the last at y = 14 + 13 x 14 = 196.
                painter.setFont(i % 4 == 3 ? bold : body);
                painter.drawText(QPointF(6 + (i % 4) * 45, y), texts[i]);
                if (i % 4 == 3)
                    y += 14;
            }
        }
        benchmark::DoNotOptimize(bytes.data());
    }
}
BENCHMARK(BM_Receipt_Baseline)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv)
{
    // Qt picks its platform plugin while the application object is constructed, so the variable
    // must be set before that; a value given from outside is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    // The fonts load without suspending, so the task has completed here.
    FontUtils::instance().init();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
