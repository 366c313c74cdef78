/*
 * Tests an employee for admin, warehouse or cashier by role name; the asynchronous tests fall back
 * on the stored role's permissions. The name goes first, so a match answers without a database
 * read.
 */
#include "core/utils/employee_roles.h"

#include "core/database/role_database.h"

namespace {

// The role under the employee's roleId has a permission whose text, lower
// cased, is `permission`.
QCoro::Task<bool> roleHasPermission(QString roleId, QString permission)
{
    const std::optional<Role> role = co_await RoleDatabase().getRole(roleId);
    if (!role)
        co_return false;
    for (const Json& p : role->permissions) {
        // An entry that is not text is compared as its JSON text, since get_ref would throw on it.
        const QString text = p.is_string() ? json::fromUtf8(p.get_ref<const std::string&>()) : json::dumpString(p);
        // Only the stored side is lower-cased, so callers must pass `permission` in lower case.
        if (text.toLower() == permission)
            co_return true;
    }
    co_return false;
}

} // namespace

bool EmployeeRoles::isAdmin(const Employee& employee)
{
    return employee.roleName.toLower() == QLatin1String("admin");
}

// The employee is taken by value so that the suspended coroutine keeps its own copy.
QCoro::Task<bool> EmployeeRoles::isWarehouse(Employee employee)
{
    static const QStringList words{
        QStringLiteral("warehouse"), QStringLiteral("omborchi"), QStringLiteral("омборчи"), QStringLiteral("склад"),
        QStringLiteral("ombor"), QStringLiteral("омбор"), QStringLiteral("omborxona"), QStringLiteral("омборхона"),
        QStringLiteral("skladchik"), QStringLiteral("складчик"),
    };
    const QString name = employee.roleName.toLower().trimmed();
    for (const QString& word : words) {
        // A word may stand anywhere in the name: "Katta omborchi" matches.
        if (name.contains(word))
            co_return true;
    }
    co_return co_await roleHasPermission(employee.roleId, QStringLiteral("warehouse"));
}

QCoro::Task<bool> EmployeeRoles::isCashier(Employee employee)
{
    if (employee.roleName.toLower() == QLatin1String("kassir"))
        co_return true;
    co_return co_await roleHasPermission(employee.roleId, QStringLiteral("cashier"));
}

bool EmployeeRoles::isCashierSync(const Employee& employee)
{
    const QString name = employee.roleName.toLower();
    // "cashier" and "кассир" pass here by name alone, while isCashier needs the permission for
    // them.
    return name == QLatin1String("kassir") || name == QStringLiteral("кассир") || name == QLatin1String("cashier");
}
