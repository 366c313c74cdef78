#include "core/database/box/box_store.h"
#include "core/utils/employee_roles.h"

#include "support/await_task.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

Employee employee(const char* roleName, const char* roleId = "none")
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
        test::awaitTask(roles->putJson("odd", Json::parse(R"({"id":"odd","name":"Odd","permissions":[5,{"a":1}]})")));
        test::awaitTask(roles->putJson("bare", Json::parse(R"({"id":"bare","name":"Bare"})")));
    }
    void TearDown() override { BoxStore::reset(); }
};

} // namespace

TEST_F(EmployeeRolesTest, WarehouseByNameWordOrPermission)
{
    const std::vector<std::pair<Employee, bool>> cases{
        {employee("waiter", "stock"), true},
        {employee("waiter", "till"), false},
        {employee("waiter", "odd"), false},
        {employee("waiter", "bare"), false},
        {employee("waiter", "absent"), false},
        {employee("Bosh omborxona mudiri", "absent"), true},
        {employee("СКЛАДЧИК", "absent"), true},
    };
    for (const auto& [e, expected] : cases)
        EXPECT_EQ(test::awaitTask(EmployeeRoles::isWarehouse(e)), expected) << e.roleName.toStdString();
}

TEST_F(EmployeeRolesTest, CashierByNameOrPermission)
{
    const std::vector<std::pair<Employee, bool>> cases{
        {employee("Kassir", "absent"), true},
        {employee("Кассир", "absent"), false}, // only the Latin word passes the name step
        {employee("kassir ", "absent"), false}, // not trimmed
        {employee("waiter", "till"), true},
        {employee("waiter", "stock"), false},
        {employee("waiter", "absent"), false},
    };
    for (const auto& [e, expected] : cases)
        EXPECT_EQ(test::awaitTask(EmployeeRoles::isCashier(e)), expected) << e.roleName.toStdString();
}

TEST(EmployeeRoles, NameStepsDecideWithoutARoleLookup)
{
    // No box store at all: any lookup would fail.
    BoxStore::reset();
    EXPECT_TRUE(test::awaitTask(EmployeeRoles::isWarehouse(employee("  Omborchi  "))));
    EXPECT_TRUE(test::awaitTask(EmployeeRoles::isCashier(employee("KASSIR"))));
    EXPECT_THROW(test::awaitTask(EmployeeRoles::isCashier(employee("waiter"))), BoxError);

    const std::vector<std::pair<const char*, bool>> sync{
        {"Кассир", true}, {"CASHIER", true}, {"kassir", true}, {"kassir ", false}, {"waiter", false}, {"", false},
    };
    for (const auto& [name, expected] : sync)
        EXPECT_EQ(EmployeeRoles::isCashierSync(employee(name)), expected) << name;
    EXPECT_TRUE(EmployeeRoles::isAdmin(employee("Admin")));
    EXPECT_FALSE(EmployeeRoles::isAdmin(employee("administrator")));
}
