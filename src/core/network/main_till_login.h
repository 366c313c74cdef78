#pragma once
// A terminal checks a typed PIN by asking its main till: GET "/api/v1/me"
// with the PIN in header "pin" answers 200 with that PIN's employee, and
// anything else is a refusal. The PIN is never compared with a list the
// terminal downloaded (those lists carry no PINs).

#include "core/model/employee_models/employee_model.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace MainTillLogin {

// The employee of `pin` on the main till at host:port; none on a refusal,
// an unreadable answer or no answer within `timeout`.
QCoro::Task<std::optional<Employee>> employeeOfPin(QString host, int port, QString pin,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace MainTillLogin
