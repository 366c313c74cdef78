/*
 * Decides whether the PIN sent with a network request is right, and limits how many wrong ones are
 * tried. A request is first reduced to an asker (address, budget key, device age), then heldBack()
 * decides whether its PIN may be checked at all, and the outcome goes to recordFailure() or
 * rememberProven(), which feed the next decision. Failures are counted per asker, over all known
 * devices and over the whole till. A check suspends at co_await while other requests run, so
 * checks under way count as well. Times are in microseconds, the throttle settings in
 * milliseconds, hence the factors of 1000.
 */
#include "server/pin_access.h"

#include "core/database/app_state_database.h"
#include "core/database/box/key_value_box.h"
#include "core/database/employee_database.h"
#include "core/utils/clock.h"
#include "core/utils/pin_hash.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <limits>

namespace {

// Gives an empty string for a value that is no object, has no pincode or has one that is not text,
// so the caller can compare the result directly.
QString storedPinOf(const Json& value)
{
    const Json* p = value.is_object() ? json::find(value, "pincode") : nullptr;
    return p && p->is_string() ? p->get<QString>() : QString();
}

} // namespace

// PIN keys and device token codes both depend on this secret. Any made under a different value
// stop matching: such a token is treated as missing, and such a cached PIN is simply looked up
// again.
PinAccess::PinAccess(Throttle throttle) : _throttle(throttle), _secret(32, '\0')
{
    IdSource::randomBytes(reinterpret_cast<unsigned char*>(_secret.data()), int(_secret.size()));
}

// A fast keyed digest that serves as map key, so the caches are not indexed by the PIN itself. It
// is separate from the slow hash that PinHash compares.
QByteArray PinAccess::keyOf(const QString& pin) const
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(_secret);
    h.addData(pin.toUtf8());
    return h.result();
}

// A PIN matched before costs one read of the employee by id; any other goes through the full
// lookup by PIN. Both paths strip the PIN from the returned employee.
QCoro::Task<std::optional<Employee>> PinAccess::employeeOf(QString pin)
{
    if (pin.isEmpty())
        co_return std::nullopt;
    const QByteArray key = keyOf(pin);
    // The cache holds employee and administrator PINs together; an empty employeeId marks the
    // administrator's, which is skipped here.
    if (auto it = _known.constFind(key); it != _known.constEnd() && !it->employeeId.isEmpty()) {
        // Copied because other requests may change the cache during the co_await below, which
        // would leave the iterator dangling.
        const Remembered r = *it;
        auto box = co_await AppDatabase::openBox(EmployeeDatabase::kBoxName);
        const Json value = box->getJson(BoxKey(r.employeeId));
        // The stored PIN must still be the one that matched. A changed PIN or a deleted employee
        // fails this test, and the entry is dropped in favour of a full lookup.
        if (value.is_object() && storedPinOf(value) == r.stored)
            co_return Employee::fromJson(value).withoutPin();
        _known.remove(key);
    }
    std::optional<Employee> found = co_await EmployeeDatabase().getEmployee(pin);
    if (!found)
        co_return std::nullopt;
    _known.insert(key, Remembered{found->id, found->pincode});
    co_return found->withoutPin();
}

// The settings are read on each call, so a changed administrator PIN takes effect at once, cached
// or not. With no PIN configured nothing matches.
QCoro::Task<bool> PinAccess::isAdminPin(QString pin)
{
    if (pin.isEmpty())
        co_return false;
    const AppModel settings = co_await AppStateDatabase().getApp();
    if (settings.pincode.isEmpty())
        co_return false;
    const QByteArray key = keyOf(pin);
    if (auto it = _known.constFind(key); it != _known.constEnd() && it->employeeId.isEmpty()) {
        if (it->stored == settings.pincode)
            co_return true;
        _known.remove(key);
    }
    // The hash runs on a worker: the loop serves others meanwhile.
    const auto matches = co_await PinHash::matchesOffLoop(settings.pincode, pin);
    if (!matches)
        co_return false;
    // There is one entry per PIN. If the same PIN also belongs to an employee, this replaces the
    // employee's entry, and employeeOf() does its full lookup the next time.
    _known.insert(key, Remembered{QString(), settings.pincode});
    co_return true;
}

// Everything kept per address uses this text as its key, so lookups by QHostAddress and by request
// meet on the same entry.
QString PinAccess::keyOfAddress(const QHostAddress& address)
{
    // An IPv4 client reached over an IPv6 socket counts as its IPv4 address.
    bool ok = false;
    const quint32 v4 = address.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : address.toString();
}

QString PinAccess::addressOf(const HttpRequest& request)
{
    return keyOfAddress(request.remoteAddress);
}

// Connection keys, device keys and bare addresses share the failure map; the '#' here and the '@'
// in deviceKeyOf() keep the three kinds apart.
QString PinAccess::connectionKeyOf(const QString& address, quint64 connection)
{
    return address + QLatin1Char('#') + QString::number(connection);
}

QString PinAccess::deviceKeyOf(const QString& address, qint64 since)
{
    return address + QLatin1Char('@') + QString::number(since);
}

// The code covers the address, so a token shown from another address does not verify. The
// separators keep fields apart: since 1 with issued 23 differs from since 12 with issued 3. Of the
// 64 hex digits 32 are kept, which is 128 bits.
QByteArray PinAccess::deviceMac(const QString& address, qint64 since, qint64 issued) const
{
    const QByteArray text = "device|" + address.toUtf8() + '|' + QByteArray::number(since) + '|' + QByteArray::number(issued);
    return QMessageAuthenticationCode::hash(text, _secret, QCryptographicHash::Sha256).toHex().left(32);
}

// A token reads "since.issued.code". The result is the time the device became known, or nothing
// when any part fails, in which case the request counts as coming from a device without a token.
std::optional<qint64> PinAccess::deviceSinceOf(const HttpRequest& request) const
{
    const QByteArray token = request.header(kDeviceTokenHeader).trimmed();
    // Two 19-digit numbers, two dots and 32 hex digits make 72 characters, so the limit leaves
    // room while keeping long headers from being split.
    if (token.isEmpty() || token.size() > 128)
        return std::nullopt;
    const QList<QByteArray> parts = token.split('.');
    if (parts.size() != 3)
        return std::nullopt;
    bool sinceOk = false;
    bool issuedOk = false;
    const qint64 since = parts[0].toLongLong(&sinceOk);
    const qint64 issued = parts[1].toLongLong(&issuedOk);
    if (!sinceOk || !issuedOk || since <= 0 || issued < since)
        return std::nullopt;
    const qint64 now = Clock::nowMicros();
    // Age is measured from issued, not since. A device that renews its token in time therefore
    // keeps its original since for as long as it goes on doing so.
    if (issued > now || issued <= now - _throttle.knownDeviceMs * 1000)
        return std::nullopt;
    const QByteArray mac = deviceMac(addressOf(request), since, issued);
    const QByteArray& shown = parts[2];
    if (shown.size() != mac.size())
        return std::nullopt;
    // All bytes are compared without stopping at the first difference, so the time taken does not
    // tell how much of the code was right. The length test above keeps the index in range.
    int differ = 0;
    for (qsizetype i = 0; i < mac.size(); ++i)
        differ |= mac[i] ^ shown[i];
    if (differ != 0)
        return std::nullopt;
    return since;
}

// A valid token gives the device a budget of its own; otherwise the budget is that of the
// connection or the address.
PinAccess::Asker PinAccess::askerOf(const HttpRequest& request) const
{
    Asker asker{addressOf(request), QString(), deviceSinceOf(request)};
    asker.budgetKey = asker.deviceSince ? deviceKeyOf(asker.address, *asker.deviceSince) : budgetKeyOf(request);
    return asker;
}

// A renewal keeps the since of the token shown and moves just the issue time. A device without a
// valid token starts from now and takes over the recent failures of its former budget, so getting
// a token does not wipe its count.
QByteArray PinAccess::deviceTokenFor(const HttpRequest& request)
{
    const QString address = addressOf(request);
    const qint64 now = Clock::nowMicros();
    qint64 since = now;
    if (const std::optional<qint64> known = deviceSinceOf(request)) {
        since = *known;
    } else {
        // A new device: what its address (or the connection it showed its
        // PIN on) failed within the window stays counted for it.
        const qint64 windowStart = now - _throttle.windowMs * 1000;
        QList<qint64> before;
        for (const qint64 at : failureTimes(budgetKeyOf(request))) {
            if (at > windowStart)
                before.append(at);
        }
        const QString key = deviceKeyOf(address, since);
        // Keeps the newest maxFailures times: with a bound of 5 and 7 times, mid(2) drops the two
        // oldest. A full map takes no new key here.
        if (!before.isEmpty() && (_failures.contains(key) || _failures.size() < kMaxTrackedAddresses))
            _failures.insert(key, before.mid(std::max<qsizetype>(0, before.size() - _throttle.maxFailures)));
    }
    return QByteArray::number(since) + '.' + QByteArray::number(now) + '.' + deviceMac(address, since, now);
}

// A connection has its own budget only after a right PIN was shown on it, which is when
// rememberProven() enters it in _inherited. Until then it shares the address's count, so opening
// new connections gives no fresh attempts.
QString PinAccess::budgetKeyOf(const HttpRequest& request) const
{
    const QString address = addressOf(request);
    if (request.connection == 0)
        return address;
    const QString key = connectionKeyOf(address, request.connection);
    return _inherited.contains(key) ? key : address;
}

// Joins what the connection failed itself with what it took over from its address. The result must
// be oldest first, because waitSeconds() and deviceTokenFor() pick times by position from the end.
QList<qint64> PinAccess::failureTimes(const QString& budgetKey) const
{
    QList<qint64> times = _failures.value(budgetKey);
    if (const auto it = _inherited.constFind(budgetKey); it != _inherited.constEnd()) {
        times += *it;
        std::sort(times.begin(), times.end());
    }
    return times;
}

bool PinAccess::isThrottled(const QString& budgetKey) const
{
    // Throttled while the failures within the window and the checks under
    // way fill the count.
    const qint64 windowStart = Clock::nowMicros() - _throttle.windowMs * 1000;
    // This is the number of different PINs being checked; the same PIN sent three times at once
    // counts as one. With maxFailures 5, three failures in the window and two PINs under way
    // throttle the key.
    qsizetype n = _checking.value(budgetKey).size();
    for (const qint64 at : failureTimes(budgetKey))
        n += at > windowStart ? 1 : 0;
    return n >= _throttle.maxFailures;
}

// Failures are appended in time order, so the loop can stop at the first one still inside the
// window.
void PinAccess::pruneTill()
{
    const qint64 windowStart = Clock::nowMicros() - _throttle.windowMs * 1000;
    while (!_tillFailures.isEmpty() && _tillFailures.front().at <= windowStart)
        _tillFailures.removeFirst();
}

bool PinAccess::tillHeldBack() const
{
    const qint64 windowStart = Clock::nowMicros() - _throttle.windowMs * 1000;
    qsizetype failures = 0;
    for (const TillFailure& f : _tillFailures) {
        if (f.at > windowStart)
            ++failures;
    }
    return failures + _checkingAll.size() >= std::max(1, _throttle.tillMaxFailures);
}

// Sorts by number of failures, and the stable sort keeps the newest address first among equals.
// Failures from A, B, B, C in that order give B, C, A.
QStringList PinAccess::tillFailureAddresses() const
{
    QHash<QString, int> counts;
    QStringList order; // first seen, newest first among equal counts below
    for (auto it = _tillFailures.crbegin(); it != _tillFailures.crend(); ++it) {
        if (!counts.contains(it->address))
            order.append(it->address);
        ++counts[it->address];
    }
    std::stable_sort(order.begin(), order.end(),
                     [&](const QString& a, const QString& b) { return counts.value(a) > counts.value(b); });
    return order;
}

bool PinAccess::isKnownDevice(const QString& address) const
{
    const auto it = _knownDevices.constFind(address);
    return it != _knownDevices.constEnd() && it->last > Clock::nowMicros() - _throttle.knownDeviceMs * 1000;
}

// A _spentSince of 0 means no moment of exhaustion is recorded, and then being known is enough.
// Otherwise the device must have been known by that moment, so one that becomes known during the
// hold gains no extra budget from it.
bool PinAccess::knownBeforeSpent(const QString& address) const
{
    if (!isKnownDevice(address))
        return false;
    return _spentSince == 0 || _knownDevices.value(address).since <= _spentSince;
}

// A valid token decides by its own since, even when the address is not among the known ones.
bool PinAccess::knownBeforeSpent(const Asker& asker) const
{
    if (!asker.deviceSince)
        return knownBeforeSpent(asker.address);
    return _spentSince == 0 || *asker.deviceSince <= _spentSince;
}

// Grants an extra check to a few long-known devices, one at a time per address. A failed spared
// check rules the address out until it has left the window.
bool PinAccess::spared(const Asker& asker) const
{
    if (_throttle.knownDevicesSpared <= 0 || _sparedChecking.value(asker.address) > 0)
        return false;
    const qint64 now = Clock::nowMicros();
    if (const auto failed = _sparedFailedAt.constFind(asker.address);
        failed != _sparedFailedAt.constEnd() && *failed > now - _throttle.windowMs * 1000)
        return false;
    // Among the devices known longest: those whose addresses were known
    // first (a device without its address among the known ones, from
    // before a restart of the till say, by its own since).
    const qint64 knownFrom = now - _throttle.knownDeviceMs * 1000;
    qint64 since = asker.deviceSince.value_or(std::numeric_limits<qint64>::max());
    if (const auto it = _knownDevices.constFind(asker.address); it != _knownDevices.constEnd() && it->last > knownFrom)
        since = std::min(since, it->since);
    int before = 0;
    for (auto it = _knownDevices.constBegin(); it != _knownDevices.constEnd(); ++it) {
        if (it->last <= knownFrom || it.key() == asker.address)
            continue;
        // Equal times are ordered by address text, so two devices cannot both rank ahead of each
        // other. With knownDevicesSpared 2, the second device found to rank earlier ends the
        // search with a refusal.
        if (it->since < since || (it->since == since && it.key() < asker.address)) {
            if (++before >= _throttle.knownDevicesSpared)
                return false;
        }
    }
    return true;
}

bool PinAccess::isKnownDevice(const QHostAddress& address) const
{
    return isKnownDevice(keyOfAddress(address));
}

// Looks back over knownDeviceMs, whereas provenHere() asks the same question over windowMs.
bool PinAccess::showedRightPin(const QHostAddress& address, const QString& pin) const
{
    if (pin.isEmpty())
        return false;
    const auto it = _proven.constFind(keyOfAddress(address));
    if (it == _proven.constEnd())
        return false;
    const auto at = it->constFind(keyOf(pin));
    return at != it->constEnd() && *at > Clock::nowMicros() - _throttle.knownDeviceMs * 1000;
}

// The same sum that isThrottled() tests, returned as a number so it can be held against the
// known-device limits.
qsizetype PinAccess::failuresNow(const QString& budgetKey) const
{
    const qint64 windowStart = Clock::nowMicros() - _throttle.windowMs * 1000;
    qsizetype n = _checking.value(budgetKey).size();
    for (const qint64 at : failureTimes(budgetKey))
        n += at > windowStart ? 1 : 0;
    return n;
}

// Checks under way are a plain count here, so the same PIN checked twice at once counts twice,
// unlike in failuresNow().
qsizetype PinAccess::knownFailuresNow() const
{
    const qint64 windowStart = Clock::nowMicros() - _throttle.windowMs * 1000;
    qsizetype n = _checkingKnown;
    for (const qint64 at : _knownFailures)
        n += at > windowStart ? 1 : 0;
    return n;
}

// Needs room both in the device's own budget and in the one all known devices share. Setting
// either limit to 0 turns this off, since no count is below zero.
bool PinAccess::hasOwnBudget(const Asker& asker) const
{
    return knownBeforeSpent(asker) && failuresNow(asker.budgetKey) < std::max(0, _throttle.knownDeviceMaxFailures)
           && knownFailuresNow() < std::max(0, _throttle.knownDevicesMaxFailures);
}

// Works out the Retry-After value from the recorded failures; the asker waits until both its own
// count and the till's have room.
qint64 PinAccess::waitSeconds(const Asker& asker) const
{
    const QString& budgetKey = asker.budgetKey;
    const qint64 now = Clock::nowMicros();
    const qint64 window = _throttle.windowMs * 1000;
    qint64 until = now;
    // The oldest failure that still fills a count leaves the window at its
    // time plus the window.
    if (const QList<qint64> times = failureTimes(budgetKey); times.size() >= _throttle.maxFailures)
        until = std::max(until, times[times.size() - _throttle.maxFailures] + window);
    if (_tillFailures.size() >= _throttle.tillMaxFailures && !_tillFailures.isEmpty()) {
        qint64 tillUntil = _tillFailures.front().at + window;
        // A known device waits for the whole till's window or for room in
        // its own budget and in that of all known devices, whichever comes
        // first.
        if (knownBeforeSpent(asker) && _throttle.knownDeviceMaxFailures > 0 && _throttle.knownDevicesMaxFailures > 0) {
            // When the `bound`-th newest of `all` leaves the window (now
            // when fewer are in it).
            const auto roomAt = [&](const QList<qint64>& all, qsizetype bound) {
                QList<qint64> times;
                for (const qint64 at : all) {
                    if (at > now - window)
                        times.append(at);
                }
                return times.size() < bound ? now : times[times.size() - bound] + window;
            };
            // Both budgets must have room, hence the later of the two times; the line below then
            // takes the earlier of that and the till's own.
            const qint64 ownUntil = std::max(roomAt(failureTimes(budgetKey), _throttle.knownDeviceMaxFailures),
                                             roomAt(_knownFailures, _throttle.knownDevicesMaxFailures));
            tillUntil = std::min(tillUntil, ownUntil);
        }
        until = std::max(until, tillUntil);
    }
    if (until == now)
        return 1; // held back by checks under way: try again soon
    // Rounds up to whole seconds, so 1,200,000 microseconds become 2 and the asker does not come
    // back too early.
    return std::max<qint64>(1, (until - now + 999'999) / 1'000'000);
}

// Returns nothing when the PIN may be checked, otherwise the 429 answer. The two flags tell the
// caller which budget the check uses, and the caller must pass them on to the check counters and
// recordFailure(). Besides answering, it clears the guessing status once the till has room again.
std::optional<HttpAnswer> PinAccess::heldBack(const Asker& asker, const QByteArray& key, bool admin,
                                              bool* ownBudget, bool* spare)
{
    const QString& address = asker.address;
    const QString& budgetKey = asker.budgetKey;
    if (ownBudget)
        *ownBudget = false;
    if (spare)
        *spare = false;
    pruneTill();
    // Checks under way count here too, so the till can be held back before any moment of
    // exhaustion has been recorded.
    const bool till = tillHeldBack();
    if (!till) {
        _spentSince = 0;
        if (PinGuessing::instance().active())
            PinGuessing::instance().setActive(false);
    }
    const bool ownCount = isThrottled(budgetKey);
    if (!ownCount && !till)
        return std::nullopt;
    // The whole till held back: a known device checks any PIN within its
    // own small budget.
    if (!ownCount && hasOwnBudget(asker)) {
        if (ownBudget)
            *ownBudget = true;
        return std::nullopt;
    }
    // The known devices' shared bound full: a device whose own count is
    // clean is spared (one PIN holder cannot stop every terminal).
    const bool ownFull = ownCount
                         || (knownBeforeSpent(asker) && failuresNow(budgetKey) >= _throttle.knownDeviceMaxFailures);
    // The spare pointer is null when the caller has no PIN to check, and then nothing is spared. A
    // single failure or check under way on the device's own budget also rules it out.
    if (!ownCount && spare && knownBeforeSpent(asker) && failuresNow(budgetKey) == 0 && spared(asker)) {
        *spare = true;
        if (ownBudget)
            *ownBudget = true;
        return std::nullopt;
    }
    // Held back: only a PIN this address showed right in the window is
    // checked, and only where that costs no hash.
    if (!key.isEmpty() && provenHere(address, key)) {
        const auto known = _known.constFind(key);
        // An administrator check of a PIN cached for an employee would still need the hash, so
        // that entry does not count as cached for it.
        const bool cached = known != _known.constEnd() && (admin ? known->employeeId.isEmpty() : true);
        if (cached)
            return std::nullopt;
    }
    // A device held back by its own wrong PINs is told so; any other is told
    // that the main till takes no new logins for now (PINs are being guessed
    // from the network, nothing done on this device).
    HttpAnswer refusal =
        HttpAnswer::error(ownFull ? QStringLiteral("too_many_attempts") : QStringLiteral("new_logins_refused"), 429);
    refusal.setHeader("Retry-After", QByteArray::number(waitSeconds(asker)));
    return refusal;
}

// When counted is false the pointer stays null and the object does nothing, so callers can create
// it unconditionally. Despite its name, _address holds the budget key.
PinAccess::CheckUnderWay::CheckUnderWay(PinAccess* access, QString budgetKey, QByteArray key, bool counted, bool known)
    : _access(counted ? access : nullptr), _address(std::move(budgetKey)), _key(std::move(key)), _known(known)
{
    if (_access) {
        ++_access->_checking[_address][_key];
        ++_access->_checkingAll[_key];
        _access->_checkingKnown += _known ? 1 : 0;
    }
}

// Entries that reach zero are erased because the throttle counts the maps' sizes; one left at zero
// would go on filling a budget. Clearing the pointer makes a second call harmless.
void PinAccess::CheckUnderWay::end()
{
    if (!_access)
        return;
    if (auto at = _access->_checking.find(_address); at != _access->_checking.end()) {
        if (auto it = at->find(_key); it != at->end() && --*it <= 0)
            at->erase(it);
        if (at->isEmpty())
            _access->_checking.erase(at);
    }
    if (auto it = _access->_checkingAll.find(_key); it != _access->_checkingAll.end() && --*it <= 0)
        _access->_checkingAll.erase(it);
    _access->_checkingKnown -= _known ? 1 : 0;
    _access = nullptr;
}

// One wrong PIN can enter several records: the spared time, the known devices' list, the asker's
// budget, its address and the till. Each list is cut to its limit, as older times could not change
// a decision.
void PinAccess::recordFailure(const QString& address, const QString& budgetKey, bool known, bool spare)
{
    const qint64 now = Clock::nowMicros();
    const qint64 windowStart = now - _throttle.windowMs * 1000;
    if (spare) {
        // At the size limit expired entries are dropped first; if none were, a new address is not
        // recorded.
        if (!_sparedFailedAt.contains(address) && _sparedFailedAt.size() >= kMaxTrackedAddresses) {
            for (auto it = _sparedFailedAt.begin(); it != _sparedFailedAt.end();)
                it = *it <= windowStart ? _sparedFailedAt.erase(it) : std::next(it);
        }
        if (_sparedFailedAt.contains(address) || _sparedFailedAt.size() < kMaxTrackedAddresses)
            _sparedFailedAt.insert(address, now);
    }
    if (known) {
        while (!_knownFailures.isEmpty() && _knownFailures.front() <= windowStart)
            _knownFailures.removeFirst();
        _knownFailures.append(now);
        while (_knownFailures.size() > std::max(1, _throttle.knownDevicesMaxFailures))
            _knownFailures.removeFirst();
    }
    if (!_failures.contains(budgetKey) && _failures.size() >= kMaxTrackedAddresses) {
        // Forget addresses whose failures all left the window; if none did,
        // the one whose newest failure is oldest.
        QString quietest;
        qint64 quietestAt = std::numeric_limits<qint64>::max();
        for (auto it = _failures.begin(); it != _failures.end();) {
            if (it->isEmpty() || it->back() <= windowStart) {
                it = _failures.erase(it);
                continue;
            }
            if (it->back() < quietestAt) {
                quietestAt = it->back();
                quietest = it.key();
            }
            ++it;
        }
        if (_failures.size() >= kMaxTrackedAddresses)
            _failures.remove(quietest);
    }
    // A failure on a device's own connection counts for its address too.
    for (const QString& key : budgetKey == address ? QStringList{address} : QStringList{budgetKey, address}) {
        QList<qint64>& times = _failures[key];
        while (!times.isEmpty() && times.front() <= windowStart)
            times.removeFirst();
        times.append(now);
        while (times.size() > std::max(1, _throttle.maxFailures))
            times.removeFirst();
        if (key == address && times.size() == _throttle.maxFailures)
            qWarning().noquote() << QStringLiteral("Server: too many wrong PINs from %1; refused for now").arg(address);
    }

    pruneTill();
    // The budget spent anew (not still spent from before): known devices are
    // those known from before this moment.
    if (_tillFailures.size() < _throttle.tillMaxFailures)
        _spentSince = 0;
    _tillFailures.append(TillFailure{now, address});
    while (_tillFailures.size() > std::max(1, _throttle.tillMaxFailures))
        _tillFailures.removeFirst();
    if (_tillFailures.size() >= _throttle.tillMaxFailures) {
        // Set on the failure that fills the count and kept while it stays full. With a limit of
        // 20, the 20th failure sets it; further ones push out the oldest and leave the moment as
        // it was.
        if (_spentSince == 0)
            _spentSince = now;
        const QStringList from = tillFailureAddresses();
        if (!PinGuessing::instance().active())
            qWarning().noquote() << QStringLiteral("Server: %1 wrong PINs from the network within %2 minutes (from %3); "
                                                   "new devices are refused for now")
                                        .arg(_tillFailures.size())
                                        .arg(_throttle.windowMs / 60'000)
                                        .arg(from.mid(0, 20).join(QStringLiteral(", ")));
        PinGuessing::instance().setActive(true, from);
    }
}

bool PinAccess::provenHere(const QString& address, const QByteArray& key) const
{
    const auto it = _proven.constFind(address);
    if (it == _proven.constEnd())
        return false;
    const auto at = it->constFind(key);
    return at != it->constEnd() && *at > Clock::nowMicros() - _throttle.windowMs * 1000;
}

// Records a right PIN in three places: the connection gets its own budget, the PIN is tied to the
// address, and the address becomes or stays a known device.
void PinAccess::rememberProven(const QString& address, const QByteArray& key, quint64 connection)
{
    // The connection is the device's own from now on; what its address
    // failed before stays counted for it.
    if (connection != 0) {
        const QString own = connectionKeyOf(address, connection);
        // Done once per connection. Later right PINs do not copy the address's failures again, so
        // what others on that address fail meanwhile is not charged to it.
        if (!_inherited.contains(own)) {
            if (_inherited.size() >= kMaxTrackedAddresses)
                _inherited.clear(); // a flood: connections count as their addresses again
            const qint64 windowStart = Clock::nowMicros() - _throttle.windowMs * 1000;
            QList<qint64> before;
            for (const qint64 at : _failures.value(address)) {
                if (at > windowStart)
                    before.append(at);
            }
            _inherited.insert(own, before);
        }
    }
    if (!_proven.contains(address) && _proven.size() >= kMaxTrackedAddresses)
        _proven.clear(); // a flood of addresses: start again rather than grow
    QHash<QByteArray, qint64>& keys = _proven[address];
    // At the limit the PIN shown longest ago makes room for the new one.
    if (!keys.contains(key) && keys.size() >= kMaxProvenPerAddress) {
        auto oldest = keys.begin();
        for (auto it = keys.begin(); it != keys.end(); ++it) {
            if (*it < *oldest)
                oldest = it;
        }
        keys.erase(oldest);
    }
    const qint64 now = Clock::nowMicros();
    keys.insert(key, now);
    const qint64 knownFrom = now - _throttle.knownDeviceMs * 1000;
    if (!_knownDevices.contains(address) && _knownDevices.size() >= kMaxTrackedAddresses) {
        for (auto it = _knownDevices.begin(); it != _knownDevices.end();)
            it = it->last <= knownFrom ? _knownDevices.erase(it) : std::next(it);
        // The PIN stays proven for this address, but the address does not join the known devices.
        if (_knownDevices.size() >= kMaxTrackedAddresses)
            return; // as many devices as followed at most: no new ones
    }
    KnownSince& known = _knownDevices[address];
    // Known anew after it was forgotten: from now.
    if (known.last <= knownFrom)
        known.since = now;
    // Only last moves on a repeat visit. The since stays put while right PINs come less than
    // knownDeviceMs apart, and spared() ranks devices by it.
    known.last = now;
}

// Tries the cheapest way first: a cached administrator PIN, then employees, then the administrator
// hash. A wrong PIN goes through both lookups, which makes it the costly case.
QCoro::Task<bool> PinAccess::rightPin(QString pin)
{
    // The administrator PIN that matched before is found without a hash.
    if (const auto known = _known.constFind(keyOf(pin)); known != _known.constEnd() && known->employeeId.isEmpty()) {
        const auto admin = co_await isAdminPin(pin);
        if (admin)
            co_return true;
    }
    const auto employee = co_await employeeOf(pin);
    if (employee.has_value())
        co_return true;
    co_return co_await isAdminPin(pin);
}

namespace {

// A spared check under way on an address, until it ends.
class PinSparedCheck {
public:
    // Keeps a pointer into the owner's map, so the map must outlive this object.
    PinSparedCheck(QHash<QString, int>& underWay, const QString& address, bool counted)
        : _underWay(counted ? &underWay : nullptr), _address(address)
    {
        if (_underWay)
            ++(*_underWay)[_address];
    }
    // Also releases the count when the coroutine is left early, for example by an exception;
    // otherwise the address would stay barred from spared checks.
    ~PinSparedCheck() { end(); }
    PinSparedCheck(const PinSparedCheck&) = delete;
    PinSparedCheck& operator=(const PinSparedCheck&) = delete;
    void end()
    {
        if (!_underWay)
            return;
        if (auto it = _underWay->find(_address); it != _underWay->end() && --*it <= 0)
            _underWay->erase(it);
        _underWay = nullptr;
    }

private:
    QHash<QString, int>* _underWay;
    QString _address;
};

} // namespace

// Returns nothing when the PIN of an employee or the administrator is right, otherwise the answer
// to send.
QCoro::Task<std::optional<HttpAnswer>> PinAccess::check(RequestPtr request)
{
    const Asker asker = askerOf(*request);
    const QString& address = asker.address;
    const QString& budgetKey = asker.budgetKey;
    const QString pin = request->headerText("pin");
    const QByteArray key = pin.isEmpty() ? QByteArray() : keyOf(pin);
    // The empty key keeps heldBack() from making its exception for proven PINs, so a throttled
    // asker without a PIN gets the 429 answer.
    if (pin.isEmpty()) {
        // No PIN is no check (a terminal before login): refused, not counted.
        if (isThrottled(budgetKey))
            co_return heldBack(asker, key, false);
        co_return HttpAnswer::error(QStringLiteral("unauthorized"), 403);
    }
    // Held back: no new PIN is even checked.
    bool ownBudget = false;
    bool spare = false;
    if (std::optional<HttpAnswer> refusal = heldBack(asker, key, false, &ownBudget, &spare))
        co_return refusal;
    // A PIN that matched before costs no hash; any other is counted while
    // it is checked.
    const bool counted = !_known.contains(key);
    // No co_await lies between heldBack() and this line, so on one event loop no other request can
    // take the same room between the test and the count.
    CheckUnderWay underWay(this, budgetKey, key, counted, counted && ownBudget);
    PinSparedCheck sparedUnderWay(_sparedChecking, address, counted && spare);
    const bool allowed = co_await rightPin(pin);
    // Ended before the failure is recorded, so one wrong PIN is not counted as under way and as
    // failed at the same time.
    underWay.end();
    sparedUnderWay.end();
    if (!allowed) {
        recordFailure(address, budgetKey, ownBudget, counted && spare);
        co_return HttpAnswer::error(QStringLiteral("unauthorized"), 403);
    }
    rememberProven(address, key, request->connection);
    co_return std::nullopt;
}

// Follows the same steps as check() but accepts the administrator PIN alone. A missing PIN is
// treated differently: here it counts as a failure.
QCoro::Task<std::optional<HttpAnswer>> PinAccess::checkAdministrator(RequestPtr request)
{
    const Asker asker = askerOf(*request);
    const QString& address = asker.address;
    const QString& budgetKey = asker.budgetKey;
    const QString pin = request->headerText("pin");
    const QByteArray key = pin.isEmpty() ? QByteArray() : keyOf(pin);
    bool ownBudget = false;
    bool spare = false;
    if (std::optional<HttpAnswer> refusal = heldBack(asker, key, true, &ownBudget, &spare))
        co_return refusal;
    bool admin = false;
    // A PIN under four characters is refused without a comparison, yet still recorded as wrong.
    // The block's end also ends both counters before recordFailure() runs.
    if (pin.size() >= 4) {
        const auto known = _known.constFind(key);
        // A PIN cached for an employee still needs the administrator hash, so it is counted like
        // an unknown one.
        const bool counted = known == _known.constEnd() || !known->employeeId.isEmpty();
        CheckUnderWay underWay(this, budgetKey, key, counted, counted && ownBudget);
        PinSparedCheck sparedUnderWay(_sparedChecking, address, counted && spare);
        admin = co_await isAdminPin(pin);
    }
    if (!admin) {
        recordFailure(address, budgetKey, ownBudget, spare);
        co_return HttpAnswer::error(QStringLiteral("unauthorized"), 403);
    }
    rememberProven(address, key, request->connection);
    co_return std::nullopt;
}

// One object for the whole process, created on first use, so whoever shows the status and the PIN
// checks see the same state.
PinGuessing& PinGuessing::instance()
{
    static PinGuessing status;
    return status;
}

// Emits when the flag or the address list differs, so a repeated call with the same values is
// silent. The fields are set before the signal, so a directly connected receiver already reads the
// new list. Turning it off empties the list.
void PinGuessing::setActive(bool active, const QStringList& addresses)
{
    const QStringList shown = active ? addresses : QStringList();
    if (_active == active && _addresses == shown)
        return;
    _active = active;
    _addresses = shown;
    Q_EMIT changed(active);
}
