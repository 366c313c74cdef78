// Kitchen tickets that did not print, as the cashier meets them: a real
// CUPS server in front of a kitchen printer that is switched off, two
// orders a moment apart, each failure listed by its order, place and
// printer until the cashier sends it again or has seen it.

#include "ui/widgets/print_failures_panel.h"

#include "core/config/font_utils.h"
#include "core/services/printer_multiple_services.h"
#include "core/services/printing/cups_print_service.h"
#include "core/services/printing/print_failures.h"
#include "core/utils/async.h"

#include "support/await_task.h"
#include "support/fake_print_service.h"
#include "support/real_cupsd.h"

#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QWidget* failureRowNaming(QWidget& window, const QString& part)
{
    for (QLabel* subject : window.findChildren<QLabel*>(QStringLiteral("printFailureSubject")))
        if (subject->isVisible() && subject->text().contains(part))
            return subject->parentWidget();
    return nullptr;
}

void pressOn(QWidget& window, QWidget* control)
{
    ASSERT_NE(control, nullptr);
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, control->mapTo(&window, control->rect().center()));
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
    Category hot;
    hot.id = QStringLiteral("hot");
    hot.name = QStringLiteral("Hot");
    Json map = Json::object();
    map["url"] = "Hot";
    map["name"] = "Kitchen";
    hot.printerParams = std::optional<Json>(std::in_place, map);
    fake.categories = {hot};
    PrintingContext context = fake.context(std::chrono::milliseconds(1000));
    context.withdrawLimit = std::chrono::milliseconds(3000);
    context.service = std::make_shared<CupsPrintService>(CupsPrintService::Config{
        .server = cupsd.server(), .timeout = std::chrono::milliseconds(20000), .poll = std::chrono::milliseconds(50),
        .withdrawTimeout = std::chrono::milliseconds(2400)});
    PrintingContext::Scope scope(context);

    QWidget window;
    window.resize(1000, 700);
    auto* panel = new PrintFailuresPanel(&window);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_FALSE(panel->isVisible());

    auto osh = [&hot](double amount) {
        OrderItem item;
        item.product.id = QStringLiteral("osh");
        item.product.name = QStringLiteral("Osh");
        item.product.category = hot;
        item.amount = amount;
        return item;
    };
    Async::unawaited(PrinterMultipleServices().printForBack(kitchenOrder(12, QStringLiteral("Stol 5")), {osh(2)},
                                                            std::nullopt, std::nullopt),
                     QStringLiteral("test"));
    Async::unawaited(PrinterMultipleServices().printForBack(kitchenOrder(13, QStringLiteral("Stol 6")), {osh(1)},
                                                            std::nullopt, std::nullopt),
                     QStringLiteral("test"));
    ASSERT_TRUE(QTest::qWaitFor([] { return PrintFailures::instance().list().size() == 2; }, 20000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 2000));

    QWidget* first = nullptr;
    QWidget* second = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        first = failureRowNaming(window, QStringLiteral("#12"));
        second = failureRowNaming(window, QStringLiteral("#13"));
        return first && second;
    }, 2000));
    const QString firstSays = first->findChild<QLabel*>(QStringLiteral("printFailureSubject"))->text();
    for (const char* part : {"Zal 1 Stol 5", "Kitchen"})
        EXPECT_TRUE(firstSays.contains(QString::fromLatin1(part))) << firstSays.toStdString();
    EXPECT_TRUE(failureRowNaming(window, QStringLiteral("Zal 1 Stol 6")) == second);
    // The spooler's words stand apart, beneath our own.
    const QString detail = first->findChild<QLabel*>(QStringLiteral("printFailureDetail"))->text();
    EXPECT_TRUE(detail.contains(QStringLiteral("not taken by the printer"))) << detail.toStdString();
    EXPECT_FALSE(firstSays.contains(QStringLiteral("not taken"))) << firstSays.toStdString();
    EXPECT_TRUE(fake.notices.isEmpty()) << "no toast that goes by itself";
    EXPECT_TRUE(fake.audits.isEmpty());

    // The printer is back: the first ticket is sent again and prints once.
    kitchen.switchOn();
    pressOn(window, first->findChild<QPushButton*>(QStringLiteral("printFailureSendAgain")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.audits.size() == 1; }, 20000));
    EXPECT_EQ(kitchen.printed.size(), 1);
    EXPECT_TRUE(fake.audits[0].newValue.contains(QStringLiteral("\"orderId\":\"ord-12\""))) << fake.audits[0].newValue.toStdString();
    ASSERT_EQ(PrintFailures::instance().list().size(), 1);
    EXPECT_TRUE(PrintFailures::instance().list()[0].subject.contains(QStringLiteral("#13")));

    ASSERT_TRUE(QTest::qWaitFor([&] { return (second = failureRowNaming(window, QStringLiteral("#13"))) != nullptr; },
                                2000));
    pressOn(window, second->findChild<QPushButton*>(QStringLiteral("printFailureSeen")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible(); }, 2000));
    EXPECT_TRUE(PrintFailures::instance().list().isEmpty());
    EXPECT_EQ(kitchen.printed.size(), 1) << "seen is not sent";
}
