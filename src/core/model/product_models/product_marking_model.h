#pragma once
// The marking code printed on one item of a marked product, with its state,
// and its stored form: collection "ProductMarkingIsar".

#include "core/database/object_db/isar_object.h"
#include "core/database/object_db/late.h"
#include "core/utils/date_time.h"

#include <QString>

#include <optional>

template <class T>
class IsarSchema;

namespace MarkingStatus {
// Registered, in stock.
inline const QString inWarehouse = QStringLiteral("inWarehouse");
// A container of a product sold by portions is open.
inline const QString opened = QStringLiteral("opened");
inline const QString inSold = QStringLiteral("inSold");
inline const QString inRefund = QStringLiteral("inRefund");
} // namespace MarkingStatus

struct ProductMarkingIsar {
    qint64 isarId = isarAutoIncrement;
    Late<QString> id;
    Late<QString> productId;
    Late<QString> productName;
    Late<QString> barcode;
    Late<QString> markingCode;
    Late<QString> status;
    // ISO-8601 texts.
    Late<QString> created;
    Late<QString> updated;

    static const IsarSchema<ProductMarkingIsar>& schema();
};

struct ProductMarking {
    QString id;
    // The marked product's id (or, when registered without a product, the
    // barcode typed in).
    QString productId;
    QString productName;
    QString barcode;
    QString markingCode;
    QString status;
    DateTime created;
    DateTime updated;

    // A missing id becomes a new random UUID, a missing status
    // "inWarehouse", a missing time the current local time.
    struct Fields {
        std::optional<QString> id = {};
        std::optional<QString> status = {};
        std::optional<DateTime> created = {};
        std::optional<DateTime> updated = {};
    };
    ProductMarking(QString productId, QString productName, QString barcode, QString markingCode);
    ProductMarking(QString productId, QString productName, QString barcode, QString markingCode, Fields fields);

    // A stored date that does not read as a date-time becomes now.
    static ProductMarking fromIsar(const ProductMarkingIsar& stored);
    // A new stored object: storing it always adds one, never replaces.
    ProductMarkingIsar toIsar() const;

    bool operator==(const ProductMarking&) const = default;
};
