#pragma once
// The staff store: employees in box "employees" (each map under its `id`),
// and, class-level, the id of the employee logged in on this device in box
// "currentEmployee" under "key".
//
// PINs are kept as salted hashes (see core/utils/pin_hash.h): `set` and
// `update` hash a new PIN, and `getEmployee` finds an employee by the hash of
// a typed PIN. A PIN kept in clear by an older version still logs in and is
// hashed on the employee's next save. A new or changed PIN must be four
// digits and not in use by another employee; the store refuses it otherwise
// with EmployeePinError (a PIN handed in already hashed included: neither
// rule can be checked on it). Hashing runs on a worker thread. The records
// that the readers give carry the stored
// (hashed) text in `pincode`, never a clear PIN.
//
// On a terminal `get` reads the main till's list; every write acts on this
// device's own box.

#include "core/database/app_database.h"
#include "core/database/order_database_repository.h"
#include "core/model/employee_models/employee_model.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

class KeyValueBox;

// A new or changed PIN that the store refuses.
class EmployeePinError : public std::runtime_error {
public:
    enum class Reason {
        Malformed, // not exactly four digits
        InUse,     // another employee has it
    };
    explicit EmployeePinError(Reason reason);
    Reason reason() const { return _reason; }

private:
    Reason _reason;
};

class EmployeeDatabase : public AppDatabase, public OrderDatabaseRepository {
public:
    static inline const QString kBoxName = QStringLiteral("employees");
    static inline const QString kCurrentBoxName = QStringLiteral("currentEmployee");
    static inline const QString kCurrentKey = QStringLiteral("key");

    explicit EmployeeDatabase(QString boxName = kBoxName, ApiBase api = ApiBase(),
                              OfflineQueueService* offlineQueue = nullptr);

    // "/api/v2/employees"
    QString endpoint() const { return QStringLiteral("/api/v2/") + _boxName; }

    // Terminal: the main till's list (empty without an answer); otherwise
    // every stored employee in key order.
    QCoro::Task<QList<Employee>> get();
    // The stored employee, or none.
    QCoro::Task<std::optional<Employee>> getOne(QString id);
    // The first employee in key order whose stored PIN matches the typed
    // one; none for an empty PIN.
    QCoro::Task<std::optional<Employee>> getEmployee(QString pin);

    // Stores a new employee under a new id and records EMPLOYEE_CREATED.
    // Gives the employee as stored.
    QCoro::Task<Employee> set(Employee employee);
    // Stores the employee under `id` and records EMPLOYEE_UPDATED. An empty
    // `pincode`, or the stored text itself, keeps the stored PIN.
    QCoro::Task<Employee> update(Employee employee, QString id);
    // When stored: records EMPLOYEE_DELETED, then removes it.
    QCoro::Task<> delete_(QString id);
    // Empties the box; records nothing.
    QCoro::Task<> clear();

    // The id saved as logged in, as text; "null" when nothing is saved.
    static QCoro::Task<QString> getCurrent();
    static QCoro::Task<> saveCurrent(QString id);

private:
    // The stored text for `pin` given to the employee `selfId` whose PIN was
    // `stored` (none for a new employee); hashes on a worker thread. Throws
    // EmployeePinError, also for an already hashed text other than the
    // stored one (neither rule can be checked on it).
    static QCoro::Task<QString> storedPin(std::shared_ptr<KeyValueBox> box, QString pin,
                                          std::optional<QString> stored, QString selfId);
};
