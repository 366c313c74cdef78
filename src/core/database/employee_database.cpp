#include "core/database/employee_database.h"

#include "core/cloud/local_changes.h"
#include "core/database/box/key_value_box.h"
#include "core/database/remote_list.h"
#include "core/utils/pin_hash.h"

#include <QDebug>
#include <QHash>

namespace {

// The stored PIN text of an employee map; empty when there is none.
QString pinOf(const Json& value)
{
    const Json* v = value.is_object() ? json::find(value, "pincode") : nullptr;
    return (v && v->is_string()) ? v->get<QString>() : QString();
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

// A typed PIN checked against stored texts: one hash per salt met, so a
// till whose employees share one salt computes one hash.
class TypedPin {
public:
    explicit TypedPin(QString pin) : _pin(std::move(pin)) {}

    bool matches(const QString& stored)
    {
        if (_pin.isEmpty() || stored.isEmpty())
            return false;
        if (!PinHash::isTagged(stored))
            return PinHash::matches(stored, _pin);
        const auto params = PinHash::paramsOf(stored);
        if (!params)
            return false;
        const QString saltKey = QString::number(params->iterations) + QLatin1Char('$')
            + QString::fromLatin1(params->salt.toBase64());
        auto it = _hashes.find(saltKey);
        if (it == _hashes.end())
            it = _hashes.insert(saltKey, PinHash::hash(_pin, *params));
        return PinHash::hashEquals(stored, *it);
    }

private:
    QString _pin;
    QHash<QString, QString> _hashes;
};

// Whether an employee other than `selfId` has a stored PIN for which
// `isSame` holds.
template <class F>
bool heldByAnother(const KeyValueBox& box, const QString& selfId, F isSame)
{
    for (const BoxKey& key : box.keys()) {
        if (key.toString() == selfId)
            continue;
        const Json value = box.getJson(key);
        if (value.is_object() && isSame(pinOf(value)))
            return true;
    }
    return false;
}

} // namespace

EmployeePinError::EmployeePinError(Reason reason)
    : std::runtime_error(reason == Reason::Malformed ? "An employee PIN must be exactly four digits"
                                                     : "The PIN is already in use by another employee")
    , _reason(reason)
{
}

EmployeeDatabase::EmployeeDatabase(QString boxName, ApiBase api, OfflineQueueService* offlineQueue)
    : AppDatabase(std::move(boxName), std::move(api), offlineQueue)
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
    TypedPin typed(pin);
    for (const BoxKey& key : b->keys()) {
        const Json value = b->getJson(key);
        if (value.is_object() && typed.matches(pinOf(value)))
            co_return Employee::fromJson(value);
    }
    co_return std::nullopt;
}

QString EmployeeDatabase::storedPin(const KeyValueBox& box, const QString& pin, const std::optional<QString>& stored,
                                    const QString& selfId)
{
    // The PIN stays as it is: hash a clear one kept by an older version.
    if (stored && (pin.isEmpty() || pin == *stored)) {
        if (stored->isEmpty() || PinHash::isTagged(*stored))
            return *stored;
        return PinHash::hash(*stored, tillParams(box));
    }
    // A hashed text handed on whole (a record copied from another store).
    if (PinHash::isTagged(pin)) {
        if (!PinHash::paramsOf(pin))
            throw EmployeePinError(EmployeePinError::Reason::Malformed);
        if (heldByAnother(box, selfId, [&](const QString& other) { return other == pin; }))
            throw EmployeePinError(EmployeePinError::Reason::InUse);
        return pin;
    }
    if (!PinHash::isWellFormed(pin))
        throw EmployeePinError(EmployeePinError::Reason::Malformed);
    TypedPin typed(pin);
    if (heldByAnother(box, selfId, [&](const QString& other) { return typed.matches(other); }))
        throw EmployeePinError(EmployeePinError::Reason::InUse);
    return PinHash::hash(pin, tillParams(box));
}

QCoro::Task<Employee> EmployeeDatabase::set(Employee employee)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    employee.id = generateID();
    employee.pincode = storedPin(*b, employee.pincode, std::nullopt, employee.id);
    co_await b->putJson(employee.id, employee.toJson());
    co_await LocalChanges::instance().saveChange(Entity::EMPLOYEE, EmployeeEvent::EMPLOYEE_CREATED, employee.id);
    co_return employee;
}

QCoro::Task<Employee> EmployeeDatabase::update(Employee employee, QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    const Json current = b->getJson(id);
    std::optional<QString> stored;
    if (current.is_object())
        stored = pinOf(current);
    employee.pincode = storedPin(*b, employee.pincode, stored, id);
    // Awaited: a failed disk write must not look like a saved change.
    co_await b->putJson(id, employee.toJson());
    co_await LocalChanges::instance().saveChange(Entity::EMPLOYEE, EmployeeEvent::EMPLOYEE_UPDATED, id);
    co_return employee;
}

QCoro::Task<> EmployeeDatabase::delete_(QString id)
{
    const std::optional<Employee> found = co_await getOne(id);
    if (!found)
        co_return;
    co_await LocalChanges::instance().saveChange(Entity::EMPLOYEE, EmployeeEvent::EMPLOYEE_DELETED, id);
    const std::shared_ptr<KeyValueBox> b = co_await box();
    co_await b->deleteKey(id);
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
