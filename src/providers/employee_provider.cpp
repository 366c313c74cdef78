/*
 * Keeps the session PIN in one static string for the life of the process and builds the two fixed
 * employee records.
 */
#include "providers/employee_provider.h"

#include "core/database/employee_database.h"
#include "core/services/offline_queue_service.h"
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
    // The PIN is stored before this notice, so a listener reading it gets the new one.
    if (!pin.isEmpty())
        TerminalLogins::notifyLoggedIn();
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
