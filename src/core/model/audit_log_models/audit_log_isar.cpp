/*
 * Describes to the object database how an audit log entry is stored: its collection name, its
 * auto-increment key, its properties and one index. Each property ties a stored name to a struct
 * member, so a new member needs an entry here as well.
 */
#include "core/model/audit_log_models/audit_log_isar.h"

#include "core/database/object_db/isar_schema.h"

const IsarSchema<AuditLogIsar>& AuditLogIsar::schema()
{
    using T = AuditLogIsar;
    // Built once, on the first call, and shared by reference afterwards. The key is passed apart
    // from the property list, which is why id does not appear among the properties.
    static const auto s = isarCollectionSchema<T>(QStringLiteral("AuditLogIsar"), QStringLiteral("id"), &T::id,
                                                  {
                                                      isarProperty("actionType", &T::actionType),
                                                      isarProperty("createdDate", &T::createdDate),
                                                      isarProperty("employee", &T::employee),
                                                      isarProperty("itemId", &T::itemId),
                                                      isarProperty("logType", &T::logType),
                                                      isarProperty("newValue", &T::newValue),
                                                      isarProperty("oldValue", &T::oldValue),
                                                  },
                                                  // Pages are read newest first by this index.
                                                  {{.property = QStringLiteral("createdDate"),
                                                    .type = IsarIndexType::Value}});
    return s;
}
