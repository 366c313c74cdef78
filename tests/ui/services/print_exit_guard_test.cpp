// Closing the till while kitchen tickets wait for a hung printer: the close
// waits for them within its time, then logs and shows each one not sent.

#include "ui/services/print_exit_guard.h"

#include "core/config/font_utils.h"
#include "core/services/printer_multiple_services.h"
#include "core/utils/async.h"

#include "support/await_task.h"
#include "support/fake_print_service.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

Category kitchenCategory(const QString& id, const char* url, const char* name)
{
    Category c;
    c.id = id;
    c.name = id;
    Json map = Json::object();
    map["url"] = url;
    map["name"] = name;
    c.printerParams = std::optional<Json>(std::in_place, map);
    return c;
}

OrderItem line(const QString& name, const Category& category)
{
    OrderItem item;
    item.product.id = name;
    item.product.name = name;
    item.product.category = category;
    item.amount = 1;
    return item;
}

QMessageBox* shownNotice()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("printsNotSent") && top->isVisible())
            return qobject_cast<QMessageBox*>(top);
    return nullptr;
}

} // namespace

TEST(PrintExitGuard, TicketsNotSentByTheCloseAreLoggedAndShownOneByOne)
{
    test::awaitTask(FontUtils::instance().init());
    FakePrinting fake;
    fake.categories = {kitchenCategory(QStringLiteral("bar"), "ipp://bar", "Bar"),
                       kitchenCategory(QStringLiteral("hot"), "ipp://kitchen", "Kitchen"),
                       kitchenCategory(QStringLiteral("grill"), "ipp://grill", "Grill")};
    fake.service->setMode(QStringLiteral("ipp://kitchen"), FakePrintService::Mode::Hang);
    PrintingContext::Scope scope(fake.context(std::chrono::milliseconds(5000)));
    LogCapture log;

    Order order;
    order.id = QStringLiteral("ord-7");
    order.isarId = 77;
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    bool printed = false;
    const QList<OrderItem> lines{line(QStringLiteral("Choy"), fake.categories[0]),
                                 line(QStringLiteral("Osh"), fake.categories[1]),
                                 line(QStringLiteral("Kabob"), fake.categories[2])};
    Async::unawaited(
        [](Order o, QList<OrderItem> items, bool& done) -> QCoro::Task<> {
            co_await PrinterMultipleServices().printForBack(o, items, std::nullopt, std::nullopt);
            done = true;
        }(order, lines, printed),
        QStringLiteral("test"));
    // The bar ticket went out; the kitchen one hangs, the grill one waits.
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.service->attempts.size() == 2; }, 5000));

    std::optional<bool> left;
    Async::unawaited(
        [](std::optional<bool>& out) -> QCoro::Task<> {
            out = co_await PrintExitGuard::settleAndTell(std::chrono::milliseconds(200), std::chrono::minutes(1));
        }(left),
        QStringLiteral("test"));
    QMessageBox* notice = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (notice = shownNotice()) != nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(notice));
    const QString said = notice->text();
    EXPECT_FALSE(said.contains(QStringLiteral("Bar"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Kitchen"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Grill"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("77"))) << said.toStdString();
    EXPECT_EQ(log.matching(QStringLiteral("not sent before the till closed")).size(), 2);

    QAbstractButton* ok = notice->button(QMessageBox::Ok);
    ASSERT_NE(ok, nullptr);
    QTest::mouseClick(notice->windowHandle(), Qt::LeftButton, {}, ok->mapTo(notice, ok->rect().center()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return left.has_value(); }, 5000));
    EXPECT_TRUE(*left);
    // Nothing more starts while the till is closing.
    fake.service->releaseHanging();
    ASSERT_TRUE(QTest::qWaitFor([&] { return printed; }, 5000));
    EXPECT_EQ(fake.service->attempts.size(), 2) << "the grill ticket is not sent after the close said so";
    Printing::reopenAfterClose();
}
