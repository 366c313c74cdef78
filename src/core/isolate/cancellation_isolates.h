#pragma once
// The cancelled order lines of a period read straight from the object
// database file in a worker (its own read-only connection): only the fields
// the report shows, narrowed to one product and one employee name when
// asked (exact, case-sensitive), newest first. Periods are half-open
// [from, to) over the stored createdDate texts.

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <optional>

class Isar;

struct CancellationRow {
    QString productName;
    double amount = 0;
    std::optional<QString> reason;
    QString employeeName;
    QString employeeRole;
    QString placeName;
    QString createdDate;

    // A decrease no user made: its reason begins "[SYS]".
    bool isSystem() const { return reason && reason->startsWith(QLatin1String("[SYS]")); }
};
Q_DECLARE_METATYPE(QList<CancellationRow>)

namespace CancellationScan {
// The worker message; taken on the thread that owns the database.
QVariantMap message(Isar& isar, const QString& from, const QString& to, const std::optional<QString>& product,
                    const std::optional<QString>& employee);
QList<CancellationRow> rowsOf(const QVariantMap& answer);
} // namespace CancellationScan

// Answer: "rows" (QList<CancellationRow>).
QVariantMap scanCancellationsIsolate(const QVariantMap& message);
