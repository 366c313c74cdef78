// The close's receipts with the payment controller and a fiscal module that
// registers every request (a fake on loopback): a receipt whose close could
// not be stored is given back to the retry of the same kind and sum, and
// the stored order carries the one receipt the module issued.

#include "order_state_fixture.h"

#include "controllers/order_controller.h"
#include "controllers/payment_controller.h"

#include "support/fake_fiscal_module.h"

#include <sqlite3.h>

using test::awaitTask;

namespace {

class OrderCloseReceiptsTest : public OrderStateTest {
protected:
    void SetUp() override
    {
        OrderStateTest::SetUp();
        OrderController::setFiscalFactory([this](ControllerContextPtr, AppModel settings) {
            settings.fiscalType = QStringLiteral("rahmat");
            settings.fiscalDriveUrl = module.baseUrl();
            return std::make_shared<PaymentController>(std::nullopt, std::make_shared<AppModel>(settings));
        });
        login(admin());
    }
    void TearDown() override
    {
        OrderController::setFiscalFactory({});
        OrderStateTest::TearDown();
    }

    // The disk refuses to store a closed order while this is set.
    void refuseClosedOrders(bool refuse)
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(dir.filePath("default.sqlite").toUtf8().constData(), &raw), SQLITE_OK);
        const char* sql = refuse ? "CREATE TRIGGER refuse_close BEFORE UPDATE ON c_OrderIsar WHEN NEW.x_closed = 1 "
                                   "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
                                 : "DROP TRIGGER refuse_close;";
        ASSERT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(raw);
    }

    QCoro::Task<> close(OrderCloseOptions options)
    {
        AppModel settings;
        settings.useFiscal = true;
        Place place = table();
        place.percentNull = true;
        co_await OrderController(ctx, admin(), place, settings).closeOrder(std::nullopt, false, options);
    }

    FakeFiscalModule module{FakeFiscalModule::Type::rahmat};
};

TEST_F(OrderCloseReceiptsTest, AnAdvanceWhoseCloseWasNotStoredIsNotSentAgain)
{
    Place place = table();
    place.percentNull = true;
    const Order open = storeOpen(place, {line(product("a", "Plov", 120000, 100), 1)});
    OrderCloseOptions advance;
    advance.receiptType = 1;
    advance.partialAmount = 50000;

    refuseClosedOrders(true);
    awaitTask(close(advance));
    settle();
    EXPECT_EQ(ctx->events.last(), "error:Buyurtmani saqlashda xatolik yuz berdi");
    ASSERT_EQ(module.receiptsOf(open.id, 8), 1);

    refuseClosedOrders(false);
    ctx->events.clear();
    awaitTask(close(advance));
    settle();
    EXPECT_TRUE(ctx->events.contains("success:orderClosedSuccessfully")) << ctx->events.join(" | ").toStdString();
    // One advance receipt, and the stored order carries it.
    EXPECT_EQ(module.receiptsOf(open.id, 8), 1);
    const std::optional<Order> closed = store.getOrderById(open.id);
    ASSERT_TRUE(closed);
    EXPECT_EQ(closed->status, "completed");
    EXPECT_EQ(closed->fiscalSign, module.receipt(open.id, 8)->sign);
}

} // namespace
