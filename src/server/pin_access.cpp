#include "server/pin_access.h"

#include "core/database/app_state_database.h"
#include "core/database/box/key_value_box.h"
#include "core/database/employee_database.h"
#include "core/utils/clock.h"
#include "core/utils/pin_hash.h"

#include <QCryptographicHash>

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

bool PinAccess::isThrottled(const QString& address) const
{
    auto it = _failures.constFind(address);
    return it != _failures.constEnd() && it->lockedUntilUs > Clock::nowMicros();
}

void PinAccess::recordFailure(const QString& address)
{
    Failures& f = _failures[address];
    if (++f.count >= _throttle.maxFailures) {
        f.count = 0;
        f.lockedUntilUs = Clock::nowMicros() + _throttle.lockoutMs * 1000;
    }
}

QCoro::Task<std::optional<HttpAnswer>> PinAccess::check(RequestPtr request)
{
    const QString address = request->remoteAddress.toString();
    if (isThrottled(address))
        co_return HttpAnswer::error(QStringLiteral("too_many_attempts"), 429);
    const QString pin = request->headerText("pin");
    if (pin.isEmpty())
        co_return HttpAnswer::error(QStringLiteral("unauthorized"), 403);
    bool allowed = (co_await employeeOf(pin)).has_value();
    if (!allowed)
        allowed = co_await isAdminPin(pin);
    if (!allowed) {
        recordFailure(address);
        co_return HttpAnswer::error(QStringLiteral("unauthorized"), 403);
    }
    _failures.remove(address);
    co_return std::nullopt;
}
