/*
 * Checks how a transaction is read from JSON and written back, with its defaults, its refusals and
 * its list of payment kinds. An empty creation date is filled from the current time, so the tests
 * that rely on this create a TransactionClock first, which holds the time still until the test
 * ends. Tests that set their own date need no clock.
 */
#include "core/model/transaction_model/transaction_model.h"
#include "core/utils/clock.h"

#include <gtest/gtest.h>

namespace {

const DateTime kTransactionNow = DateTime::local(2024, 7, 1, 10, 20, 30, 400);

// The time source is shared by the whole process. Taking it away in the destructor keeps later
// tests from seeing the fixed time, even when a failed ASSERT leaves a test early.
struct TransactionClock {
    TransactionClock()
    {
        Clock::setNowSource([us = kTransactionNow.microsecondsSinceEpoch()] { return us; });
    }
    ~TransactionClock() { Clock::setNowSource({}); }
};

Json parseTransaction(const char* text) { return json::parse(QByteArray(text)); }

TEST(TransactionJsonTest, EmptyObjectReadsDefaults)
{
    TransactionClock clock;
    const Transaction t = Transaction::fromJson(Json::object());
    EXPECT_EQ(t.id, "");
    EXPECT_EQ(t.note, "");
    EXPECT_EQ(t.value, 0.0);
    EXPECT_EQ(t.paymentType, "cash");
    EXPECT_EQ(t.createdDate, "2024-07-01T10:20:30.400");
    EXPECT_FALSE(t.employee || t.order || t.paymentTypes || t.category);
    // An absent payment list is written as an empty list, while the employee, order and category
    // become null.
    EXPECT_EQ(json::dump(t.toJson()),
              R"({"id":"","value":0.0,"createdDate":"2024-07-01T10:20:30.400","paymentType":"cash",)"
              R"("note":"","employee":null,"order":null,"paymentTypes":[],"category":null})");
}

TEST(TransactionJsonTest, WidensValueAndDatesEmptyCreationNow)
{
    TransactionClock clock;
    // An empty date text counts as missing, so it is also replaced by the current time.
    const Transaction t = Transaction::fromJson(parseTransaction(R"({"value":5,"createdDate":""})"));
    EXPECT_EQ(t.value, 5.0);
    EXPECT_EQ(t.createdDate, "2024-07-01T10:20:30.400");

    // The date is filled in only in the written form; the record itself still has an empty date
    // afterwards. Two writes at different times can thus give different dates.
    Transaction unsaved;
    unsaved.value = -150000;
    unsaved.note = "Ijara";
    EXPECT_EQ(unsaved.toJson()["createdDate"], "2024-07-01T10:20:30.400");
    EXPECT_EQ(unsaved.createdDate, "");
}

TEST(TransactionJsonTest, WritesNineKeysWithEmployeeWithoutPin)
{
    Transaction t;
    t.id = "t1";
    t.value = 42000;
    t.createdDate = "2024-07-01T09:00:00.000";
    t.paymentType = "cash, card";
    t.note = "byOrder";
    Employee e;
    e.id = "e1";
    e.fullname = "Ali";
    e.createdDate = "2024-01-01T00:00:00.000";
    e.roleId = "r1";
    e.roleName = "cashier";
    e.pincode = "1234";
    t.employee = e;
    t.paymentTypes = QList<Percent>{Percent("cash", 40000), Percent("card", 2000)};
    t.category = "Buyurtma";

    const Json j = t.toJson();
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "value", "createdDate", "paymentType", "note",
                                              "employee", "order", "paymentTypes", "category"}));
    EXPECT_EQ(j["value"].dump(), "42000.0");
    EXPECT_EQ(j["employee"]["pincode"], "");
    EXPECT_EQ(t.employee->pincode, "1234");
    EXPECT_EQ(j["paymentTypes"].size(), 2u);
    // The text is compared because it shows that the sum is written as a real, 2000.0.
    EXPECT_EQ(j["paymentTypes"][1]["percent"].dump(), "2000.0");

    const Transaction back = Transaction::fromJson(j);
    EXPECT_EQ(back.id, "t1");
    EXPECT_EQ(back.paymentType, "cash, card");
    EXPECT_EQ(back.employee->fullname, "Ali");
    EXPECT_EQ(back.employee->pincode, "");
    ASSERT_TRUE(back.paymentTypes.has_value());
    EXPECT_EQ(back.paymentTypes->at(1).name, "card");
    EXPECT_EQ(back.category, QString("Buyurtma"));
    // The PIN is lost on the first write, so the record read back differs from t, yet its JSON is
    // the same.
    EXPECT_EQ(back.toJson(), j);
}

TEST(TransactionJsonTest, RefusesWrongKinds)
{
    // A missing key is fine for these fields, but a wrong kind is not. The employee is an object
    // that lacks its required fields, and that error fails the whole transaction.
    const char* bad[] = {
        R"({"id":5})",           R"({"paymentType":1})",     R"({"note":false})",
        R"({"createdDate":7})",  R"({"category":1})",        R"({"value":"5"})",
        R"({"paymentTypes":{}})", R"({"employee":{"id":"e"}})", R"({"order":"o1"})",
    };
    for (const char* text : bad)
        EXPECT_THROW(Transaction::fromJson(parseTransaction(text)), JsonReadError) << text;
}

TEST(TransactionJsonTest, ValuesListsSixteenKeysOtherLast)
{
    // Positions are checked too, so a value that is inserted or moved shows up here. With 16
    // entries the last index is 15, which puts alif just before other.
    ASSERT_EQ(Transaction::values.size(), 16);
    EXPECT_EQ(Transaction::values.first(), "cash");
    EXPECT_EQ(Transaction::values.last(), "other");
    EXPECT_EQ(Transaction::values.indexOf("alif"), 14);
    EXPECT_EQ(Transaction::values.indexOf("debt"), 6);
}

} // namespace
