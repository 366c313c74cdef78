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
// of "/api/v1/state") does so through `checkAdministrator`, under the same
// counts.
//
// The whole till: failed checks from all addresses together have a budget
// of `tillMaxFailures` per `windowMs`, so that guesses spread over many
// addresses (one device can take many) are bounded too. Past it, PinGuessing
// tells the till's screen which addresses spent the budget, and:
//  - a known device (an address that showed a right PIN within
//    `knownDeviceMs`, and before the budget was spent) keeps a small budget
//    of its own: any employee's PIN is checked there while it has fewer than
//    `knownDeviceMaxFailures` failures within the window, so a shift change
//    on a terminal in use goes on. The failures of all known devices
//    together are bounded too (`knownDevicesMaxFailures` per window): a
//    client that holds one employee's PIN and shows it from many addresses
//    makes them known, but cannot guess on from them past that bound;
//  - any other device is refused with 429 {"error":"new_logins_refused"}
//    unchecked: the main till takes no new logins while PINs are being
//    guessed, which is not the device's own doing;
//  - PINs an address showed right within the window are checked as ever.
// A PIN being checked counts as a failure until it is known right, so
// checks that run at the same time cannot pass the bounds together.
//
// A connection on which a right PIN was shown is the device's own: the PIN
// checks made on it afterwards are counted against its own failures and
// those its address had before it showed the PIN, not against what other
// connections of its address fail later. So another program on a terminal's
// address that guesses does not hold back the terminal's connection (its
// shift changes go on), while a client that shows its own PIN between its
// guesses, on any connection, still counts every guess it made before. Its
// failures count for its address, and for the whole till, all the same.
//
// A device is known by what it showed, not by its connection: a right PIN
// checked on "/api/v1/me" is answered with a device token (header
// "device-token"), which the device sends with its later checks. It names
// the device's address and since when the device is known, and is signed
// with the process's secret. The checks of a request with a valid token
// count against that device's own failures (and what its address had failed
// when the token was first given), on any connection: another program on
// its address that guesses does not hold the device back. Its failures
// count for its address, and for the whole till, all the same. A token
// lasts `knownDeviceMs` from when it was last given.
//
// While the whole till's budget is spent and the known devices' shared
// bound is full too, a known device whose own count is clean is spared:
// its check runs, if it is one of the `knownDevicesSpared` devices known
// longest and no spared check failed on its address within the window. So
// one PIN holder cannot stop every terminal, and what it may guess stays
// bounded for the whole till.
//
// A refusal says what happened: "too_many_attempts" when the request's own
// failures hold it back, "new_logins_refused" when guessing from the network
// does (the whole till's budget, or the known devices' shared bound).
//
// A refusal carries "Retry-After": the seconds until the failures that hold
// the request back have left the window far enough for a check to run.
//
// Every hash runs on a worker: the loop never waits on one.

#include "core/model/employee_models/employee_model.h"
#include "server/http_types.h"

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

struct PinThrottle {
    // Per remote address.
    int maxFailures = 10;
    qint64 windowMs = 15 * 60'000;
    // All addresses together, over the same window.
    int tillMaxFailures = 50;
    // How long an address that showed a right PIN counts as a known device
    // (for the shares of connections and bodies kept for known devices, and
    // its own budget while the whole till's is spent), and how long a device
    // token lasts: a terminal unused over a few days off stays known.
    qint64 knownDeviceMs = 30 * 24 * 3'600'000LL;
    // The failures within the window a known device may have and still get
    // new PINs checked while the whole till's budget is spent.
    int knownDeviceMaxFailures = 3;
    // The failures within the window all known devices together may have
    // while the whole till's budget is spent.
    int knownDevicesMaxFailures = 10;
    // The devices known longest that are spared the shared bound above while
    // their own count is clean.
    int knownDevicesSpared = 16;
};

// Whether PINs are being guessed at this till now: set while the whole
// till's budget of failed PIN checks is spent, with the addresses whose
// failures spent it (most failures first). The till's screen shows both.
class PinGuessing : public QObject {
    Q_OBJECT
public:
    static PinGuessing& instance();
    bool active() const { return _active; }
    const QStringList& addresses() const { return _addresses; }
    void setActive(bool active, const QStringList& addresses = {});

Q_SIGNALS:
    void changed(bool active);

private:
    bool _active = false;
    QStringList _addresses;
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

    // The administrator's own check of a route: none when the request's
    // PIN is the administrator PIN; otherwise its refusal, a failed check
    // counted as any other (403), or 429 while held back.
    QCoro::Task<std::optional<HttpAnswer>> checkAdministrator(RequestPtr request);

    // Whether the failures counted under `budgetKey` (an address, or a
    // device's own connection on it) hold its checks back.
    bool isThrottled(const QString& budgetKey) const;
    // True while the whole till's budget of failed checks is spent.
    bool tillHeldBack() const;
    // Whether the address showed a right PIN within `knownDeviceMs`.
    bool isKnownDevice(const QHostAddress& address) const;
    // Whether `pin` is one that `address` showed right within
    // `knownDeviceMs` (what a connection's request carries marks that
    // connection as the known device's own). Costs no PIN hash.
    bool showedRightPin(const QHostAddress& address, const QString& pin) const;
    // A device token for the device that sent `request` (whose PIN was just
    // checked right): its own, renewed, or a new one. What its address
    // failed within the window stays counted for a new device.
    QByteArray deviceTokenFor(const HttpRequest& request);
    static constexpr const char* kDeviceTokenHeader = "device-token";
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
    // Who asks: the address, what its failures are counted under, and,
    // for a device that sent its token, since when it is known.
    struct Asker {
        QString address;
        QString budgetKey;
        std::optional<qint64> deviceSince;
    };
    Asker askerOf(const HttpRequest& request) const;
    // The device a request's token names (its since), when the token is
    // valid for the request's address.
    std::optional<qint64> deviceSinceOf(const HttpRequest& request) const;
    QByteArray deviceMac(const QString& address, qint64 since, qint64 issued) const;
    static QString deviceKeyOf(const QString& address, qint64 since);
    // Known, and known before the whole till's budget was spent.
    bool knownBeforeSpent(const Asker& asker) const;
    // One of the devices known longest, none of whose spared checks failed
    // on its address within the window nor is under way.
    bool spared(const Asker& asker) const;
    // A failed check from `address`, counted under `budgetKey`; `known`: it
    // ran on a known device's own budget while the whole till's was spent.
    void recordFailure(const QString& address, const QString& budgetKey, bool known, bool spare = false);
    static QString addressOf(const HttpRequest& request);
    static QString connectionKeyOf(const QString& address, quint64 connection);
    // What a request's failures are counted under: its address, or its
    // address and connection when a right PIN was shown on that connection.
    QString budgetKeyOf(const HttpRequest& request) const;
    // The failures counted under `budgetKey`, oldest first.
    QList<qint64> failureTimes(const QString& budgetKey) const;
    static QString keyOfAddress(const QHostAddress& address);
    // The refusal of a check that may not run now (429 with its wait),
    // or none. `admin`: the check is one of the administrator PIN.
    // `ownBudget` tells whether a check let through runs on a known
    // device's own budget (the whole till's spent).
    // `spare` tells whether it runs as a spared one.
    std::optional<HttpAnswer> heldBack(const Asker& asker, const QByteArray& key, bool admin,
                                       bool* ownBudget = nullptr, bool* spare = nullptr);
    // Seconds until the request may be checked again.
    qint64 waitSeconds(const Asker& asker) const;
    bool isKnownDevice(const QString& address) const;
    // Known, and known already before the whole till's budget was spent.
    bool knownBeforeSpent(const QString& address) const;
    // Failures counted under `budgetKey` within the window, and its checks
    // under way.
    qsizetype failuresNow(const QString& budgetKey) const;
    // The failures of known devices' own budgets within the window, and
    // their checks under way.
    qsizetype knownFailuresNow() const;
    // A known device with room left in its own budget and in the one of all
    // known devices (the whole till's spent).
    bool hasOwnBudget(const Asker& asker) const;
    // The addresses of the whole till's failures, most failures first.
    QStringList tillFailureAddresses() const;
    // A check under way, counted as a failure until it ends (or the
    // object goes, whichever comes first).
    class CheckUnderWay {
    public:
        CheckUnderWay(PinAccess* access, QString budgetKey, QByteArray key, bool counted, bool known = false);
        ~CheckUnderWay() { end(); }
        CheckUnderWay(const CheckUnderWay&) = delete;
        CheckUnderWay& operator=(const CheckUnderWay&) = delete;
        void end();

    private:
        PinAccess* _access;
        QString _address;
        QByteArray _key;
        bool _known;
    };
    void pruneTill();
    // The check of `pin` itself (hashes on workers); true when right.
    QCoro::Task<bool> rightPin(QString pin);

    Throttle _throttle;
    QByteArray _secret;
    QHash<QByteArray, Remembered> _known;
    // Times of the failures within the window, oldest first (at most
    // `maxFailures` of them).
    QHash<QString, QList<qint64>> _failures;
    // The whole till's failures within the window, oldest first.
    struct TillFailure {
        qint64 at = 0;
        QString address;
    };
    QList<TillFailure> _tillFailures;
    // Since when the whole till's budget is spent (0: it is not).
    qint64 _spentSince = 0;
    // The failures of known devices' own budgets within the window, oldest
    // first, and their checks under way.
    QList<qint64> _knownFailures;
    int _checkingKnown = 0;
    // The PINs (by key) being checked now, per address and in all, each
    // with the number of its checks: many requests of one PIN at once (the
    // terminals after a restart of the till) count as one.
    QHash<QString, QHash<QByteArray, int>> _checking;
    QHash<QByteArray, int> _checkingAll;
    // Per address, since when it is known and when it last showed a right PIN.
    struct KnownSince {
        qint64 since = 0;
        qint64 last = 0;
    };
    QHash<QString, KnownSince> _knownDevices;
    // Per address, the keys of PINs it showed right and when (a few).
    static constexpr qsizetype kMaxProvenPerAddress = 16;
    QHash<QString, QHash<QByteArray, qint64>> _proven;
    bool provenHere(const QString& address, const QByteArray& key) const;
    void rememberProven(const QString& address, const QByteArray& key, quint64 connection);
    // Per connection on which a right PIN was shown: the failures its address
    // had then (within the window).
    QHash<QString, QList<qint64>> _inherited;
    // Per address, when a spared check last failed there, and the spared
    // checks under way.
    QHash<QString, qint64> _sparedFailedAt;
    QHash<QString, int> _sparedChecking;
};
