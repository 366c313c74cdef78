#include "providers/employee_provider.h"

#include "core/database/employee_database.h"
#include "core/services/logger_service.h"

namespace {
QString& pinHolder()
{
    static QString pin;
    return pin;
}
} // namespace

void Employees::setSessionPin(const QString& pin)
{
    pinHolder() = pin;
}

QString Employees::sessionPin()
{
    return pinHolder();
}

Employee Employees::administrator()
{
    return LoggerService::builtInAdmin();
}

Employee Employees::placeholder()
{
    Employee e;
    e.fullname = QStringLiteral("Admin");
    e.roleId = QStringLiteral("0");
    return e;
}

const FutureProvider<QList<Employee>> employeeProvider{
    QStringLiteral("employeeProvider"), [](Ref) -> QCoro::Task<QList<Employee>> {
        QList<Employee> list = co_await EmployeeDatabase().get();
        co_return list;
    }};

const FutureProvider<std::optional<Employee>> savedEmployeeProvider{
    QStringLiteral("savedEmployeeProvider"), [](Ref) -> QCoro::Task<std::optional<Employee>> {
        const QString id = co_await EmployeeDatabase::getCurrent();
        if (id.isEmpty() || id == QLatin1String("null") || id == Employees::kAdministratorMarker)
            co_return std::optional<Employee>();
        co_return co_await EmployeeDatabase().getOne(id);
    }};

const StateProvider<Employee> currentEmployeeProvider{
    QStringLiteral("currentEmployeeProvider"), [](Ref ref) {
        const AsyncValue<std::optional<Employee>> saved = ref.watch(savedEmployeeProvider);
        if (saved.hasValue() && saved.value()->has_value())
            return **saved.value();
        return Employees::placeholder();
    }};
