/*
 * Reads order cancellations straight from the database file, in three steps joined by
 * QVariantMaps. The open database is needed only for the first, which packs the file path, table
 * name, field positions and filters into a message. The scan works from that message alone,
 * filters the rows and sorts them newest first. The last step unpacks the rows from the scan's
 * answer. The string keys and field names must agree between the steps.
 */
#include "core/isolate/cancellation_isolates.h"

#include "core/database/object_db/isar.h"
#include "core/database/object_db/isar_object.h"
#include "core/isolate/order_file_reader.h"
#include "core/model/order_models/order_cancellation.h"

#include <algorithm>

namespace {

// The scan looks its slots up by these same names; a name missing here would reach it as -1 and
// its field would read as absent.
const char* const kCancellationScanFields[] = {"productName", "amount",    "reason",     "employeeName",
                                               "employeeRole", "placeName", "createdDate"};

} // namespace

namespace CancellationScan {

QVariantMap message(Isar& isar, const QString& from, const QString& to, const std::optional<QString>& product,
                    const std::optional<QString>& employee)
{
    auto collection = GetOrderCancellationIsarCollection::orderCancellationIsars(isar);
    const IsarOffsets& own = collection.base().offsets();
    QVariantMap slots;
    for (const char* name : kCancellationScanFields) {
        const int id = OrderCancellationIsar::schema().propertyId(QString::fromLatin1(name));
        // An unknown property has a negative id, which must not index the offsets; -1 tells the
        // scan that the field has no slot.
        slots.insert(QString::fromLatin1(name), id < 0 ? -1 : own[size_t(id)]);
    }
    QVariantMap m{{QStringLiteral("path"), isar.path()},
                  {QStringLiteral("table"), QStringLiteral("c_") + collection.name()},
                  {QStringLiteral("slots"), slots},
                  {QStringLiteral("from"), from},
                  {QStringLiteral("to"), to}};
    // The key is present only when a filter is wanted. The scan tests for the key, not for an
    // empty value, so an empty name still filters, keeping rows whose name is empty or null.
    if (product)
        m.insert(QStringLiteral("product"), *product);
    if (employee)
        m.insert(QStringLiteral("employee"), *employee);
    return m;
}

QList<CancellationRow> rowsOf(const QVariantMap& answer)
{
    // An answer without "rows" gives an empty list.
    return answer.value(QStringLiteral("rows")).value<QList<CancellationRow>>();
}

} // namespace CancellationScan

QVariantMap scanCancellationsIsolate(const QVariantMap& message)
{
    const QVariantMap s = message.value(QStringLiteral("slots")).toMap();
    auto at = [&](const char* name) { return s.value(QString::fromLatin1(name), -1).toInt(); };
    const int product = at("productName"), amount = at("amount"), reason = at("reason"), employee = at("employeeName"),
              role = at("employeeRole"), place = at("placeName"), created = at("createdDate");
    const QString from = message.value(QStringLiteral("from")).toString();
    const QString to = message.value(QStringLiteral("to")).toString();
    const bool byProduct = message.contains(QStringLiteral("product"));
    const bool byEmployee = message.contains(QStringLiteral("employee"));
    const QString productName = message.value(QStringLiteral("product")).toString();
    const QString employeeName = message.value(QStringLiteral("employee")).toString();
    // A field without a slot and a stored null both read as empty text.
    auto text = [](const IsarObjectReader& r, int slot) {
        return slot < 0 ? QString() : r.readStringOrNull(slot).value_or(QString());
    };
    QList<CancellationRow> rows;
    ObjectFileReader(message.value(QStringLiteral("path")).toString(),
                     message.value(QStringLiteral("table")).toString().toUtf8())
        .scanEvery([&](qint64, const IsarObjectReader& r) {
            const QString date = text(r, created);
            // Dates are compared as text with the upper bound excluded, so the bounds must be
            // written in the same form as the stored dates. From "2024-05-01" to "2024-05-02",
            // "2024-05-01T23:59:59" is kept and "2024-05-02T00:00:00" is not.
            if (date < from || date >= to)
                return;
            CancellationRow row;
            row.productName = text(r, product);
            // An exact, case-sensitive match, made before the remaining fields are read so that
            // rejected rows cost less.
            if (byProduct && row.productName != productName)
                return;
            row.employeeName = text(r, employee);
            if (byEmployee && row.employeeName != employeeName)
                return;
            row.amount = amount < 0 ? 0 : r.readDoubleOrNull(amount).value_or(0);
            // Unlike the other texts, a null reason stays distinct from an empty one.
            row.reason = reason < 0 ? std::nullopt : r.readStringOrNull(reason);
            row.employeeRole = text(r, role);
            row.placeName = text(r, place);
            row.createdDate = date;
            rows.append(std::move(row));
        });
    // Descending text order puts the latest date first; rows with equal dates keep the order in
    // which the scan met them.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CancellationRow& a, const CancellationRow& b) { return a.createdDate > b.createdDate; });
    return {{QStringLiteral("rows"), QVariant::fromValue(rows)}};
}
