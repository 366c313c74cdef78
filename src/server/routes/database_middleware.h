#pragma once
// Per-request helper of the first-version routers: the PIN of the request
// and the router's key-value box.

#include "core/model/employee_models/employee_model.h"
#include "server/http_types.h"

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class KeyValueBox;
class PinAccess;

class DatabaseMiddleware {
public:
    DatabaseMiddleware(const HttpRequest& request, QString boxName, PinAccess& access);

    const QString& pin() const { return _pin; }
    const QString& boxName() const { return _boxName; }
    // The employee whose PIN the request carries (without the PIN), or none.
    QCoro::Task<std::optional<Employee>> employeeState();
    QCoro::Task<std::shared_ptr<KeyValueBox>> openBox();

private:
    QString _pin;
    QString _boxName;
    PinAccess* _access;
};
