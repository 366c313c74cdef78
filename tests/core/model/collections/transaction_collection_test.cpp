/*
 * Checks ledger transactions on their way between Transaction, the stored TransactionIsar and the
 * queries over the collection. toIsar reduces the order to its id and clears the employee's pin
 * code; fromIsar takes the database as well, because it looks the order up again. The fixture
 * therefore opens the order and transaction collections together, and its helpers store a
 * transaction and reduce results to ids, so that sorted queries are compared by content and order
 * at once. One test without the fixture starts from an old schema and reopens the database with
 * the current ones.
 */
#include "collection_fixture.h"

#include "core/database/isar_converters.h"
#include "core/database/object_db/isar_schema.h"
#include "core/model/order/order_fixtures.h"
#include "core/model/transaction_model/transaction_isar_query.h"
#include "core/model/transaction_model/transaction_model.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// The collection as an older version stored it: only an id.
struct OldTransactionIsar {
    qint64 isarId = isarAutoIncrement;
    QString id;
    static const IsarSchema<OldTransactionIsar>& schema()
    {
        // The name has to be that of the current collection, or the reopened database would not
        // show the object there.
        static const auto s = isarCollectionSchema<OldTransactionIsar>(
            "TransactionIsar", "isarId", &OldTransactionIsar::isarId,
            {isarProperty("id", &OldTransactionIsar::id)});
        return s;
    }
};

// The value is fixed at 1000. Leaving out the category stores none, which is different from
// passing an empty one.
Transaction transaction(const QString& id, const QString& createdDate, const QString& paymentType,
                        std::optional<QString> category = std::nullopt)
{
    Transaction t;
    t.id = id;
    t.createdDate = createdDate;
    t.paymentType = paymentType;
    t.value = 1000;
    t.category = category;
    return t;
}

class TransactionCollectionTest : public ::testing::Test {
protected:
    TempIsar isar{{&OrderIsar::schema(), &TransactionIsar::schema()}};
    IsarCollection<TransactionIsar> transactions()
    {
        return GetTransactionIsarCollection::transactionIsars(*isar);
    }
    TransactionIsarQuery query() { return TransactionIsarQuery(transactions()); }

    // Works on a converted copy, so the caller's transaction stays untouched and the key comes
    // back as the result of writeTxn.
    qint64 store(const Transaction& t)
    {
        TransactionIsar s = TransactionToIsar::toIsar(t);
        return isar->writeTxn([&] { return transactions().put(s); });
    }
    QStringList ids(const QList<TransactionIsar>& list)
    {
        QStringList out;
        for (const auto& t : list)
            out.append(t.id);
        return out;
    }
};

TEST_F(TransactionCollectionTest, Schema)
{
    const auto& s = TransactionIsar::schema();
    EXPECT_EQ(s.name(), "TransactionIsar");
    EXPECT_EQ(s.id(), -3328880118366817659);
    EXPECT_EQ(propertyNames(s), (QStringList{"category", "createdDate", "employee", "id", "note", "orderId",
                                             "paymentType", "paymentTypes", "value"}));
    // The start-up check for records without a category reads them
    // through the first index; the ledger reads a day or a range through
    // the second.
    ASSERT_EQ(s.indexes().size(), 2);
    EXPECT_EQ(s.indexes().first().property, "category");
    EXPECT_EQ(s.indexes().last().property, "createdDate");
    // A value index keeps the strings in order and can serve prefixes and ranges; a hash index
    // could serve equality only.
    EXPECT_EQ(s.indexes().last().type, IsarIndexType::Value);
    EXPECT_EQ(TransactionIsar::defaultCategories,
              (QStringList{"Buyurtma", "Oylik maosh", "Kommunal", "Xarid", "Ijara", "Boshqa"}));
}

TEST_F(TransactionCollectionTest, ConvertsKeepingOrderIdEmployeeWithoutPinAndLines)
{
    Transaction t = transaction("t1", "2024-05-01T10:00:00.000", "cash, card", "Buyurtma");
    t.order = orderFixtures::bareOrder("o-77");
    t.employee = orderFixtures::employee();
    t.paymentTypes = QList<Percent>{Percent("cash", 600, "p1", "2024-05-01"), Percent("card", 400)};
    // Conversion alone, with nothing stored: order o-77 need not exist for its id to be kept.
    const TransactionIsar s = TransactionToIsar::toIsar(t);
    EXPECT_EQ(s.isarId, isarAutoIncrement);
    EXPECT_EQ(s.orderId, QString("o-77"));
    ASSERT_TRUE(s.employee);
    EXPECT_EQ(s.employee->pincode, "");
    EXPECT_EQ(s.employee->fullname, "Ali Valiyev");
    ASSERT_EQ(s.paymentTypes.size(), 2);
    EXPECT_EQ(s.paymentTypes[0].name, "cash");
    EXPECT_EQ(s.paymentTypes[0].amount, 600.0);

    // A date of x does not stop the conversion. An absent list of payment lines becomes an empty
    // one, while order, employee and category stay absent.
    const TransactionIsar bare = TransactionToIsar::toIsar(transaction("t2", "x", "cash"));
    EXPECT_FALSE(bare.orderId || bare.employee || bare.category);
    EXPECT_TRUE(bare.paymentTypes.isEmpty());
}

TEST_F(TransactionCollectionTest, ReadsBackWithItsOrder)
{
    // The order has to be in the database before the transaction is read, as the transaction
    // stores just its id.
    OrderIsar order = OrderToIsar::toIsar(orderFixtures::bareOrder("o-1"));
    isar->writeTxn([&] { isar->collection<OrderIsar>().put(order); });

    Transaction paid = transaction("t1", "2024-05-01T10:00:00.000", "cash", "Buyurtma");
    paid.order = orderFixtures::bareOrder("o-1");
    paid.note = "Buyurtma bo'yicha";
    paid.value = 42000.5;
    Transaction lost = transaction("t2", "2024-05-01T11:00:00.000", "card");
    // No order with this id is stored, so reading the transaction gives no order instead of
    // failing.
    lost.order = orderFixtures::bareOrder("o-gone");

    const Transaction back = Transaction::fromIsar(*transactions().get(store(paid)), *isar);
    ASSERT_TRUE(back.order);
    EXPECT_EQ(back.order->id, "o-1");
    EXPECT_EQ(back.id, "t1");
    EXPECT_EQ(back.note, "Buyurtma bo'yicha");
    EXPECT_EQ(back.value, 42000.5);
    EXPECT_EQ(back.createdDate, "2024-05-01T10:00:00.000");
    EXPECT_EQ(back.category, QString("Buyurtma"));
    ASSERT_TRUE(back.paymentTypes);
    EXPECT_TRUE(back.paymentTypes->isEmpty()); // an empty list, not an absent one
    EXPECT_FALSE(back.employee);

    EXPECT_FALSE(Transaction::fromIsar(*transactions().get(store(lost)), *isar).order);
}

TEST_F(TransactionCollectionTest, EmployeeAndLinesComeBackTrimmed)
{
    TransactionIsar s = TransactionToIsar::toIsar(transaction("t1", "2024-05-01T10:00:00.000", "cash"));
    // Set directly on the stored form: toIsar would have cleared the pin code, and the test needs
    // one in the database.
    EmployeeIsar e;
    e.id = "e1";
    e.fullname = "Ali";
    e.createdDate = "2024-01-01T00:00:00.000";
    e.phone = "+998900000000";
    e.description = "kassir";
    e.roleId = "r1";
    e.roleName = "cashier";
    e.pincode = "1234"; // written by an old version
    s.employee = e;
    s.paymentTypes = {PercentIsar{.amount = 15000, .name = "cash"}};
    isar->writeTxn([&] { transactions().put(s); });

    const Transaction back = Transaction::fromIsar(*transactions().get(s.isarId), *isar);
    ASSERT_TRUE(back.employee);
    EXPECT_EQ(back.employee->id, "e1");
    EXPECT_EQ(back.employee->fullname, "Ali");
    EXPECT_EQ(back.employee->createdDate, "2024-01-01T00:00:00.000");
    EXPECT_EQ(back.employee->roleId, "r1");
    EXPECT_EQ(back.employee->roleName, "cashier");
    // Phone and description were stored, so it is the reading side that drops them.
    EXPECT_FALSE(back.employee->phone);
    EXPECT_FALSE(back.employee->description);
    EXPECT_EQ(back.employee->pincode, "");
    ASSERT_EQ(back.paymentTypes->size(), 1);
    const Percent& line = back.paymentTypes->first();
    EXPECT_EQ(line.name, "cash");
    // The field named percent carries the stored amount, 15000 here, not a share of a hundred.
    EXPECT_EQ(line.percent, 15000.0);
    EXPECT_EQ(line.id, "");
    EXPECT_EQ(line.updatedDate, "");
}

TEST(TransactionCollectionOldObjectTest, AnObjectStoredWithoutDateOrValueReadsDefaults)
{
    TempIsar isar({&OldTransactionIsar::schema()});
    OldTransactionIsar old;
    old.id = "t-old";
    isar->writeTxn([&] { isar->collection<OldTransactionIsar>().put(old); });
    // The collection handle is taken after reopening, so that it belongs to the database opened
    // with the current schemas.
    isar.reopen({&OrderIsar::schema(), &TransactionIsar::schema()});

    auto transactions = GetTransactionIsarCollection::transactionIsars(*isar);
    const TransactionIsar s = *transactions.get(old.isarId);
    EXPECT_EQ(*s.id, "t-old");
    EXPECT_EQ(*s.createdDate, "");
    EXPECT_TRUE(std::isnan(*s.value));
    EXPECT_TRUE(s.paymentTypes.isEmpty());
    EXPECT_FALSE(s.category);
    // The old schema had no index on category, yet the record is found as one without a category.
    EXPECT_EQ(TransactionIsarQuery(transactions).categoryIsNull().count(), 1);
    const Transaction t = Transaction::fromIsar(s, *isar);
    EXPECT_EQ(t.createdDate, "");
    EXPECT_TRUE(std::isnan(t.value));
}

TEST_F(TransactionCollectionTest, QueriesByDayRangeCategoryAndEmployee)
{
    // b ends its day and has an empty category, c has none, and e and f lie outside 1 to 3 May.
    store(transaction("a", "2024-05-01T00:00:00.000", "cash", "Ijara"));
    store(transaction("b", "2024-05-01T23:59:59.900", "cash", ""));
    store(transaction("c", "2024-05-02T09:00:00.000", "card"));
    store(transaction("d", "2024-05-03T18:00:00.000", "cash", "Ijara"));
    store(transaction("e", "2024-05-04T00:00:00.000", "cash", "Boshqa"));
    Transaction withEmployee = transaction("f", "2024-04-30T12:00:00.000", "cash");
    withEmployee.employee = orderFixtures::employee("e9", "Vali");
    store(withEmployee);

    // A date prefix takes in the whole day, so b at 23:59:59.900 needs no upper bound.
    EXPECT_EQ(ids(query().createdDateStartsWith("2024-05-01").sortByCreatedDateDesc().findAll()),
              (QStringList{"b", "a"}));
    // Range 1 to 3 May, as the transactions page asks for it.
    auto range = query()
                     .group([](TransactionIsarFilter& f) {
                         // Dates compare as text. 2024-05-04T00:00:00.000 is longer than
                         // 2024-05-04 and sorts after it, so the strict upper bound leaves e out.
                         // The group ties the two lower conditions together before the upper bound
                         // is applied.
                         f.createdDateGreaterThan("2024-05-01").or_().createdDateStartsWith("2024-05-01");
                     })
                     .createdDateLessThan("2024-05-04")
                     .sortByCreatedDateDesc()
                     .findAll();
    EXPECT_EQ(ids(range), (QStringList{"d", "c", "b", "a"}));
    EXPECT_EQ(ids(query().categoryEqualTo("Ijara").sortByCreatedDateDesc().findAll()), (QStringList{"d", "a"}));
    // An empty category is a category.
    EXPECT_EQ(ids(query().categoryIsNull().sortByCreatedDateDesc().findAll()), (QStringList{"c", "f"}));
    // Searches inside the embedded employee; rows without one do not match.
    EXPECT_EQ(ids(query().employee([](EmployeeIsarFilter& e) { e.idEqualTo("e9"); }).findAll()),
              QStringList{"f"});
    EXPECT_EQ(ids(query().idEqualTo("c").findAll()), QStringList{"c"});
    EXPECT_EQ(query().idEqualTo("C").count(), 0);
}

TEST_F(TransactionCollectionTest, PaymentTypeFiltersMatchWholeKeys)
{
    store(transaction("joined", "2024-05-01T10:00:00.000", "cash, card"));
    store(transaction("uz", "2024-05-01T11:00:00.000", "uzcard"));
    store(transaction("three", "2024-05-01T12:00:00.000", "humo, card, click"));
    store(transaction("card", "2024-05-01T13:00:00.000", "card"));
    Transaction lines = transaction("lines", "2024-05-01T14:00:00.000", "other");
    // Its own payment type is other; card appears in the lines alone.
    lines.paymentTypes = QList<Percent>{Percent("payme", 100), Percent("card", 900)};
    store(lines);

    auto found = [&](const QString& key) {
        return ids(query().paymentTypeContains(key).sortByCreatedDateDesc().findAll());
    };
    EXPECT_EQ(found("cash"), QStringList{"joined"});
    // uzcard contains card but is missing here: a key has to fill a whole entry between the
    // commas. ash, a part of cash, finds nothing for the same reason.
    EXPECT_EQ(found("card"), (QStringList{"card", "three", "joined"}));
    EXPECT_EQ(found("uzcard"), QStringList{"uz"});
    EXPECT_EQ(found("click"), QStringList{"three"});
    EXPECT_TRUE(found("ash").isEmpty());

    // Unlike the filter above, paidWith also looks at the payment lines, which adds the row named
    // lines.
    EXPECT_EQ(ids(query().paidWith("card").sortByCreatedDateDesc().findAll()),
              (QStringList{"lines", "card", "three", "joined"}));
    // paidWith compares whole names, so pay does not find payme; the nameContains filter below
    // accepts a part and does.
    EXPECT_EQ(ids(query().paidWith("pay").findAll()), QStringList{});
    EXPECT_EQ(ids(query().paymentTypesElement([](PercentIsarFilter& p) { p.nameContains("pay"); }).findAll()),
              QStringList{"lines"});
}

} // namespace
