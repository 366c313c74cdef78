/*
 * Defines the built-in transaction categories and the schema under which money transactions are
 * stored. The schema ties each stored property name to a member and adds two indexes, one for the
 * category and one for the date.
 */
#include "core/model/transaction_model/transaction_isar.h"

#include "core/database/object_db/isar_schema.h"

// This list is filled during program start-up, so initialisers of static objects in other source
// files cannot rely on it being ready.
const QStringList TransactionIsar::defaultCategories = {
    QStringLiteral("Buyurtma"), QStringLiteral("Oylik maosh"), QStringLiteral("Kommunal"),
    QStringLiteral("Xarid"),    QStringLiteral("Ijara"),       QStringLiteral("Boshqa"),
};

// Built on the first call and shared by later ones. Neither index is unique, so the schema itself
// does not stop two records from having the same id.
const IsarSchema<TransactionIsar>& TransactionIsar::schema()
{
    using T = TransactionIsar;
    // Value indexes keep their entries in order, which ranges and sorting need and a hash index
    // cannot give. createdDate is a text, so its order is that of the characters: "2024-01-09"
    // comes before "2024-01-10" because month and day are padded with zeros. Dates written in
    // another format would sort out of place.
    static const auto s = isarCollectionSchema<T>(QStringLiteral("TransactionIsar"), QStringLiteral("isarId"),
                                                  &T::isarId,
                                                  {
                                                      isarProperty("category", &T::category),
                                                      isarProperty("createdDate", &T::createdDate),
                                                      isarProperty("employee", &T::employee),
                                                      isarProperty("id", &T::id),
                                                      isarProperty("note", &T::note),
                                                      isarProperty("orderId", &T::orderId),
                                                      isarProperty("paymentType", &T::paymentType),
                                                      isarProperty("paymentTypes", &T::paymentTypes),
                                                      isarProperty("value", &T::value),
                                                  },
                                                  {
                                                      // The start-up check for records without a
                                                      // category reads only those.
                                                      {.property = QStringLiteral("category"),
                                                       .type = IsarIndexType::Value},
                                                      // The ledger reads a day or a range, newest
                                                      // first, by the dates alone.
                                                      {.property = QStringLiteral("createdDate"),
                                                       .type = IsarIndexType::Value},
                                                  });
    return s;
}
