// Service percents in box "percent" and the split of an order's payments.

#include "order_store_fixture.h"

#include "core/database/order_percent_database.h"

using test::awaitTask;

TEST_F(OrderStoreTest, ServicePercentsAlwaysAddAndDeleteOnlyWhatIsStored)
{
    OrderPercentDatabase percents;
    Percent a("Xizmat", 10, "given-id"), b("Xizmat", 10);
    awaitTask(percents.set(a));
    awaitTask(percents.set(b));
    EXPECT_NE(a.id, "given-id");
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(awaitTask(percents.get()).size(), 2);
    EXPECT_EQ(awaitTask(percents.getPercentById(a.id))->percent, 10);
    // The name stays as typed: it is printed and registered as it is.
    EXPECT_EQ(awaitTask(percents.getPercentById(a.id))->name, "Xizmat");
    EXPECT_EQ(awaitTask(percents.get()).first().name, "Xizmat");

    sync(); // the creations are sent: the deletion is an entry of its own
    awaitTask(percents.delete_("not-stored"));
    awaitTask(percents.delete_(a.id));
    EXPECT_EQ(awaitTask(percents.get()).size(), 1);
    EXPECT_EQ(linesOf(sentAndWaiting()).filter("PERCENT").size(), 3);
    EXPECT_EQ(outboxLines().filter("PERCENT_DELETED " + a.id).size(), 1);
}

TEST(CalcPaymentsTest, WholePartsOfCashAndTheRest)
{
    auto order = [](QList<Percent> lines, double price = 0) {
        Order o;
        o.paymentTypes = std::move(lines);
        o.price = price;
        return o;
    };
    struct Case {
        const char* name;
        Order order;
        PaymentSplit split;
    };
    const QList<Case> cases = {
        {"cash and card", order({Percent("cash", 100.9), Percent("cash", 50.5), Percent("card", 200.7)}), {150, 200}},
        {"no lines: the price", order({}, 99.99), {99, 0}},
        {"only exactly cash is cash", order({Percent("Cash", 70.2)}), {0, 70}},
        {"negative cut towards zero", order({Percent("cash", -10.7)}), {-10, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(calcPayments(c.order), c.split);
    }
}
