#include "server/pin_access.h"

#include "core/database/app_state_database.h"
#include "core/database/box/key_value_box.h"
#include "core/database/employee_database.h"
#include "core/utils/clock.h"
#include "core/utils/pin_hash.h"

#include <QCryptographicHash>
#include <QDebug>

#include <algorithm>
#include <limits>

namespace {

QString storedPinOf(const Json& value)
{
    const Json* p = value.is_object() ? json::find(value, "pincode") : nullptr;
    return p && p->is_string() ? p->get<QString>() : QString();
}

} // namespace

PinAccess::PinAccess(Throttle throttle) : _throttle(throttle), _secret(32, '\0')
{
    IdSource::randomBytes(reinterpret_cast<unsigned char*>(_secret.data()), int(_secret.size()));
}

QByteArray PinAccess::keyOf(const QString& pin) const
{
    QCryptographicHash h(QCryptographicHash::Sha256);
    h.addData(_secret);
    h.addData(pin.toUtf8());
    return h.result();
}

QCoro::Task<std::optional<Employee>> PinAccess::employeeOf(QString pin)
{
    if (pin.isEmpty())
        co_return std::nullopt;
    const QByteArray key = keyOf(pin);
    if (auto it = _known.constFind(key); it != _known.constEnd() && !it->employeeId.isEmpty()) {
        const Remembered r = *it;
        auto box = co_await AppDatabase::openBox(EmployeeDatabase::kBoxName);
        const Json value = box->getJson(BoxKey(r.employeeId));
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
    _known.insert(key, Remembered{QString(), settings.pincode});
    co_return true;
}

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

bool PinAccess::isThrottled(const QString& address) const
{
    auto it = _failures.constFind(address);
    const qsizetype checking = _checking.value(address).size();
    const qsizetype failures = it == _failures.constEnd() ? 0 : it->size();
    if (failures + checking < _throttle.maxFailures)
        return false;
    if (failures < _throttle.maxFailures)
        return true; // the checks under way fill the count
    // Full: throttled while the oldest kept failure is still in the window.
    return it->front() > Clock::nowMicros() - _throttle.windowMs * 1000;
}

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
    return it != _knownDevices.constEnd() && *it > Clock::nowMicros() - _throttle.knownDeviceMs * 1000;
}

bool PinAccess::isKnownDevice(const QHostAddress& address) const
{
    return isKnownDevice(keyOfAddress(address));
}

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

qsizetype PinAccess::failuresNow(const QString& address) const
{
    const qint64 windowStart = Clock::nowMicros() - _throttle.windowMs * 1000;
    qsizetype n = _checking.value(address).size();
    if (const auto it = _failures.constFind(address); it != _failures.constEnd()) {
        for (const qint64 at : *it)
            n += at > windowStart ? 1 : 0;
    }
    return n;
}

bool PinAccess::hasOwnBudget(const QString& address) const
{
    return isKnownDevice(address) && failuresNow(address) < std::max(0, _throttle.knownDeviceMaxFailures);
}

qint64 PinAccess::waitSeconds(const QString& address) const
{
    const qint64 now = Clock::nowMicros();
    const qint64 window = _throttle.windowMs * 1000;
    qint64 until = now;
    // The oldest failure that still fills a count leaves the window at its
    // time plus the window.
    if (const auto it = _failures.constFind(address);
        it != _failures.constEnd() && it->size() >= _throttle.maxFailures)
        until = std::max(until, it->front() + window);
    if (_tillFailures.size() >= _throttle.tillMaxFailures && !_tillFailures.isEmpty()) {
        qint64 tillUntil = _tillFailures.front().at + window;
        // A known device waits for the whole till's window or for room in
        // its own budget, whichever comes first.
        if (isKnownDevice(address) && _throttle.knownDeviceMaxFailures > 0) {
            const qsizetype own = _throttle.knownDeviceMaxFailures;
            QList<qint64> times;
            if (const auto it = _failures.constFind(address); it != _failures.constEnd()) {
                for (const qint64 at : *it) {
                    if (at > now - window)
                        times.append(at);
                }
            }
            const qint64 ownUntil = times.size() < own ? now : times[times.size() - own] + window;
            tillUntil = std::min(tillUntil, ownUntil);
        }
        until = std::max(until, tillUntil);
    }
    if (until == now)
        return 1; // held back by checks under way: try again soon
    return std::max<qint64>(1, (until - now + 999'999) / 1'000'000);
}

std::optional<HttpAnswer> PinAccess::heldBack(const QString& address, const QByteArray& key, bool admin)
{
    pruneTill();
    if (PinGuessing::instance().active() && !tillHeldBack())
        PinGuessing::instance().setActive(false);
    const bool ownCount = isThrottled(address);
    const bool till = tillHeldBack();
    if (!ownCount && !till)
        return std::nullopt;
    // The whole till held back: a known device checks any PIN within its
    // own small budget.
    if (!ownCount && hasOwnBudget(address))
        return std::nullopt;
    // Held back: only a PIN this address showed right in the window is
    // checked, and only where that costs no hash.
    if (!key.isEmpty() && provenHere(address, key)) {
        const auto known = _known.constFind(key);
        const bool cached = known != _known.constEnd() && (admin ? known->employeeId.isEmpty() : true);
        if (cached)
            return std::nullopt;
    }
    // A device held back by its own wrong PINs is told so; any other is told
    // that the main till takes no new logins for now.
    const bool own = ownCount || isKnownDevice(address);
    HttpAnswer refusal =
        HttpAnswer::error(own ? QStringLiteral("too_many_attempts") : QStringLiteral("new_logins_refused"), 429);
    refusal.setHeader("Retry-After", QByteArray::number(waitSeconds(address)));
    return refusal;
}

PinAccess::CheckUnderWay::CheckUnderWay(PinAccess* access, QString address, QByteArray key, bool counted)
    : _access(counted ? access : nullptr), _address(std::move(address)), _key(std::move(key))
{
    if (_access) {
        ++_access->_checking[_address][_key];
        ++_access->_checkingAll[_key];
    }
}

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
    _access = nullptr;
}

void PinAccess::recordFailure(const QString& address)
{
    const qint64 now = Clock::nowMicros();
    const qint64 windowStart = now - _throttle.windowMs * 1000;
    if (!_failures.contains(address) && _failures.size() >= kMaxTrackedAddresses) {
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
    QList<qint64>& times = _failures[address];
    while (!times.isEmpty() && times.front() <= windowStart)
        times.removeFirst();
    times.append(now);
    while (times.size() > std::max(1, _throttle.maxFailures))
        times.removeFirst();
    if (times.size() == _throttle.maxFailures)
        qWarning().noquote() << QStringLiteral("Server: too many wrong PINs from %1; refused for now").arg(address);

    pruneTill();
    _tillFailures.append(TillFailure{now, address});
    while (_tillFailures.size() > std::max(1, _throttle.tillMaxFailures))
        _tillFailures.removeFirst();
    if (_tillFailures.size() >= _throttle.tillMaxFailures) {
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

void PinAccess::rememberProven(const QString& address, const QByteArray& key)
{
    if (!_proven.contains(address) && _proven.size() >= kMaxTrackedAddresses)
        _proven.clear(); // a flood of addresses: start again rather than grow
    QHash<QByteArray, qint64>& keys = _proven[address];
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
    if (!_knownDevices.contains(address) && _knownDevices.size() >= kMaxTrackedAddresses) {
        const qint64 since = now - _throttle.knownDeviceMs * 1000;
        for (auto it = _knownDevices.begin(); it != _knownDevices.end();)
            it = *it <= since ? _knownDevices.erase(it) : std::next(it);
        if (_knownDevices.size() >= kMaxTrackedAddresses)
            return; // as many devices as followed at most: no new ones
    }
    _knownDevices.insert(address, now);
}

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

QCoro::Task<std::optional<HttpAnswer>> PinAccess::check(RequestPtr request)
{
    const QString address = addressOf(*request);
    const QString pin = request->headerText("pin");
    const QByteArray key = pin.isEmpty() ? QByteArray() : keyOf(pin);
    if (pin.isEmpty()) {
        // No PIN is no check (a terminal before login): refused, not counted.
        if (isThrottled(address))
            co_return heldBack(address, key, false);
        co_return HttpAnswer::error(QStringLiteral("unauthorized"), 403);
    }
    // Held back: no new PIN is even checked.
    if (std::optional<HttpAnswer> refusal = heldBack(address, key, false))
        co_return refusal;
    // A PIN that matched before costs no hash; any other is counted while
    // it is checked.
    CheckUnderWay underWay(this, address, key, !_known.contains(key));
    const bool allowed = co_await rightPin(pin);
    underWay.end();
    if (!allowed) {
        recordFailure(address);
        co_return HttpAnswer::error(QStringLiteral("unauthorized"), 403);
    }
    rememberProven(address, key);
    co_return std::nullopt;
}

QCoro::Task<std::optional<HttpAnswer>> PinAccess::checkAdministrator(RequestPtr request)
{
    const QString address = addressOf(*request);
    const QString pin = request->headerText("pin");
    const QByteArray key = pin.isEmpty() ? QByteArray() : keyOf(pin);
    if (std::optional<HttpAnswer> refusal = heldBack(address, key, true))
        co_return refusal;
    bool admin = false;
    if (pin.size() >= 4) {
        const auto known = _known.constFind(key);
        CheckUnderWay underWay(this, address, key, known == _known.constEnd() || !known->employeeId.isEmpty());
        admin = co_await isAdminPin(pin);
    }
    if (!admin) {
        recordFailure(address);
        co_return HttpAnswer::error(QStringLiteral("unauthorized"), 403);
    }
    rememberProven(address, key);
    co_return std::nullopt;
}

PinGuessing& PinGuessing::instance()
{
    static PinGuessing status;
    return status;
}

void PinGuessing::setActive(bool active, const QStringList& addresses)
{
    const QStringList shown = active ? addresses : QStringList();
    if (_active == active && _addresses == shown)
        return;
    _active = active;
    _addresses = shown;
    Q_EMIT changed(active);
}
