#pragma once
// A terminal checks a typed PIN by asking its main till: GET "/api/v1/me"
// with the PIN in header "pin" answers 200 with that PIN's employee, and
// anything else is a refusal. The PIN is never compared with a list the
// terminal downloaded (those lists carry no PINs).

#include "core/model/employee_models/employee_model.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>

namespace MainTillLogin {

// What the main till said of a typed PIN.
struct PinCheck {
    // The PIN's employee; none on a refusal, an unreadable answer or no answer.
    std::optional<Employee> employee;
    // Set when the main till checked nothing: how long to wait.
    std::optional<std::chrono::seconds> heldBackFor;
    // Why, when held back: false, this device had too many wrong PINs;
    // true, the main till takes no new logins for now because PINs are
    // being guessed from the network (nothing this device did).
    bool newLoginsRefused = false;
};

// Asks the main till at host:port whose PIN `pin` is, waiting at most `timeout`.
// The device token the main till gives at a right PIN is kept and sent with
// the next checks: the main till knows this device by it on any connection,
// so that wrong PINs another program sends from this address are not
// counted as this device's.
QCoro::Task<PinCheck> checkPin(QString host, int port, QString pin,
                               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// The device token the main till at host:port gave this device (empty: none yet).
QByteArray deviceToken(const QString& host, int port);

// The employee of `pin` (checkPin without the reason of a refusal).
QCoro::Task<std::optional<Employee>> employeeOfPin(QString host, int port, QString pin,
                                                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

} // namespace MainTillLogin
