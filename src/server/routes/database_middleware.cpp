/*
 * Binds one request's PIN to a box name: the PIN header is read once at construction, and the
 * unowned PinAccess must outlive the object for employeeState.
 */
#include "server/routes/database_middleware.h"

#include "core/database/app_database.h"
#include "server/pin_access.h"

DatabaseMiddleware::DatabaseMiddleware(const HttpRequest& request, QString boxName, PinAccess& access)
    : _pin(request.headerText("pin")), _boxName(std::move(boxName)), _access(&access)
{
}

QCoro::Task<std::optional<Employee>> DatabaseMiddleware::employeeState()
{
    co_return co_await _access->employeeOf(_pin);
}

QCoro::Task<std::shared_ptr<KeyValueBox>> DatabaseMiddleware::openBox()
{
    co_return co_await AppDatabase::openBox(_boxName);
}
