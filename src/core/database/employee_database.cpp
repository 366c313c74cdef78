#include "core/database/employee_database.h"

#include "core/cloud/local_changes.h"
#include "core/database/app_state_database.h"
#include "core/database/box/key_value_box.h"
#include "core/database/record_request_check.h"
#include "core/database/record_write.h"
#include "core/database/remote_list.h"
#include "core/utils/pin_hash.h"

#include "core/utils/async.h"
#include "core/utils/async_mutex.h"

#include <QDebug>
#include <QHash>
#include <QSet>

namespace {

// The stored PIN text of an employee map; empty when there is none.
QString pinOf(const Json& value)
{
    const Json* v = value.is_object() ? json::find(value, "pincode") : nullptr;
    return (v && v->is_string()) ? v->get<QString>() : QString();
}

// New and changed PINs are checked against the others and written under
// this one lock: two writes at once cannot give two employees one PIN.
AsyncMutex& employeePinWriteLock()
{
    static AsyncMutex lock;
    return lock;
}

// The salt of this process when no stored employee has one yet, so that
// employees added before the first one is stored share it too.
std::optional<PinHash::Params> g_freshParams;

// Salt and work factor of the till: those of the first hashed PIN in key
// order, else a new salt.
PinHash::Params tillParams(const KeyValueBox& box)
{
    for (const Json& value : box.jsonValues()) {
        if (!value.is_object())
            continue;
        if (const auto params = PinHash::paramsOf(pinOf(value)))
            return *params;
    }
    if (!g_freshParams || g_freshParams->iterations != PinHash::defaultIterations())
        g_freshParams = PinHash::Params{PinHash::newSalt(), PinHash::defaultIterations()};
    return *g_freshParams;
}

QString saltKey(const PinHash::Params& params)
{
    return QString::number(params.iterations) + QLatin1Char('$') + QString::fromLatin1(params.salt.toBase64());
}

// Background worker: {"pin", "params": [{"salt" (base64), "iterations"}]}
// in, {"hashes": [...]} out, one hash per parameter set.
QVariantMap hashPinWorker(const QVariantMap& in)
{
    const QString pin = in.value(QStringLiteral("pin")).toString();
    QVariantList hashes;
    for (const QVariant& v : in.value(QStringLiteral("params")).toList()) {
        const QVariantMap m = v.toMap();
        hashes << PinHash::hash(pin, PinHash::Params{QByteArray::fromBase64(m.value(QStringLiteral("salt")).toByteArray()),
                                                     m.value(QStringLiteral("iterations")).toInt()});
    }
    return {{QStringLiteral("hashes"), hashes}};
}

// A typed PIN checked against stored texts. Its hashes are computed up
// front on a worker thread, once per salt met, so a till whose employees
// share one salt computes one hash and the event loop never waits on it.
class TypedPin {
public:
    TypedPin() = default;

    // Hashes `pin` under the salt of every tagged text in `stored` and under
    // `extra` (the salt a new PIN is stored with).
    static QCoro::Task<TypedPin> prepare(QString pin, QStringList stored,
                                         std::optional<PinHash::Params> extra = std::nullopt)
    {
        TypedPin typed;
        typed._pin = pin;
        if (pin.isEmpty())
            co_return typed;
        QList<PinHash::Params> params;
        QSet<QString> seen;
        auto add = [&](const PinHash::Params& p) {
            if (!seen.contains(saltKey(p))) {
                seen.insert(saltKey(p));
                params.append(p);
            }
        };
        for (const QString& text : stored) {
            if (const auto p = PinHash::paramsOf(text))
                add(*p);
        }
        if (extra)
            add(*extra);
        if (params.isEmpty())
            co_return typed;
        QVariantList list;
        for (const PinHash::Params& p : params) {
            QVariantMap one;
            one.insert(QStringLiteral("salt"), p.salt.toBase64());
            one.insert(QStringLiteral("iterations"), p.iterations);
            list << one;
        }
        // Named values: g++ 12 mishandles braced lists inside co_await.
        QVariantMap input;
        input.insert(QStringLiteral("pin"), pin);
        input.insert(QStringLiteral("params"), list);
        const QVariantMap out = co_await Async::runWorker(hashPinWorker, std::move(input));
        const QVariantList hashes = out.value(QStringLiteral("hashes")).toList();
        for (qsizetype i = 0; i < params.size() && i < hashes.size(); ++i)
            typed._hashes.insert(saltKey(params[i]), hashes[i].toString());
        co_return typed;
    }

    bool matches(const QString& stored) const
    {
        if (_pin.isEmpty() || stored.isEmpty())
            return false;
        if (!PinHash::isTagged(stored))
            return PinHash::matches(stored, _pin);
        const auto params = PinHash::paramsOf(stored);
        if (!params)
            return false;
        const auto it = _hashes.constFind(saltKey(*params));
        return it != _hashes.constEnd() && PinHash::hashEquals(stored, *it);
    }

    // The stored text of the PIN under `params` (prepared with them).
    QString hashUnder(const PinHash::Params& params) const { return _hashes.value(saltKey(params)); }

private:
    QString _pin;
    QHash<QString, QString> _hashes;
};

// The stored PIN texts of every employee but `selfId`.
QStringList pinsOfOthers(const KeyValueBox& box, const QString& selfId)
{
    QStringList out;
    for (const BoxKey& key : box.keys()) {
        if (key.toString() == selfId)
            continue;
        const Json value = box.getJson(key);
        if (value.is_object())
            out << pinOf(value);
    }
    return out;
}

} // namespace

EmployeePinError::EmployeePinError(Reason reason)
    : std::runtime_error(reason == Reason::Malformed ? "An employee PIN must be exactly four digits"
                                                     : "The PIN is already in use by another employee")
    , _reason(reason)
{
}

EmployeeDatabase::EmployeeDatabase(QString boxName, ApiBase api, OfflineQueueService* offlineQueue)
    : AppDatabase(std::move(boxName)), OrderDatabaseRepository(std::move(api), offlineQueue)
{
}

QCoro::Task<QList<Employee>> EmployeeDatabase::get()
{
    QList<Employee> out;
    const std::optional<QString> host = co_await connectionStatus();
    if (host) {
        qDebug().noquote() << "connection have";
        const QList<Json> list = co_await fetchRemoteList(*this, QStringLiteral("employees"));
        for (const Json& e : list)
            out.append(Employee::fromJson(e));
        co_return out;
    }
    const std::shared_ptr<KeyValueBox> b = co_await box();
    for (const Json& e : b->jsonValues())
        out.append(Employee::fromJson(e));
    co_return out;
}

QCoro::Task<std::optional<Employee>> EmployeeDatabase::getOne(QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    const Json value = b->getJson(id);
    if (value.is_null())
        co_return std::nullopt;
    co_return Employee::fromJson(value);
}

QCoro::Task<std::optional<Employee>> EmployeeDatabase::getEmployee(QString pin)
{
    if (pin.isEmpty())
        co_return std::nullopt;
    const std::shared_ptr<KeyValueBox> b = co_await box();
    const TypedPin typed = co_await TypedPin::prepare(pin, pinsOfOthers(*b, QString()));
    for (const BoxKey& key : b->keys()) {
        const Json value = b->getJson(key);
        if (value.is_object() && typed.matches(pinOf(value)))
            co_return Employee::fromJson(value);
    }
    co_return std::nullopt;
}

QCoro::Task<QString> EmployeeDatabase::storedPin(std::shared_ptr<KeyValueBox> box, QString pin,
                                                 std::optional<QString> stored, QString selfId)
{
    const PinHash::Params params = tillParams(*box);
    // The PIN stays as it is: hash a clear one kept by an older version.
    if (stored && (pin.isEmpty() || pin == *stored)) {
        if (stored->isEmpty() || PinHash::isTagged(*stored))
            co_return std::move(*stored);
        const QStringList noOthers;
        const TypedPin legacy = co_await TypedPin::prepare(*stored, noOthers, params);
        co_return legacy.hashUnder(params);
    }
    // A hashed text handed in from outside can be checked for neither rule
    // (four digits; not in use by another employee under another salt).
    if (PinHash::isTagged(pin) || !PinHash::isWellFormed(pin))
        throw EmployeePinError(EmployeePinError::Reason::Malformed);
    const QStringList others = pinsOfOthers(*box, selfId);
    const TypedPin typed = co_await TypedPin::prepare(pin, others, params);
    for (const QString& other : others) {
        if (typed.matches(other))
            throw EmployeePinError(EmployeePinError::Reason::InUse);
    }
    // The administrator PIN of the settings opens the administrator's pages:
    // an employee with it would be both.
    const QString administrator = (co_await AppStateDatabase().getApp()).pincode;
    if (!administrator.isEmpty()) {
        const bool isAdministrators = co_await PinHash::matchesOffLoop(administrator, pin);
        if (isAdministrators)
            throw EmployeePinError(EmployeePinError::Reason::InUse);
    }
    co_return typed.hashUnder(params);
}

QCoro::Task<Employee> EmployeeDatabase::set(Employee employee)
{
    if (employee.fullname.isEmpty())
        RecordRequestCheck::refuse("nameInputError");
    const std::shared_ptr<KeyValueBox> b = co_await box();
    employee.id = generateID();
    auto pinLock = co_await employeePinWriteLock().lock();
    employee.pincode = co_await storedPin(b, employee.pincode, std::nullopt, employee.id);
    ChangeRequest change{Entity::EMPLOYEE, EmployeeEvent::EMPLOYEE_CREATED, employee.id};
    co_await RecordWrite::put(b, employee.id, employee.toJson(), std::move(change));
    co_return employee;
}

QCoro::Task<Employee> EmployeeDatabase::update(Employee employee, QString id)
{
    if (employee.fullname.isEmpty())
        RecordRequestCheck::refuse("nameInputError");
    const std::shared_ptr<KeyValueBox> b = co_await box();
    auto pinLock = co_await employeePinWriteLock().lock();
    const Json current = b->getJson(id);
    std::optional<QString> stored;
    if (current.is_object())
        stored = pinOf(current);
    employee.pincode = co_await storedPin(b, employee.pincode, stored, id);
    // Awaited: a failed disk write must not look like a saved change.
    ChangeRequest change{Entity::EMPLOYEE, EmployeeEvent::EMPLOYEE_UPDATED, id};
    co_await RecordWrite::put(b, id, employee.toJson(), std::move(change));
    co_return employee;
}

QCoro::Task<> EmployeeDatabase::delete_(QString id)
{
    const std::optional<Employee> found = co_await getOne(id);
    if (!found)
        co_return;
    const std::shared_ptr<KeyValueBox> b = co_await box();
    ChangeRequest change{Entity::EMPLOYEE, EmployeeEvent::EMPLOYEE_DELETED, id};
    co_await RecordWrite::remove(b, id, std::move(change));
}

QCoro::Task<> EmployeeDatabase::clear()
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    co_await b->clear();
}

QCoro::Task<QString> EmployeeDatabase::getCurrent()
{
    const std::shared_ptr<KeyValueBox> b = co_await openBox(kCurrentBoxName);
    const Json value = b->getJson(kCurrentKey);
    if (value.is_null())
        co_return QStringLiteral("null");
    if (value.is_string())
        co_return value.get<QString>();
    co_return json::dumpString(value);
}

QCoro::Task<> EmployeeDatabase::saveCurrent(QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await openBox(kCurrentBoxName);
    co_await b->putJson(kCurrentKey, Json(id));
}
