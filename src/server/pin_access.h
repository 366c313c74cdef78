#pragma once
// The "pin" check of the local server: which employee a typed PIN belongs
// to, whether it is the administrator PIN of the settings, and the access
// check of PIN routes with failed checks throttled per remote address.
//
// Stored PINs are salted slow hashes, so checking a PIN costs a hash. A PIN
// that once matched is remembered under a keyed hash of it (the key is
// random per process) together with the stored text it matched; it counts
// again only while the employee (or the settings) still holds exactly that
// stored text. Wrong PINs are never remembered: each costs its hash.
//
// Throttling: after `maxFailures` wrong PINs in a row from one address,
// that address is refused with 429 {"error":"too_many_attempts"} for
// `lockoutMs`, right PIN or not. A right PIN resets the count. A request
// without a PIN is refused but does not count (a terminal before login).

#include "core/model/employee_models/employee_model.h"
#include "server/http_types.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

struct PinThrottle {
    int maxFailures = 5;
    qint64 lockoutMs = 30'000;
};

class PinAccess {
public:
    using Throttle = PinThrottle;

    explicit PinAccess(Throttle throttle = Throttle());

    // The employee of box "employees" whose PIN it is, without the PIN.
    QCoro::Task<std::optional<Employee>> employeeOf(QString pin);
    // True when `pin` is the (set) administrator PIN of the settings.
    QCoro::Task<bool> isAdminPin(QString pin);

    // The access check of PIN routes: none lets the request through;
    // otherwise the refusal (403 unauthorized, or 429 while throttled).
    QCoro::Task<std::optional<HttpAnswer>> check(RequestPtr request);

    bool isThrottled(const QString& address) const;

private:
    struct Remembered {
        QString employeeId; // empty for the administrator PIN
        QString stored;     // the stored text the PIN matched
    };
    QByteArray keyOf(const QString& pin) const;
    void recordFailure(const QString& address);

    Throttle _throttle;
    QByteArray _secret;
    QHash<QByteArray, Remembered> _known;
    struct Failures {
        int count = 0;
        qint64 lockedUntilUs = 0;
    };
    QHash<QString, Failures> _failures;
};
