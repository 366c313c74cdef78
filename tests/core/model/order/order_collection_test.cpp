/*
 * Runs orders and order cancellations through a real Isar store in a temporary directory and
 * checks what comes back. Most tests convert a model record to its stored form, put it in a write
 * transaction, then read it by key or by query and compare. The query tests extend the basic
 * fixture with five orders whose dates, letter case and absent fields sit right at the edge of the
 * conditions. The later tests go below the collection and feed hand-made bytes to the schemas, to
 * cover objects that lack properties or nest too deep. The store has to be open before a
 * collection is asked for, and writes go through a transaction.
 */
#include "order_fixtures.h"

#include "core/database/isar_converters.h"
#include "core/model/order_models/order_cancellation.h"
#include "core/model/order_models/order_query.h"

#include "support/crash_capture.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// The fixtures are used unqualified in this file only (the unity build
// compiles it together with other test files).
namespace order_collection_test {
using namespace orderFixtures;

namespace {

class OrderCollectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_dir.isValid());
        // Only the two collection types are named here, yet the tests below also ask the offset
        // table for embedded types such as PlaceIsar, so opening these two must bring in the types
        // they hold.
        isar = Isar::open(_dir.path(), {&OrderIsar::schema(), &OrderCancellationIsar::schema()});
    }

    IsarCollection<OrderIsar> orders() { return GetOrderIsarCollection::orderIsars(*isar); }

    // Converts and writes in a transaction of its own. The converted object is local, so the
    // returned key is the caller's one handle on the stored row; the Order passed in stays without
    // a key.
    qint64 store(const Order& o)
    {
        OrderIsar stored = OrderToIsar::toIsar(o);
        return isar->writeTxn([&] { return orders().put(stored); });
    }

    // Declared before isar on purpose: members are destroyed in reverse order, so the store goes
    // away before the directory it lives in is removed.
    QTemporaryDir _dir;
    std::unique_ptr<Isar> isar;
};

// Keeps the instant and changes only the zone it is expressed in; an absent date stays absent.
// Expected values need this because their text form would otherwise differ from what the store
// gives back.
std::optional<DateTime> local(const std::optional<DateTime>& d)
{
    return d ? std::optional<DateTime>(d->toLocal()) : std::nullopt;
}

TEST_F(OrderCollectionTest, RecordsSurviveTheStoreWithEveryOptionalAbsentThenPresent)
{
    for (Order o : {bareOrder("bare"), fullOrder()}) {
        const qint64 key = store(o);
        EXPECT_NE(key, isarAutoIncrement);
        const std::optional<OrderIsar> stored = orders().get(key);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->isarId, key);
        EXPECT_FALSE(stored->closed);
        // The pincode does not reach the stored form, whatever the fixture set. That is why the
        // test copies it back from the source further down, before comparing whole records.
        EXPECT_EQ(stored->employee->pincode, "");
        if (!o.products.isEmpty()) {
            // Names of payment lines stay as given; an empty child list stays a list.
            EXPECT_EQ(stored->paymentTypes.at(0).name, "Naqd");
            const CategoryIsar& drinks = *stored->products.at(0).product->category;
            ASSERT_TRUE(drinks.subcategories);
            ASSERT_TRUE(drinks.subcategories->at(0).subcategories);
            EXPECT_TRUE(drinks.subcategories->at(0).subcategories->isEmpty());
            EXPECT_EQ(*drinks.subcategories->at(0).printerParams, "{}");
            EXPECT_EQ(*stored->products.at(0).product->images, (QStringList{"a.png", "b.png"}));
        }

        Order back = Order::fromIsar(*stored);
        EXPECT_EQ(*back.isarId, key);
        EXPECT_EQ(back.employee.pincode, "");
        // The key and the pincode are the two fields known to differ after a round trip. With them
        // evened out, the JSON comparison below can cover the rest of the record in one go.
        back.isarId.reset();
        back.employee.pincode = o.employee.pincode;
        // Stored date-times come back as the same instant in local time.
        if (o.customer) {
            o.customer->created = local(o.customer->created);
            o.customer->updated = local(o.customer->updated);
        }
        if (o.paymentInvoice) {
            o.paymentInvoice->paymentTime = local(o.paymentInvoice->paymentTime);
            o.paymentInvoice->createdAt = local(o.paymentInvoice->createdAt);
        }
        EXPECT_EQ(json::dump(back.toJson()).toStdString(), json::dump(expectedAfterStore(o)).toStdString());
    }
}

TEST_F(OrderCollectionTest, AbsentValuesReadBackAbsent)
{
    Order o = bareOrder();
    o.updatedDate.clear();
    OrderIsar stored = OrderToIsar::toIsar(o);
    // The model's updatedDate is a string that can be empty but not absent, so absence has to be
    // set on the stored form. Reading goes the other way: the absent value turns into an empty
    // string in the Order, as the last check shows.
    stored.updatedDate.reset();
    isar->writeTxn([&] { orders().put(stored); });
    // put writes the new key into the object it is given, so stored.isarId is valid here although
    // nothing assigned it in the test.
    const OrderIsar back = *orders().get(stored.isarId);
    EXPECT_FALSE(back.customer || back.paymentInvoice || back.discountAmount || back.discountType
                 || back.discountValue || back.feePercent || back.note || back.scheduledDate || back.status
                 || back.fiscalSign || back.fiscalReceiptSeq || back.realPrice || back.updatedDate);
    EXPECT_FALSE(back.employee->phone || back.employee->description);
    EXPECT_FALSE(back.place->price || back.place->percent || back.place->father || back.place->children);
    EXPECT_TRUE(back.products.isEmpty());
    EXPECT_TRUE(back.paymentTypes.isEmpty());
    EXPECT_EQ(Order::fromIsar(back).updatedDate, "");
}

TEST_F(OrderCollectionTest, PlaceTreeIsStoredWholeAndReadBackOneFatherLevel)
{
    Order o = fullOrder();
    // A loop: the building's father is the table itself.
    auto table = std::make_shared<Place>(o.place);
    // The copy made above shares its father pointer with o.place, so the chain now runs t1, h1,
    // b1, t1, h1 and on without end. Storing must stop by itself. Because these are shared
    // pointers, the loop must also be broken at the end of the test, or the records would never be
    // freed.
    o.place.father->father->father = table;
    const qint64 key = store(o);
    const OrderIsar stored = *orders().get(key);
    const PlaceIsar& hall = *stored.place->father;
    const PlaceIsar& building = *hall.father;
    EXPECT_EQ(building.id, "b1");
    ASSERT_TRUE(building.father);
    EXPECT_EQ(building.father->id, "t1");
    // This is where the chain is cut: the second t1 keeps its id but carries no image, colour or
    // father, while the outer t1 still has its freeColor. So the repeated place is a reduced copy,
    // not the full one.
    EXPECT_FALSE(building.father->image || building.father->freeColor || building.father->father);
    EXPECT_EQ(*stored.place->freeColor, "00ff00");
    EXPECT_EQ(*stored.place->printerParams, R"({"name":"Kitchen","model":"x","url":"u"})");
    EXPECT_EQ(*stored.place->closePrinterParams, "{}");

    const Place back = Order::fromIsar(stored).place;
    // The stored form holds hall, building and the repeated table, but the model takes over just
    // the hall. Code working on an Order read from the store cannot walk further up than that.
    EXPECT_EQ(back.father->id, "h1");
    EXPECT_FALSE(back.father->father);
    o.place.father->father->father.reset(); // break the cycle of the records
}

TEST_F(OrderCollectionTest, PropertyReaderAndPriceSelection)
{
    store(fullOrder());
    Order other = bareOrder("o2");
    other.price = 2500;
    store(other);
    EXPECT_EQ(OrderIsarQuery(orders()).priceProperty().findAll<double>(), (QList<double>{15000.0, 2500.0}));
    EXPECT_EQ(OrderIsarQuery(orders()).priceProperty().sum(), 17500.0);

    // The per-property reader over the stored bytes of one order.
    const IsarSchema<OrderIsar>& schema = OrderIsar::schema();
    const IsarOffsetTable& table = isar->offsetTable();
    // Indexed by property id, so own[21] is the place of property 21 within the object. The last
    // entry is not used for a property here; it goes to the writer.
    const IsarOffsets& own = table.of(schema);
    OrderIsar o = OrderToIsar::toIsar(fullOrder());
    // The estimate sizes the buffer before anything is written. The reader below gets usedSize()
    // instead of the buffer's size, so it sees just the bytes that were really produced.
    std::vector<quint8> buffer(size_t(schema.estimateSize(o, own, table)));
    IsarObjectWriter writer(buffer.data(), qint64(buffer.size()), own.back());
    schema.serialize(o, writer, own, table);
    const IsarObjectReader reader(buffer.data(), writer.usedSize());
    EXPECT_EQ(schema.propertyId(u"price"), 21);
    // any_cast needs the exact type and throws on any other, so these two lines check the type of
    // the value as well as its content: a plain double for price, an optional string for property
    // 17.
    EXPECT_EQ(std::any_cast<double>(schema.deserializeProp(reader, 21, own[21], table)), 15000.0);
    EXPECT_EQ(std::any_cast<std::optional<QString>>(schema.deserializeProp(reader, 17, own[17], table)), "5");
    try {
        // An order has 27 properties numbered from 0, so 26 is the last valid id and 27 is the
        // first one past the end.
        schema.deserializeProp(reader, 27, 0, table);
        FAIL() << "id 27 was read";
    } catch (const IsarError& e) {
        EXPECT_STREQ(e.what(), "Unknown property with id 27");
    }
}

TEST_F(OrderCollectionTest, SchemaIdsAndPropertyNumbering)
{
    // The expected numbers are written out as literals instead of being computed, so a schema
    // change that moves an id fails here and is not followed silently.
    EXPECT_EQ(OrderIsar::schema().id(), 618720481777295973);
    EXPECT_EQ(OrderIsar::schema().propertyCount(), 27);
    EXPECT_EQ(OrderIsar::schema().indexes().at(1).id(), 7275501510556639048);
    EXPECT_EQ(OrderIsar::schema().indexes().at(0).id(), -3268401673993471357);
    const std::pair<const IsarSchemaBase*, qint64> ids[] = {
        {&ProductIsar::schema(), 4795372949910402302},   {&CategoryIsar::schema(), -4389972771325497694},
        {&ProductInfoIsar::schema(), 7341721758065009156}, {&PercentIsar::schema(), 5635230339823993688},
        {&EmployeeIsar::schema(), -3166189221126830938}, {&CustomerIsar::schema(), -6720746904522364322},
        {&PlaceIsar::schema(), -4393137473799779705},    {&OrderItemIsar::schema(), -8026475007755593884},
        {&PaymentInvoiceIsar::schema(), -2673368972945825523},
        {&OrderCancellationIsar::schema(), 9066593657663303235},
    };
    for (const auto& [schema, id] : ids)
        EXPECT_EQ(schema->id(), id) << schema->name().toStdString();
    EXPECT_EQ(OrderCancellationIsar::schema().indexes().at(0).id(), -6176610178429382285);
    // Each property asked for here has the highest id of its type: ProductIsar has 24 properties
    // and variants is number 23. A property inserted ahead of it would shift the number and fail
    // the check.
    EXPECT_EQ(ProductIsar::schema().propertyId(u"variants"), 23);
    EXPECT_EQ(PlaceIsar::schema().propertyId(u"printerParams"), 14);
    EXPECT_EQ(PaymentInvoiceIsar::schema().propertyId(u"status"), 14);
    EXPECT_EQ(OrderItemIsar::schema().propertyId(u"product"), 4);
    EXPECT_EQ(OrderCancellationIsar::schema().propertyId(u"reason"), 10);
}

TEST_F(OrderCollectionTest, UniqueIdRefusesASecondOrderAndLeavesTheCollectionAsItWas)
{
    Order first = bareOrder("o1");
    first.note = "first";
    const qint64 key = store(first);
    store(bareOrder("o2"));

    Order copy = bareOrder("o1");
    copy.note = "second";
    OrderIsar duplicate = OrderToIsar::toIsar(copy);
    OrderIsar unrelated = OrderToIsar::toIsar(bareOrder("o3"));
    // The order of the two puts matters. "o3" is accepted first and "o1" then breaks the unique
    // id, so the exception leaves a transaction that already holds a good write. The count of 2
    // and the missing "o3" show that the whole transaction is undone, not just the refused put.
    EXPECT_THROW(isar->writeTxn([&] {
                     orders().put(unrelated);
                     orders().put(duplicate);
                 }),
                 IsarUniqueViolationError);
    EXPECT_EQ(orders().count(), 2);
    EXPECT_EQ(*orders().get(key)->note, "first");
    EXPECT_FALSE(OrderIsarQuery(orders()).idEqualTo("o3").findFirst());

    // Under the stored key the same id replaces the stored order.
    duplicate.isarId = key;
    isar->writeTxn([&] { orders().put(duplicate); });
    EXPECT_EQ(orders().count(), 2);
    EXPECT_EQ(*orders().get(key)->note, "second");
}

TEST_F(OrderCollectionTest, AnOrderWithoutItsRequiredFieldsIsNotWritten)
{
    OrderIsar incomplete;
    incomplete.id = "x";
    incomplete.createdDate = "2024-05-01T09:30:00.000";
    incomplete.employee = EmployeeIsar();
    incomplete.place = PlaceIsar();
    // price never set
    EXPECT_ANY_THROW(isar->writeTxn([&] { orders().put(incomplete); }));
    // The exception left the transaction, so no partly filled row stays behind.
    EXPECT_EQ(orders().count(), 0);
}

// ---- queries ----------------------------------------------------------------

class OrderQueryTest : public OrderCollectionTest {
protected:
    void SetUp() override
    {
        // Must come first: it opens the store that orders() dereferences at the end of this
        // method.
        OrderCollectionTest::SetUp();
        // Midnight puts o1 exactly on the lower bound of the range 2024-05-01 to 2024-05-02, and
        // o4 exactly on the upper one. With both bounds included the range gives o1 to o4; with
        // the upper bound left out, o4 drops away.
        Order o1 = bareOrder("o1", "2024-05-01T00:00:00.000");
        o1.status = "opened";
        o1.note = "Window seat";
        o1.price = 1000;
        o1.paymentTypes = {Percent("cash", 1000), Percent("uzcard", 0)};
        o1.products = {line("p1")};

        Order o2 = bareOrder("o2", "2024-05-01T09:55:00.000");
        o2.status = "completed";
        o2.customer = customer("c1", "Vali");
        o2.paymentTypes = {Percent("cash", 500), Percent("debt", 1500)};
        o2.discountAmount = 1500;
        // Set but empty, which is not the same as absent: the condition for a present fiscal sign
        // finds o2 along with o4.
        o2.fiscalSign = "";
        o2.fiscalReceiptSeq = 42;
        o2.price = 2000;
        o2.products = {line("p1"), line("p2")};

        Order o3 = bareOrder("o3", "2024-05-01T10:05:00.000");
        o3.status = "refunded";
        o3.employee = employee("e2", "Bobur");
        o3.place = place("t2", "Hall table");
        o3.customer = customer("c2", "Karim");
        // The capital letter keeps o3 out of the debt queries, which find o2 and o5, because names
        // are compared with their case.
        o3.paymentTypes = {Percent("Debt", 3000)};
        // A discount of zero is stored but is not greater than the default limit, so the
        // "discounted" query returns o2 with 1500 and not this order.
        o3.discountAmount = 0;
        o3.price = 3000;

        Order o4 = bareOrder("o4", "2024-05-02T00:00:00.000");
        o4.status = "cancelled";
        o4.place = place("t2", "Hall table");
        o4.note = "window";
        o4.paymentTypes = {Percent("card", 4000)};
        o4.fiscalSign = "S4";
        o4.price = 4000;

        Order o5 = bareOrder("o5", "2024-05-02T12:00:00.000");
        // This order gets no status. It is therefore missing from "status present" but does appear
        // under "not refunded".
        o5.place = place("t3", "Terrace");
        o5.customer = customer("c1", "Vali");
        o5.paymentTypes = {Percent("debt", 5000)};
        o5.products = {line("p1")};
        o5.price = 5000;

        QList<OrderIsar> all;
        for (const Order& o : {o1, o2, o3, o4, o5})
            all.append(OrderToIsar::toIsar(o));
        // The flag is set on the stored objects, after conversion, which leaves it false.
        // Positions 1 to 3 are o2, o3 and o4, so o1 and o5 remain open.
        all[1].closed = all[2].closed = all[3].closed = true;
        isar->writeTxn([&] { orders().putAll(all); });
    }

    static OrderItem line(const QString& productId)
    {
        OrderItem item;
        item.product = product(productId);
        item.amount = 1;
        item.placeId = "t1";
        return item;
    }
    static Customer customer(const QString& id, const QString& name)
    {
        Customer c;
        c.id = id;
        c.name = name;
        return c;
    }

    // Keeps the order of the result, so comparing with an expected list checks the sorting as well
    // as which orders matched.
    static QStringList ids(const QList<OrderIsar>& found)
    {
        QStringList out;
        for (const OrderIsar& o : found)
            out.append(o.id);
        return out;
    }
    OrderIsarQuery query() { return OrderIsarQuery(orders()); }
};

TEST_F(OrderQueryTest, EveryNamedCondition)
{
    // The dates are text. Comparing them as text gives time order because they share one
    // fixed-width form, from year down to milliseconds; a date written in another form would sort
    // wrongly.
    const QString day = "2024-05-01T00:00:00.000";
    const QString next = "2024-05-02T00:00:00.000";
    struct Case {
        const char* name;
        std::function<void(OrderIsarQuery&)> build;
        QStringList expected;
    };
    // Some results are easy to get wrong when changing a filter. Reversed bounds match nothing and
    // do not throw. A negated status also matches an order with no status, here o5. A condition on
    // an absent customer does not match, not even "contains the empty text", so that case works as
    // a test for presence and yields o2, o3 and o5.
    const Case cases[] = {
        {"created between, both bounds in", [&](auto& q) { q.createdDateBetween(day, next); },
         {"o1", "o2", "o3", "o4"}},
        {"created between, half-open day", [&](auto& q) { q.createdDateBetween(day, next, true, false); },
         {"o1", "o2", "o3"}},
        {"created between, bounds reversed", [&](auto& q) { q.createdDateBetween(next, day); }, {}},
        {"created starts with", [](auto& q) { q.createdDateStartsWith("2024-05-01"); }, {"o1", "o2", "o3"}},
        {"status equal", [](auto& q) { q.statusEqualTo("opened"); }, {"o1"}},
        {"status equal, other case", [](auto& q) { q.statusEqualTo("Opened"); }, {}},
        {"status not refunded", [](auto& q) { q.not_().statusEqualTo("refunded"); }, {"o1", "o2", "o4", "o5"}},
        {"status cancelled or refunded",
         [](auto& q) { q.group([](OrderIsarFilter& g) { g.statusEqualTo("cancelled").or_().statusEqualTo("refunded"); }); },
         {"o3", "o4"}},
        {"status present", [](auto& q) { q.statusIsNotNull(); }, {"o1", "o2", "o3", "o4"}},
        {"id equal", [](auto& q) { q.idEqualTo("o2"); }, {"o2"}},
        {"id equal, other case", [](auto& q) { q.idEqualTo("O2"); }, {}},
        {"id contains", [](auto& q) { q.idContains("o"); }, {"o1", "o2", "o3", "o4", "o5"}},
        {"note contains, same case", [](auto& q) { q.noteContains("window"); }, {"o4"}},
        {"note contains, capital", [](auto& q) { q.noteContains("Window"); }, {"o1"}},
        {"open", [](auto& q) { q.closedEqualTo(); }, {"o1", "o5"}},
        {"discounted", [](auto& q) { q.discountAmountGreaterThan(); }, {"o2"}},
        {"fiscal sign present", [](auto& q) { q.fiscalSignIsNotNull(); }, {"o2", "o4"}},
        {"fiscal receipt number", [](auto& q) { q.fiscalReceiptSeqEqualTo(42); }, {"o2"}},
        {"sorted oldest first", [](auto& q) { q.sortByCreatedDate(); }, {"o1", "o2", "o3", "o4", "o5"}},
        {"sorted newest first", [](auto& q) { q.sortByCreatedDateDesc(); }, {"o5", "o4", "o3", "o2", "o1"}},
        {"employee id", [](auto& q) { q.employee([](EmployeeIsarFilter& e) { e.idEqualTo("e2"); }); }, {"o3"}},
        {"employee name", [](auto& q) { q.employee([](EmployeeIsarFilter& e) { e.fullnameContains("Bob"); }); },
         {"o3"}},
        {"place id", [](auto& q) { q.place([](PlaceIsarFilter& p) { p.idEqualTo("t1"); }); }, {"o1", "o2"}},
        {"place name", [](auto& q) { q.place([](PlaceIsarFilter& p) { p.nameContains("Hall"); }); }, {"o3", "o4"}},
        {"customer id", [](auto& q) { q.customer([](CustomerIsarFilter& c) { c.idEqualTo("c1"); }); },
         {"o2", "o5"}},
        {"customer present, any name", [](auto& q) { q.customer([](CustomerIsarFilter& c) { c.nameContains(""); }); },
         {"o2", "o3", "o5"}},
        {"line product",
         [](auto& q) {
             // Two levels down: one order line has to match, and within it the product. o2 holds
             // p1 and p2, and the single matching line is enough.
             q.productsElement([](OrderItemIsarFilter& l) { l.product([](ProductIsarFilter& p) { p.idEqualTo("p2"); }); });
         },
         {"o2"}},
        {"debt payment line", [](auto& q) { q.paymentTypesElement([](PercentIsarFilter& p) { p.nameEqualTo(); }); },
         {"o2", "o5"}},
        {"payment key, whole", [](auto& q) { q.paymentTypesElement([](PercentIsarFilter& p) { p.nameEqualTo("card"); }); },
         {"o4"}},
        {"payment name contains",
         [](auto& q) { q.paymentTypesElement([](PercentIsarFilter& p) { p.nameContains("ca"); }); },
         {"o1", "o2", "o4"}},
    };
    for (const Case& c : cases) {
        OrderIsarQuery q = query();
        // The return value of the chained calls is dropped inside the lambdas, so the conditions
        // have to change q itself. Each case starts from a new query to keep conditions from
        // piling up across cases.
        c.build(q);
        EXPECT_EQ(ids(q.findAll()), c.expected) << c.name;
    }
}

TEST_F(OrderQueryTest, CallersRecipes)
{
    // The open order of a place.
    const auto open = query()
                          .statusEqualTo("opened")
                          .closedEqualTo()
                          .place([](PlaceIsarFilter& p) { p.idEqualTo("t1"); })
                          .findFirst();
    ASSERT_TRUE(open);
    EXPECT_EQ(QString(open->id), "o1");
    // Place t2 has o3 and o4, which are refunded and cancelled and both closed. Conditions written
    // one after another must all hold, so the result is empty.
    EXPECT_FALSE(query()
                     .statusEqualTo("opened")
                     .closedEqualTo()
                     .place([](PlaceIsarFilter& p) { p.idEqualTo("t2"); })
                     .findFirst());

    // A customer's debts, newest first.
    EXPECT_EQ(ids(query()
                      .customer([](CustomerIsarFilter& c) { c.idEqualTo("c1"); })
                      .paymentTypesElement([](PercentIsarFilter& p) { p.nameEqualTo(); })
                      .sortByCreatedDateDesc()
                      .findAll()),
              (QStringList{"o5", "o2"}));

    // Orders holding a product in a range.
    EXPECT_EQ(ids(query()
                      .productsElement([](OrderItemIsarFilter& l) {
                          // o5 also holds p1, but it was created at noon on 2024-05-02, after the
                          // range ends, so o1 and o2 are left.
                          l.product([](ProductIsarFilter& p) { p.idEqualTo("p1"); });
                      })
                      .createdDateBetween("2024-05-01T00:00:00.000", "2024-05-02T00:00:00.000", true, false)
                      .findAll()),
              (QStringList{"o1", "o2"}));

    // The order list's search: by text, and by number when the text is one.
    const auto search = [&](const QString& text) {
        bool isNumber = false;
        // toLongLong gives 0 for text that is no number. The flag, not the value, decides whether
        // the receipt number is searched, so "Karim" does not turn into a search for receipt 0.
        const qint64 number = text.toLongLong(&isNumber);
        return ids(query()
                       .group([&](OrderIsarFilter& g) {
                           // The alternatives sit in one group. The last or_ is placed inside the
                           // optional part, so that when the text is no number the chain ends with
                           // the place condition and no or_ is left without a right-hand side.
                           g.idContains(text)
                               .or_()
                               .noteContains(text)
                               .or_()
                               .customer([&](CustomerIsarFilter& c) { c.nameContains(text); })
                               .or_()
                               .employee([&](EmployeeIsarFilter& e) { e.fullnameContains(text); })
                               .or_()
                               .place([&](PlaceIsarFilter& p) { p.nameContains(text); })
                               .optional(isNumber, [&](OrderIsarFilter& f) { f.or_().fiscalReceiptSeqEqualTo(number); });
                       })
                       .sortByCreatedDateDesc()
                       .limit(30)
                       .findAll());
    };
    EXPECT_EQ(search("Karim"), (QStringList{"o3"}));
    EXPECT_EQ(search("Terr"), (QStringList{"o5"}));
    // Finds o4 but not o1, whose note begins "Window" with a capital.
    EXPECT_EQ(search("window"), (QStringList{"o4"}));
    // No id, note or name contains "42"; o2 comes in through its receipt number alone, which shows
    // that the optional branch was added.
    EXPECT_EQ(search("42"), (QStringList{"o2"}));
    EXPECT_EQ(search("Bobur"), (QStringList{"o3"}));
    EXPECT_EQ(search("o").size(), 5);

    // Discounted orders of a range, refunds left out.
    EXPECT_EQ(ids(query()
                      .createdDateBetween("2024-05-01T00:00:00.000", "2024-05-02T00:00:00.000", true, false)
                      .not_()
                      .statusEqualTo("refunded")
                      .discountAmountGreaterThan()
                      .findAll()),
              (QStringList{"o2"}));

    // Fiscal receipts of a range, oldest first; and a day's sales total.
    EXPECT_EQ(ids(query()
                      .createdDateBetween("2024-05-01T00:00:00.000", "2024-05-03T00:00:00.000", true, false)
                      .fiscalSignIsNotNull()
                      .sortByCreatedDate()
                      .findAll()),
              (QStringList{"o2", "o4"}));
    // o1 with 1000 and o2 with 2000 give 3000. o3 is dropped as refunded and o4 lies on the
    // excluded upper bound. As in the discount query above, not_ negates just the one condition
    // that follows it.
    EXPECT_EQ(query()
                  .createdDateBetween("2024-05-01T00:00:00.000", "2024-05-02T00:00:00.000", true, false)
                  .not_()
                  .statusEqualTo("refunded")
                  .priceProperty()
                  .sum(),
              3000.0);
    // o3 is the one order given another employee; the remaining four keep the employee of the bare
    // order.
    EXPECT_EQ(query().employee([](EmployeeIsarFilter& e) { e.idEqualTo("e1"); }).count(), 4);
}

// ---- cancellations ------------------------------------------------------------

OrderCancellationIsar cancellation(const QString& createdDate, const QString& product, const QString& employee,
                                   std::optional<QString> reason = std::nullopt)
{
    // Ids are derived from the names, so "Tea" becomes "p-Tea" and "Ali " keeps its trailing space
    // in the id too. The key is left for the store to assign, and the reason stays absent unless
    // the caller gives one.
    OrderCancellationIsar c;
    c.orderId = "o1";
    c.placeId = "t1";
    c.placeName = "Table 1";
    c.productId = "p-" + product;
    c.productName = product;
    c.amount = 1.0;
    c.reason = std::move(reason);
    c.employeeId = "e-" + employee;
    c.employeeName = employee;
    c.employeeRole = "cashier";
    c.createdDate = createdDate;
    return c;
}

TEST_F(OrderCollectionTest, CancellationRowsAndTheirQueries)
{
    auto rows = GetOrderCancellationIsarCollection::orderCancellationIsars(*isar);
    // The first two rows are equal in every field and both must be kept, since cancellations are
    // not unique. "tea" and "Ali " are near misses that an exact comparison has to reject.
    QList<OrderCancellationIsar> all{
        cancellation("2024-05-01T00:00:00.000", "Tea", "Ali", "spilt"),
        cancellation("2024-05-01T00:00:00.000", "Tea", "Ali", "spilt"),
        cancellation("2024-05-01T12:00:00.000", "tea", "Ali "),
        cancellation("2024-05-02T00:00:00.000", "Coffee", "Bobur"),
        cancellation("2024-05-03T08:00:00.000", "Tea", "Bobur"),
    };
    isar->writeTxn([&] { rows.putAll(all); });
    // putAll writes the new keys back into the list, in list order, which the checks below rely on
    // to find a given row again.
    EXPECT_LT(all[0].isarId, all[1].isarId);
    EXPECT_FALSE(rows.get(all[2].isarId)->reason);
    EXPECT_EQ(*rows.get(all[0].isarId)->reason, "spilt");

    const auto keys = [](const QList<OrderCancellationIsar>& found) {
        QList<double> out;
        for (const auto& r : found)
            out.append(double(r.isarId));
        return out;
    };
    const QString day = "2024-05-01T00:00:00.000";
    const QString next = "2024-05-02T00:00:00.000";
    const auto q = [&] { return OrderCancellationIsarQuery(rows); };
    // Rows 0 to 3 lie within the closed range, and row 3 sits on its upper bound, so leaving that
    // bound out gives 3. Reversed bounds give an empty result.
    EXPECT_EQ(q().createdDateBetween(day, next).count(), 4);
    EXPECT_EQ(q().createdDateBetween(day, next, true, false).count(), 3);
    EXPECT_EQ(q().createdDateBetween(next, day).count(), 0);
    // Of the three "Tea" rows the last is outside the range, and "tea" is a different name, so 2
    // remain. The same holds for "Ali" against "Ali " in the next line.
    EXPECT_EQ(q().createdDateBetween(day, next).productNameEqualTo("Tea").count(), 2);
    EXPECT_EQ(q().createdDateBetween(day, next).employeeNameEqualTo("Ali").count(), 2);
    const QList<OrderCancellationIsar> page =
        q().createdDateBetween(day, "2024-05-04T00:00:00.000").sortByCreatedDateDesc().findAll();
    ASSERT_EQ(page.size(), 5);
    EXPECT_EQ(QString(page.first().createdDate), "2024-05-03T08:00:00.000");
    // Two rows share this earliest date. The check looks at the date alone, because which of the
    // two comes last is not pinned down.
    EXPECT_EQ(QString(page.last().createdDate), day);
    EXPECT_EQ(keys(q().productNameEqualTo("Coffee").employeeNameEqualTo("Bobur").findAll()),
              (QList<double>{double(all[3].isarId)}));
}

} // namespace

namespace {

// An object written before its type had any property: every property reads
// its reading default.
template <class T>
T readEmptyObject(const Isar& isar, qint64 key = 0)
{
    static const quint8 bytes[] = {0x02, 0x00};
    const IsarSchema<T>& schema = T::schema();
    const IsarOffsetTable& table = isar.offsetTable();
    // The offsets are those of the current schema, although the two-byte object has none of those
    // slots. Each property lookup therefore lands outside the object and yields its default. The
    // key does not come from the bytes; it is the one passed in.
    return schema.deserialize(key, IsarObjectReader(bytes, 2), table.of(schema), table);
}

TEST_F(OrderCollectionTest, ObjectsWithoutStoredPropertiesReadTheirDefaults)
{
    const OrderIsar order = readEmptyObject<OrderIsar>(*isar, 9);
    EXPECT_EQ(order.isarId, 9);
    EXPECT_FALSE(order.closed);
    // A required real that was never stored reads as NaN, not as 0. NaN is not equal even to
    // itself, so an ordinary comparison could not check it.
    EXPECT_TRUE(std::isnan(order.price));
    EXPECT_EQ(QString(order.id), "");
    EXPECT_EQ(order.employee->fullname, "");
    EXPECT_EQ(*order.employee->phone, ""); // a new snapshot, not an absent one
    EXPECT_EQ(order.place->id, "");
    EXPECT_FALSE(order.place->percentNull);
    EXPECT_TRUE(order.products.isEmpty() && order.paymentTypes.isEmpty());
    EXPECT_FALSE(order.updatedDate || order.customer || order.paymentInvoice);
    EXPECT_EQ(Order::fromIsar(order).updatedDate, "");

    const ProductIsar product = readEmptyObject<ProductIsar>(*isar);
    EXPECT_TRUE(std::isnan(product.price) && std::isnan(product.amount) && std::isnan(product.percent));
    EXPECT_FALSE(product.category || product.images || product.variants || product.informations);

    EXPECT_TRUE(std::isnan(readEmptyObject<PercentIsar>(*isar).amount));
    EXPECT_TRUE(std::isnan(readEmptyObject<OrderItemIsar>(*isar).amount));
    EXPECT_FALSE(readEmptyObject<OrderItemIsar>(*isar).product);
    // Integers have no NaN, so a missing required one reads as the reserved value isarNullLong.
    // Code that adds up amounts has to expect it.
    EXPECT_EQ(readEmptyObject<PaymentInvoiceIsar>(*isar).amount, isarNullLong);
    EXPECT_EQ(Category::fromIsar(readEmptyObject<CategoryIsar>(*isar)).index, 9999);
    // Read on its own, an employee without properties has an absent phone. This differs from the
    // order above, where the employee as a whole was missing and a new snapshot with an empty
    // phone took its place.
    const EmployeeIsar employee = readEmptyObject<EmployeeIsar>(*isar);
    EXPECT_FALSE(employee.phone || employee.description);
    EXPECT_FALSE(readEmptyObject<CustomerIsar>(*isar).created);
    const OrderCancellationIsar row = readEmptyObject<OrderCancellationIsar>(*isar);
    EXPECT_TRUE(std::isnan(row.amount));
    EXPECT_EQ(QString(row.productName), "");
    EXPECT_FALSE(row.reason);
}

TEST_F(OrderCollectionTest, PropertyReadersRefuseUnknownIds)
{
    static const quint8 bytes[] = {0x02, 0x00};
    const IsarObjectReader reader(bytes, 2);
    const IsarOffsetTable& table = isar->offsetTable();
    const std::pair<const IsarSchemaBase*, int> counts[] = {
        {&OrderIsar::schema(), 27},       {&ProductIsar::schema(), 24},       {&CategoryIsar::schema(), 7},
        {&ProductInfoIsar::schema(), 3},  {&PlaceIsar::schema(), 15},         {&EmployeeIsar::schema(), 8},
        {&CustomerIsar::schema(), 7},     {&PercentIsar::schema(), 2},        {&OrderItemIsar::schema(), 5},
        {&PaymentInvoiceIsar::schema(), 15}, {&OrderCancellationIsar::schema(), 11},
    };
    for (const auto& [schema, count] : counts) {
        EXPECT_EQ(schema->propertyCount(), count) << schema->name().toStdString();
        // Valid ids run from 0 to count - 1, so these are the nearest wrong ids on either side:
        // for PercentIsar with 2 properties, 2 and -1.
        for (int id : {count, -1}) {
            try {
                schema->readProperty(reader, id, 2, table);
                // Records the failure without leaving the test, so the remaining schemas and ids
                // are still tried.
                ADD_FAILURE() << schema->name().toStdString() << " read id " << id;
            } catch (const IsarError& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), "Unknown property with id " + QString::number(id));
            }
        }
    }
}

} // namespace

namespace {

// Writes the low 24 bits, lowest byte first: 300 becomes 0x2C, 0x01, 0x00. Higher bits are lost,
// so the value has to stay below 16777216, and the three bytes must already exist in the array.
void put24(QByteArray& bytes, qsizetype at, qint64 value)
{
    bytes[at] = char(value & 0xFF);
    bytes[at + 1] = char((value >> 8) & 0xFF);
    bytes[at + 2] = char((value >> 16) & 0xFF);
}

// Puts a three-byte length in front of the object, the form in which an embedded object follows
// its parent. An object of 5 bytes becomes 8 bytes, and the length says 5, not counting itself.
QByteArray record(const QByteArray& object)
{
    QByteArray out(3, '\0');
    put24(out, 0, object.size());
    return out + object;
}

TEST_F(OrderCollectionTest, AnOrderStoredBeforeItsPriceExistedStaysReadable)
{
    OrderIsar stored = OrderToIsar::toIsar(bareOrder());
    stored.price = std::nan(""); // how a required real reads when it was never stored
    OrderItemIsar line = OrderItemToIsar::toIsar(OrderItem{});
    line.placeId = "t1";
    line.amount = std::nan("");
    line.product = ProductToIsar::toIsar(product());
    stored.products = {line};
    const qint64 key = isar->writeTxn([&] { return orders().put(stored); });

    const Order read = Order::fromIsar(*orders().get(key));
    // JSON has no notation for NaN, so the text written for such an order has to be something the
    // parser accepts. The full trip through text proves that, and the missing price and amount
    // arrive as 0.
    const Order again = Order::fromJson(json::parse(json::dump(read.toJson())));
    EXPECT_EQ(again.price, 0.0);
    ASSERT_EQ(again.products.size(), 1);
    EXPECT_EQ(again.products[0].amount, 0.0);
}

TEST_F(OrderCollectionTest, AnOrderWhosePlaceBytesNestTooDeepIsAnErrorNotACrash)
{
    const qint64 good = store(bareOrder("good"));
    const qint64 bad = store(bareOrder("bad"));

    // A place whose father chain runs 300 levels deep, laid out by hand (the
    // writer refuses to make one).
    const IsarOffsetTable& table = isar->offsetTable();
    const IsarOffsets& placeSlots = table.of(PlaceIsar::schema());
    // The byte position, within a place object, of the slot that says where the father's record
    // starts. Writing to it links a father in by hand.
    const int fatherSlot = placeSlots[size_t(PlaceIsar::schema().propertyId(QStringLiteral("father")))];
    PlaceIsar flat;
    flat.id = "t1";
    flat.name = "Table";
    QByteArray base(4096, '\0');
    IsarObjectWriter writer(reinterpret_cast<quint8*>(base.data()), base.size(), placeSlots.back());
    PlaceIsar::schema().serialize(flat, writer, placeSlots, table);
    // The buffer was made larger than needed. It has to be cut to the used size, because the
    // father's record is appended at the end and its offset is taken from that size.
    base.truncate(writer.usedSize());
    QByteArray chain = base;
    // Builds from the innermost place outwards. Each round copies the plain place, points its
    // father slot at its own end and appends the chain so far. With a plain place of n bytes, one
    // round gives 2n + 3 and 300 rounds give 301n + 900. As n is at most 4096, that stays far
    // below the 24-bit limit.
    for (int i = 0; i < 300; ++i) {
        QByteArray level = base;
        put24(level, fatherSlot, level.size());
        // The slot has to be set before this line, while level.size() is still the offset at which
        // the appended record will begin.
        chain = level + record(chain);
    }
    // The stored order with its place slot pointing at the chain.
    QByteArray order;
    orders().base().getRaw(bad, [&](const IsarObjectReader& r) {
        // The bytes are copied here because the reader is handed to this callback alone, and the
        // order is changed after it returns.
        order = QByteArray(reinterpret_cast<const char*>(r.data()), r.size());
    });
    const int placeSlot = orders().base().offsets()[size_t(OrderIsar::schema().propertyId(QStringLiteral("place")))];
    // The same step as for the fathers: the slot is pointed at the current end, then the chain is
    // appended there. The original place bytes stay in the object, but nothing refers to them any
    // more.
    put24(order, placeSlot, order.size());
    order += record(chain);
    isar->writeTxn([&] {
        // Written back under the same key, so it replaces the readable order and the collection
        // still has two rows.
        orders().base().putRaw(reinterpret_cast<const quint8*>(order.constData()), {{bad, 0, order.size()}});
    });

    // Asking for the row by key reports the problem to the caller, whereas the query below leaves
    // the row out and returns the good one.
    EXPECT_THROW(orders().get(bad), IsarError);
    // Set up after the direct read, so the single captured line belongs to findAll: one skipped
    // row, one line.
    CrashCapture crashLog;
    const QList<OrderIsar> all = orders().filter().findAll();
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all[0].isarId, good);
    EXPECT_EQ(crashLog.lines.size(), 1);
}

} // namespace

} // namespace order_collection_test
