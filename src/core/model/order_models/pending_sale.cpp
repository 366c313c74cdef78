/*
 * Defines how a pending sale is laid out in the object database and opens its collection. The
 * schema ties each stored property name to a struct member, with isarId given apart from the
 * others as the record's id.
 */
#include "core/model/order_models/pending_sale.h"

#include "core/database/object_db/isar.h"
#include "core/database/object_db/isar_schema.h"

// The schema is a function-local static: it is built on the first call, that initialisation is
// thread-safe, and the returned reference stays valid for later callers.
const IsarSchema<PendingSaleIsar>& PendingSaleIsar::schema()
{
    using T = PendingSaleIsar;
    // Each name here is paired by hand with its member, so a field added to the struct takes no
    // part until it is listed too. The one index is on saleId; orderKey is stored without one.
    static const auto s = isarCollectionSchema<T>(
        QStringLiteral("PendingSaleIsar"), QStringLiteral("isarId"), &T::isarId,
        {
            isarProperty("changesJson", &T::changesJson),
            isarProperty("createdDate", &T::createdDate),
            isarProperty("ingredientPlanJson", &T::ingredientPlanJson),
            isarProperty("ingredientsDone", &T::ingredientsDone),
            isarProperty("kind", &T::kind),
            isarProperty("markingsDone", &T::markingsDone),
            isarProperty("orderKey", &T::orderKey),
            isarProperty("plannedChanges", &T::plannedChanges),
            isarProperty("saleId", &T::saleId),
            isarProperty("stockAtClose", &T::stockAtClose),
            isarProperty("stockDone", &T::stockDone),
            isarProperty("stockLinesJson", &T::stockLinesJson),
            isarProperty("stockTargetsJson", &T::stockTargetsJson),
        },
        {
            {.property = QStringLiteral("saleId"), .type = IsarIndexType::Hash},
        });
    return s;
}

namespace GetPendingSaleIsarCollection {
// The header only forward-declares Isar and IsarCollection, so this body relies on the includes
// above, and callers that use the returned collection need its full type as well.
IsarCollection<PendingSaleIsar> pendingSaleIsars(Isar& isar)
{
    return isar.collection<PendingSaleIsar>();
}
} // namespace GetPendingSaleIsarCollection
