#pragma once
// One entry of the audit log: collection "AuditLogIsar". Its auto-increment
// key is named `id`; the entry has no text id of its own.

#include "core/database/object_db/late.h"
#include "core/model/order_models/order.h"
#include "core/utils/date_time.h"

#include <QString>

#include <optional>

template <class T>
class IsarSchema;

struct AuditLogIsar {
    qint64 id = isarAutoIncrement;
    // When the entry was made; read back in local time.
    std::optional<DateTime> createdDate;
    // The actor, never with a PIN.
    std::optional<EmployeeIsar> employee;
    // Name of a LogType value (the subject).
    std::optional<QString> logType;
    // Name of an ActionType value.
    std::optional<QString> actionType;
    // Id of the changed thing, or a fixed key such as "app_settings".
    std::optional<QString> itemId;
    std::optional<QString> oldValue;
    std::optional<QString> newValue;

    static const IsarSchema<AuditLogIsar>& schema();
};
