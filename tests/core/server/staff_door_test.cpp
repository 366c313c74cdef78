// The staff door of the main till's port on loopback: who may make, change
// or remove an employee (and so give a role and its rights), and what the
// till then holds: its employees, who a PIN is, and the outbox.

#include "server_fixture.h"

#include "core/cloud/local_changes.h"

class StaffDoorTest : public ServerTest {
protected:
    void SetUp() override
    {
        ServerTest::SetUp();
        saveSettings([](AppModel& m) { m.allowCloseWaiter = false; });
        waiter = addEmployee("Ali", "1234", "waiter");
        cashier = addEmployee("Karim", "5678", "Kassir");
        admin = addEmployee("Owner", "4444", "admin");
        start();
    }

    // Every stored employee: "fullname role".
    QStringList staff()
    {
        QStringList out;
        for (const Employee& e : test::awaitTask(EmployeeDatabase().get()))
            out << e.fullname + QLatin1Char(' ') + e.roleName;
        out.sort();
        return out;
    }
    int staffOutbox()
    {
        int n = 0;
        for (const Change& c : test::awaitTask(LocalChanges::instance().entries()))
            n += c.entityType == Entity::EMPLOYEE;
        return n;
    }
    static Json newEmployee(const char* name, const char* role, const char* roleId, const char* pin)
    {
        return Json{{"id", ""},          {"fullname", name}, {"createdDate", "2024-05-01T09:00:00.000"},
                    {"roleName", role}, {"roleId", roleId}, {"pincode", pin}};
    }
    static Json boss()
    {
        return newEmployee("x boss", "admin", "role-admin", "5414");
    }

    Employee waiter;
    Employee cashier;
    Employee admin;
};

// A waiter (closing not allowed to waiters) and a cashier try to make an
// administrator, a cashier, a waiter, or to remove the administrator: 403 in
// the till's words, nothing stored, nothing for the cloud, the new PIN opens
// nothing. The administrator (an employee of that role, or the settings'
// administrator PIN) may.
TEST_F(StaffDoorTest, OnlyTheAdministratorsRightMakesChangesOrRemovesStaff)
{
    const QString refused = QStringLiteral("Xodimlar va ularning huquqlarini faqat administrator o'zgartira oladi");
    const QStringList before = staff();
    const int outboxBefore = staffOutbox();
    struct Case {
        const char* name;
        QByteArray pin;
        QByteArray method;
        Json body;
    };
    const Json asCashier = newEmployee("x kassa", "Kassir", "kassir", "6161");
    const Json asWaiter = newEmployee("x waiter", "waiter", "waiter", "6262");
    const Case cases[] = {
        {"a waiter makes an administrator", "1234", "POST", boss()},
        {"a waiter makes a cashier", "1234", "POST", asCashier},
        {"a waiter makes a waiter", "1234", "POST", asWaiter},
        {"a cashier makes an administrator", "5678", "POST", boss()},
        {"a cashier makes a waiter", "5678", "POST", asWaiter},
        {"a waiter removes the administrator", "1234", "DELETE", Json{{"id", admin.id}}},
        {"a cashier removes a waiter", "5678", "DELETE", Json{{"id", waiter.id}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResult r = send(c.method, "/api/v2/employees", c.body, c.pin);
        EXPECT_EQ(r.status, 403) << r.body.constData();
        EXPECT_EQ(r.json(), Json({{"error", refused}}));
        EXPECT_EQ(staff(), before);
        EXPECT_EQ(staffOutbox(), outboxBefore);
    }
    // The PIN the waiter gave its administrator opens nothing, and the
    // waiter still may not close.
    EXPECT_EQ(get("/api/v1/me", "5414").status, 403);
    EXPECT_EQ(send("PUT", "/api/v1/orders", Json{{"placeId", "t1"}}, "1234").json(),
              Json({{"error", "Ofitsiant buyurtmani yopa olmaydi"}}));

    // The administrator employee makes the administrator; the settings'
    // administrator PIN makes a waiter and removes the cashier.
    EXPECT_EQ(send("POST", "/api/v2/employees", boss(), "4444").status, 200);
    EXPECT_EQ(json::stringOr(get("/api/v1/me", "5414").json(), "roleName"), QStringLiteral("admin"));
    EXPECT_EQ(send("POST", "/api/v2/employees", asWaiter, "9999").status, 200);
    EXPECT_EQ(send("DELETE", "/api/v2/employees", Json{{"id", cashier.id}}, "9999").status, 200);
    EXPECT_EQ(staff(), (QStringList{"Ali waiter", "Owner admin", "x boss admin", "x waiter waiter"}));
    EXPECT_GT(staffOutbox(), outboxBefore);
}
