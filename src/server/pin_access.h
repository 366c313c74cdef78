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
// Throttling: failed PIN checks are counted per remote address over a
// sliding window. Once an address has `maxFailures` failures within the
// last `windowMs`, it is refused with 429 {"error":"too_many_attempts"},
// until its oldest failure leaves the window. A right PIN does not wipe the
// count: a client that mixes its own PIN in among its guesses still guesses
// no faster than `maxFailures` per window. While an address is held back,
// only the PINs it has already shown right in that window are checked (so
// the waiters of a terminal where someone mistyped keep working); every
// other PIN is refused unchecked, the right ones included. A request
// without a PIN is refused but does not count (a terminal before login).
// A route that checks the PIN once more for itself (the administrator PIN
// of "/api/v1/state") counts its refusals through `refuse`.

#include "core/model/employee_models/employee_model.h"
#include "server/http_types.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

struct PinThrottle {
    int maxFailures = 10;
    qint64 windowMs = 15 * 60'000;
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

    // Counts a failed PIN check of a route's own and gives its refusal
    // (403 unauthorized, or 429 once the address is throttled).
    HttpAnswer refuse(const HttpRequest& request);

    bool isThrottled(const QString& address) const;
    // Addresses with failures kept now.
    qsizetype trackedAddresses() const { return _failures.size(); }
    // Addresses followed at most; past it, the ones quiet longest are forgotten.
    static constexpr qsizetype kMaxTrackedAddresses = 4096;

private:
    struct Remembered {
        QString employeeId; // empty for the administrator PIN
        QString stored;     // the stored text the PIN matched
    };
    QByteArray keyOf(const QString& pin) const;
    void recordFailure(const QString& address);
    static QString addressOf(const HttpRequest& request);

    Throttle _throttle;
    QByteArray _secret;
    QHash<QByteArray, Remembered> _known;
    // Times of the failures within the window, oldest first (at most
    // `maxFailures` of them).
    QHash<QString, QList<qint64>> _failures;
    // Per address, the keys of PINs it showed right and when (a few).
    static constexpr qsizetype kMaxProvenPerAddress = 16;
    QHash<QString, QHash<QByteArray, qint64>> _proven;
    bool provenHere(const QString& address, const QByteArray& key) const;
    void rememberProven(const QString& address, const QByteArray& key);
};
