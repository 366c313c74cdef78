// The close's receipts with the payment controller and a fiscal module that
// registers every request (a fake on loopback): a receipt whose close could
// not be stored is given back to the retry of the same kind and sum, and
// the stored order carries the one receipt the module issued.

#include "order_state_fixture.h"

#include "controllers/order_controller.h"
#include "controllers/payment_controller.h"
#include "core/database/draft_sale_database.h"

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
            settings.fiscalType = useQpos ? QStringLiteral("qpos") : QStringLiteral("rahmat");
            settings.fiscalDriveUrl = useQpos ? qposModule.baseUrl() : module.baseUrl();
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

    QCoro::Task<> close(OrderCloseOptions options, Place place = table())
    {
        AppModel settings;
        settings.useFiscal = true;
        place.percentNull = true;
        co_await OrderController(ctx, admin(), place, settings).closeOrder(std::nullopt, false, options);
    }

    FakeFiscalModule module{FakeFiscalModule::Type::rahmat};
    FakeFiscalModule qposModule{FakeFiscalModule::Type::qpos};
    bool useQpos = false;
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

// A sale from the draft (no stored order) keeps the id it took at its first
// close. When the module's answer is lost, the next close, and the close
// after a restart (the sale brought back from disk), is the same sale: its
// request is settled instead of sent again under a new id. Rahmat lists the
// receipt, and the close books it; Qpos cannot tell, and without the
// cashier's choice nothing more is sent and the sale stays on the place.
TEST_F(OrderCloseReceiptsTest, ADraftSaleWhoseAnswerWasLostGetsNoSecondReceipt)
{
    struct Case {
        const char* name;
        bool qpos;
        bool restart;
    };
    const Case cases[] = {
        {"rahmat, closed again", false, false},
        {"rahmat, after a restart", false, true},
        {"qpos, closed again", true, false},
        {"qpos, after a restart", true, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        useQpos = c.qpos;
        FakeFiscalModule& fiscal = c.qpos ? qposModule : module;
        const Place place = table(QStringLiteral("counter-%1").arg(++n), QStringLiteral("Counter"));
        const Product tea = product(QStringLiteral("tea-%1").arg(n), QStringLiteral("Tea"), 5000, 100);
        draft()->addItem(line(tea, 2, place.id), nullptr);

        fiscal.dropAnswers = true;
        awaitTask(close({}, place));
        fiscal.dropAnswers = false;
        ASSERT_EQ(fiscal.receipts.size(), 1);
        const QString saleId = fiscal.receipts.last().orderId;
        ASSERT_FALSE(saleId.isEmpty());
        EXPECT_FALSE(store.getOrderById(saleId));

        if (c.restart) {
            ctx = recordingContext();
            login(admin());
            reopenBoxes();
            awaitTask(draft()->loadOrderForPlace(place.id));
            EXPECT_EQ(draftLines(), QStringList{QStringLiteral("Teax2@") + place.id});
        }
        awaitTask(close({}, place));
        settle();
        EXPECT_EQ(fiscal.receipts.size(), 1) << fiscal.receipts.last().orderId.toStdString();
        const std::optional<Order> sold = store.getOrderById(saleId);
        if (c.qpos) {
            EXPECT_FALSE(sold);
            EXPECT_EQ(draft()->saleId(place.id), saleId);
            // The cashier clears the sale: it is forgotten, on disk too.
            draft()->clearPlaceItemsCloser(place.id);
            settle();
        } else {
            ASSERT_TRUE(sold);
            EXPECT_EQ(sold->status, "completed");
            EXPECT_EQ(sold->fiscalSign, fiscal.receipt(saleId)->sign);
            EXPECT_EQ(sold->price, 10000);
        }
        EXPECT_TRUE(draftLines().isEmpty());
        EXPECT_FALSE(awaitTask(DraftSaleDatabase().get(place.id)));
        fiscal.receipts.clear();
    }
}

} // namespace
