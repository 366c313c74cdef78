/*
 * Checks the supplier and inventory count models: defaults for new objects, the exact JSON they
 * write, and which missing or malformed values their readers refuse. Tests that depend on the
 * current time hold it still with a scoped clock, so generated dates can be compared exactly.
 * Refusals are tested by damaging one value at a time in a copy of valid JSON.
 */
#include "core/model/warehouse_models/inventory_count_model.h"
#include "core/model/warehouse_models/supplier_model.h"
#include "core/utils/clock.h"
#include "core/utils/uuid.h"

#include <gtest/gtest.h>

namespace {

// Holds the application clock at one moment for the length of a scope. The destructor clears the
// source even when an ASSERT leaves the test early. It does not put back an earlier source, so two
// of these must not be nested.
struct FixedClock {
    explicit FixedClock(const DateTime& at)
    {
        const qint64 us = at.microsecondsSinceEpoch();
        Clock::setNowSource([us] { return us; });
    }
    ~FixedClock() { Clock::setNowSource({}); }
};

const DateTime kNow = DateTime::local(2024, 6, 3, 14, 15, 16, 789);

TEST(SupplierTest, NewSupplierGetsRandomIdAndCurrentTimes)
{
    FixedClock clock(kNow);
    const Supplier a("Bozor");
    const Supplier b("Bozor");
    // The usual UUID text: 32 hex digits and four hyphens.
    EXPECT_EQ(a.id.size(), 36);
    EXPECT_EQ(Uuid::version(a.id), 4);
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.createdAt, kNow);
    EXPECT_EQ(a.updatedAt, kNow);
    EXPECT_FALSE(a.phone.has_value());

    // Each time has its own default: giving createdAt does not carry over to updatedAt, which
    // still comes from the clock.
    const Supplier c("Bozor", {.createdAt = DateTime::local(2020, 1, 1)});
    EXPECT_EQ(c.createdAt, DateTime::local(2020, 1, 1));
    EXPECT_EQ(c.updatedAt, kNow);
}

TEST(SupplierTest, WritesEightKeysAndKeepsReadValues)
{
    FixedClock clock(kNow);
    // Designated initializers must follow the order in which the fields are declared. The address
    // and contact person left out here are written as null below.
    const Supplier s("Agro", {.id = "sup-1", .phone = "+998901234567", .note = "ertalab",
                              .createdAt = DateTime::local(2024, 1, 2, 3, 4, 5),
                              .updatedAt = DateTime::local(2024, 2, 3, 4, 5, 6, 7, 8)});
    const QByteArray text = json::dump(s.toJson());
    EXPECT_EQ(text, R"({"id":"sup-1","name":"Agro","phone":"+998901234567","address":null,)"
                    R"("contactPerson":null,"note":"ertalab","createdAt":"2024-01-02T03:04:05.000",)"
                    R"("updatedAt":"2024-02-03T04:05:06.007008"})");
    EXPECT_EQ(Supplier::fromJson(json::parse(text)), s);
}

TEST(SupplierTest, ReaderRequiresIdNameAndTimes)
{
    const Json full = Supplier("Agro", {.id = "sup-1", .createdAt = kNow, .updatedAt = kNow}).toJson();
    for (const char* key : {"id", "name", "createdAt", "updatedAt"}) {
        Json j = full;
        j.erase(key);
        EXPECT_THROW(Supplier::fromJson(j), JsonReadError) << key;
        // Assigning puts the erased key back with a null value, which is refused just like a
        // missing key.
        j[key] = nullptr;
        EXPECT_THROW(Supplier::fromJson(j), JsonReadError) << key;
    }
    Json j = full;
    j["createdAt"] = "not a date";
    EXPECT_THROW(Supplier::fromJson(j), JsonReadError);
    j = full;
    // The contact person may be null, as the round trip above shows, but a value of another type
    // is an error.
    j["contactPerson"] = 12;
    EXPECT_THROW(Supplier::fromJson(j), JsonReadError);
}

TEST(InventoryCountTest, MonetaryDifference)
{
    struct Case {
        const char* json;
        double expected;
    };
    // The result is (actual - system) * price, so a shortage is negative: (7 - 10) * 2500 = -7500.
    // Without a price it is 0, and a missing actual quantity counts as 0, giving (0 - 10) * 2500 =
    // -25000.
    const Case cases[] = {
        {R"({"systemQuantity":10,"actualQuantity":7,"unitPrice":2500})", -7500.0},
        {R"({"systemQuantity":10,"actualQuantity":7})", 0.0},
        {R"({"systemQuantity":10,"unitPrice":2500})", -25000.0},
        {R"({"systemQuantity":10,"actualQuantity":12.5,"unitPrice":1000.0})", 2500.0},
    };
    for (const auto& c : cases) {
        Json j = json::parse(QByteArray(c.json));
        // The reader requires these two keys, so they are added here and the cases hold only the
        // numbers that matter.
        j["ingredientId"] = "i";
        j["ingredientName"] = "Un";
        EXPECT_DOUBLE_EQ(InventoryCountItem::fromJson(j).monetaryDifference(), c.expected) << c.json;
    }
}

TEST(InventoryCountTest, ItemWritesSevenKeysAsReals)
{
    const auto item = InventoryCountItem::fromJson(json::parse(QByteArray(
        R"({"ingredientId":"i","ingredientName":"Un","systemQuantity":10,"measure":"kg"})")));
    // The whole number 10 that was read is written as 10.0, and the absent actual quantity as 0.0,
    // whereas an absent price or note stays null.
    EXPECT_EQ(json::dump(item.toJson()),
              R"({"ingredientId":"i","ingredientName":"Un","measure":"kg","systemQuantity":10.0,)"
              R"("actualQuantity":0.0,"unitPrice":null,"note":null})");
    for (const char* key : {"ingredientId", "ingredientName", "systemQuantity"}) {
        Json j = item.toJson();
        j.erase(key);
        EXPECT_THROW(InventoryCountItem::fromJson(j), JsonReadError) << key;
    }
}

TEST(InventoryCountTest, MinimalCountReadsDefaults)
{
    // Only the id and creation date are given; everything else must fall back to its default.
    const auto count = InventoryCount::fromJson(
        json::parse(QByteArray(R"({"id":"c1","createdDate":"2024-06-01T08:00:00.000"})")));
    EXPECT_EQ(count.status, "draft");
    EXPECT_FALSE(count.completedDate.has_value());
    EXPECT_FALSE(count.note.has_value());
    EXPECT_FALSE(count.employeeName.has_value());
    EXPECT_TRUE(count.items.isEmpty());
    EXPECT_EQ(json::dump(count.toJson()),
              R"({"id":"c1","createdDate":"2024-06-01T08:00:00.000","completedDate":null,)"
              R"("status":"draft","note":null,"employeeName":null,"items":[]})");
}

TEST(InventoryCountTest, FullCountRoundTripsAndBadValuesFail)
{
    FixedClock clock(kNow);
    InventoryCountItem line;
    line.ingredientId = "i";
    line.ingredientName = "Un";
    line.systemQuantity = 4;
    line.actualQuantity = 3.5;
    line.unitPrice = 900;
    // Without an id the count gets a random one, and its creation date comes from the fixed clock.
    InventoryCount count(std::nullopt, {line}, InventoryCount::statusInProgress);
    EXPECT_EQ(Uuid::version(count.id), 4);
    EXPECT_EQ(count.createdDate, kNow);
    count.status = InventoryCount::statusCompleted;
    count.completedDate = kNow.addSeconds(60);
    count.employeeName = "Ali";

    const Json j = count.toJson();
    // 14:15:16.789 plus 60 seconds; the milliseconds survive.
    EXPECT_EQ(j["completedDate"], "2024-06-03T14:16:16.789");
    EXPECT_EQ(InventoryCount::fromJson(j), count);

    Json bad = j;
    bad["completedDate"] = "soon";
    EXPECT_THROW(InventoryCount::fromJson(bad), JsonReadError);
    bad = j;
    // An item must be an object; a bare string in the list fails the whole count.
    bad["items"] = json::parse(QByteArray("[\"x\"]"));
    EXPECT_THROW(InventoryCount::fromJson(bad), JsonReadError);
    bad = j;
    bad["items"][0].erase("ingredientName");
    EXPECT_THROW(InventoryCount::fromJson(bad), JsonReadError);
    bad = j;
    bad.erase("createdDate");
    EXPECT_THROW(InventoryCount::fromJson(bad), JsonReadError);
    bad = j;
    // Unlike the creation date, a null status is no error and reads as the default.
    bad["status"] = nullptr;
    EXPECT_EQ(InventoryCount::fromJson(bad).status, "draft");
}

} // namespace
