#include "server/pin_access.h"

#include "core/database/app_state_database.h"
#include "core/database/box/key_value_box.h"
#include "core/database/employee_database.h"
#include "core/utils/clock.h"
#include "core/utils/pin_hash.h"

#include <QCryptographicHash>
#include <QDebug>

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
    if (!PinHash::matches(settings.pincode, pin))
        co_return false;
    _known.insert(key, Remembered{QString(), settings.pincode});
    co_return true;
}

QString PinAccess::addressOf(const HttpRequest& request)
{
    // An IPv4 client reached over an IPv6 socket counts as its IPv4 address.
    bool ok = false;
    const quint32 v4 = request.remoteAddress.toIPv4Address(&ok);
    return ok ? QHostAddress(v4).toString() : request.remoteAddress.toString();
}

bool PinAccess::isThrottled(const QString& address) const
{
    auto it = _failures.constFind(address);
    if (it == _failures.constEnd() || it->size() < _throttle.maxFailures)
        return false;
    // Full: throttled while the oldest kept failure is still in the window.
    return it->front() > Clock::nowMicros() - _throttle.windowMs * 1000;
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
}

HttpAnswer PinAccess::refuse(const HttpRequest& request)
{
    const QString address = addressOf(request);
    if (isThrottled(address))
        return HttpAnswer::error(QStringLiteral("too_many_attempts"), 429);
    recordFailure(address);
    return HttpAnswer::error(QStringLiteral("unauthorized"), 403);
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
    keys.insert(key, Clock::nowMicros());
}

QCoro::Task<std::optional<HttpAnswer>> PinAccess::check(RequestPtr request)
{
    const QString address = addressOf(*request);
    const QString pin = request->headerText("pin");
    const QByteArray key = pin.isEmpty() ? QByteArray() : keyOf(pin);
    // Held back: no new PIN is even checked.
    if (isThrottled(address) && (key.isEmpty() || !provenHere(address, key)))
        co_return HttpAnswer::error(QStringLiteral("too_many_attempts"), 429);
    if (pin.isEmpty())
        co_return HttpAnswer::error(QStringLiteral("unauthorized"), 403);
    bool allowed = (co_await employeeOf(pin)).has_value();
    if (!allowed)
        allowed = co_await isAdminPin(pin);
    if (!allowed) {
        recordFailure(address);
        co_return HttpAnswer::error(QStringLiteral("unauthorized"), 403);
    }
    rememberProven(address, key);
    co_return std::nullopt;
}
