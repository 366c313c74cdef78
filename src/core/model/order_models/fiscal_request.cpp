/*
 * Describes to the object database how a fiscal request is stored, pairing each stored name with
 * its member.
 */
#include "core/model/order_models/fiscal_request.h"

#include "core/database/object_db/isar.h"
#include "core/database/object_db/isar_schema.h"

const IsarSchema<FiscalRequestIsar>& FiscalRequestIsar::schema()
{
    using T = FiscalRequestIsar;
    // Built once, on the first call, and shared afterwards. The hash index on orderId serves
    // lookups of one exact order, not ranges or prefixes; it is not declared unique here.
    static const auto s = isarCollectionSchema<T>(
        QStringLiteral("FiscalRequestIsar"), QStringLiteral("isarId"), &T::isarId,
        {
            isarProperty("amount", &T::amount),
            isarProperty("billCleared", &T::billCleared),
            isarProperty("createdDate", &T::createdDate),
            isarProperty("kind", &T::kind),
            isarProperty("lastReceiptSeq", &T::lastReceiptSeq),
            isarProperty("lines", &T::lines),
            isarProperty("module", &T::module),
            isarProperty("orderId", &T::orderId),
            isarProperty("receiptJson", &T::receiptJson),
            isarProperty("state", &T::state),
        },
        {
            {.property = QStringLiteral("orderId"), .type = IsarIndexType::Hash},
        });
    return s;
}
