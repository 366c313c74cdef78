/*
 * Checks how an employee's role is decided: first from the role name, then, if that doesn't settle
 * it, from the permissions of the role stored under roleId in the "roles" box. The fixture fills
 * that box in a temporary directory for each test, while the last test runs with no store to show
 * which answers need no lookup. Async checks are run to completion through test::awaitTask.
 */
#include "core/database/box/box_store.h"
#include "core/utils/employee_roles.h"

#include "support/await_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

Employee employeeInRole(const char* roleName, const char* roleId = "none")
{
    Employee e;
    e.roleName = QString::fromUtf8(roleName);
    e.roleId = QString::fromUtf8(roleId);
    return e;
}

class EmployeeRolesTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override
    {
        BoxStore::init(dir.path());
        auto roles = test::awaitTask(BoxStore::instance().open(QStringLiteral("roles")));
        test::awaitTask(roles->putJson("stock", Json::parse(R"({"id":"stock","name":"Stock","permissions":["Warehouse"]})")));
        test::awaitTask(roles->putJson("till", Json::parse(R"({"id":"till","name":"Till","permissions":["ofitsant","CASHIER"]})")));
        // Permissions that are not strings, and below a role with no permissions key, must count
        // as no match instead of raising an error.
        test::awaitTask(roles->putJson("odd", Json::parse(R"({"id":"odd","name":"Odd","permissions":[5,{"a":1}]})")));
        test::awaitTask(roles->putJson("bare", Json::parse(R"({"id":"bare","name":"Bare"})")));
    }
    void TearDown() override { BoxStore::reset(); }
};

} // namespace

TEST_F(EmployeeRolesTest, WarehouseByNameWordOrPermission)
{
    // "waiter" matches no name rule, so those rows depend on the stored role alone, and an id
    // missing from the box gives false. The last two rows have no stored role and pass by name, as
    // a word inside a longer name or in upper-case Cyrillic.
    const std::vector<std::pair<Employee, bool>> cases{
        {employeeInRole("waiter", "stock"), true},
        {employeeInRole("waiter", "till"), false},
        {employeeInRole("waiter", "odd"), false},
        {employeeInRole("waiter", "bare"), false},
        {employeeInRole("waiter", "absent"), false},
        {employeeInRole("Bosh omborxona mudiri", "absent"), true},
        {employeeInRole("СКЛАДЧИК", "absent"), true},
    };
    for (const auto& [e, expected] : cases)
        EXPECT_EQ(test::awaitTask(EmployeeRoles::isWarehouse(e)), expected) << e.roleName.toStdString();
}

TEST_F(EmployeeRolesTest, CashierByNameOrPermission)
{
    const std::vector<std::pair<Employee, bool>> cases{
        {employeeInRole("Kassir", "absent"), true},
        {employeeInRole("Кассир", "absent"), false}, // only the Latin word passes the name step
        {employeeInRole("kassir ", "absent"), false}, // not trimmed
        {employeeInRole("waiter", "till"), true},
        {employeeInRole("waiter", "stock"), false},
        {employeeInRole("waiter", "absent"), false},
    };
    for (const auto& [e, expected] : cases)
        EXPECT_EQ(test::awaitTask(EmployeeRoles::isCashier(e)), expected) << e.roleName.toStdString();
}

TEST(EmployeeRoles, NameStepsDecideWithoutARoleLookup)
{
    // No box store at all: any lookup would fail.
    BoxStore::reset();
    EXPECT_TRUE(test::awaitTask(EmployeeRoles::isWarehouse(employeeInRole("  Omborchi  "))));
    EXPECT_TRUE(test::awaitTask(EmployeeRoles::isCashier(employeeInRole("KASSIR"))));
    // This name needs the lookup, which throws without a store; the two calls above therefore got
    // their answer from the name alone.
    EXPECT_THROW(test::awaitTask(EmployeeRoles::isCashier(employeeInRole("waiter"))), BoxError);

    // Unlike isCashier, the sync check accepts the Cyrillic word as well; neither trims the name.
    const std::vector<std::pair<const char*, bool>> sync{
        {"Кассир", true}, {"CASHIER", true}, {"kassir", true}, {"kassir ", false}, {"waiter", false}, {"", false},
    };
    for (const auto& [name, expected] : sync)
        EXPECT_EQ(EmployeeRoles::isCashierSync(employeeInRole(name)), expected) << name;
    EXPECT_TRUE(EmployeeRoles::isAdmin(employeeInRole("Admin")));
    EXPECT_FALSE(EmployeeRoles::isAdmin(employeeInRole("administrator")));
}
