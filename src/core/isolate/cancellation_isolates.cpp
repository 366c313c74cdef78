#include "core/isolate/cancellation_isolates.h"

#include "core/database/object_db/isar.h"
#include "core/database/object_db/isar_object.h"
#include "core/model/order_models/order_cancellation.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

namespace {

const char* const kCancellationScanFields[] = {"productName", "amount",    "reason",     "employeeName",
                                               "employeeRole", "placeName", "createdDate"};

// Every stored cancellation's bytes, over a read-only connection of its own.
template <typename F>
void scanCancellationTable(const QString& path, const QString& table, F&& visit)
{
    sqlite3* db = nullptr;
    const QByteArray file = path.toUtf8();
    auto fail = [&](const char* step) {
        const std::string text = std::string("cancellations ") + step + ": " + (db ? sqlite3_errmsg(db) : "no connection");
        sqlite3_close(db);
        throw std::runtime_error(text);
    };
    if (sqlite3_open_v2(file.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
        fail("open");
    sqlite3_busy_timeout(db, 5000);
    const QByteArray sql = "SELECT data FROM \"" + table.toUtf8() + "\"";
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
        fail("prepare");
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
        const auto* data = static_cast<const quint8*>(sqlite3_column_blob(stmt, 0));
        const int size = sqlite3_column_bytes(stmt, 0);
        if (!data)
            continue;
        try {
            visit(IsarObjectReader(data, size));
        } catch (const std::exception&) {
            continue; // a damaged object: the stores report it when they read it
        }
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE)
        fail("read");
    sqlite3_close(db);
}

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
        slots.insert(QString::fromLatin1(name), id < 0 ? -1 : own[size_t(id)]);
    }
    QVariantMap m{{QStringLiteral("path"), isar.path()},
                  {QStringLiteral("table"), QStringLiteral("c_") + collection.name()},
                  {QStringLiteral("slots"), slots},
                  {QStringLiteral("from"), from},
                  {QStringLiteral("to"), to}};
    if (product)
        m.insert(QStringLiteral("product"), *product);
    if (employee)
        m.insert(QStringLiteral("employee"), *employee);
    return m;
}

QList<CancellationRow> rowsOf(const QVariantMap& answer)
{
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
    auto text = [](const IsarObjectReader& r, int slot) {
        return slot < 0 ? QString() : r.readStringOrNull(slot).value_or(QString());
    };
    QList<CancellationRow> rows;
    scanCancellationTable(message.value(QStringLiteral("path")).toString(), message.value(QStringLiteral("table")).toString(),
                          [&](const IsarObjectReader& r) {
                              const QString date = text(r, created);
                              if (date < from || date >= to)
                                  return;
                              CancellationRow row;
                              row.productName = text(r, product);
                              if (byProduct && row.productName != productName)
                                  return;
                              row.employeeName = text(r, employee);
                              if (byEmployee && row.employeeName != employeeName)
                                  return;
                              row.amount = amount < 0 ? 0 : r.readDoubleOrNull(amount).value_or(0);
                              row.reason = reason < 0 ? std::nullopt : r.readStringOrNull(reason);
                              row.employeeRole = text(r, role);
                              row.placeName = text(r, place);
                              row.createdDate = date;
                              rows.append(std::move(row));
                          });
    std::stable_sort(rows.begin(), rows.end(),
                     [](const CancellationRow& a, const CancellationRow& b) { return a.createdDate > b.createdDate; });
    return {{QStringLiteral("rows"), QVariant::fromValue(rows)}};
}
