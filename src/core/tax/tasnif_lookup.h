#pragma once
// The classifier's search by barcode (GTIN), for the product editor and the
// marking entry: one GET of "/api/cls-api/mxik/search/by-params" with the
// barcode as given (leading zeros kept). An answer counts only with status
// 200, "success" true and a non-empty "data" -> "content" list; its first
// element is the hit. Every other outcome answers nothing.

#include "core/utils/json.h"

#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <optional>

// The hit as the marking entry reads it.
struct TasnifResult {
    QString mxikCode;
    QString mxikName;
    QString brandName;

    // Each field from the hit's key of the same name, as text (empty when
    // missing or null). "label", when present, must be a whole number:
    // anything else throws JsonReadError.
    static TasnifResult fromJson(const Json& hit);
};

// What a barcode lookup came to: the hit, or none, and whether the
// classifier answered at all. A lookup without an answer, or with a status
// other than 2xx, could not be made: that is no word on the barcode.
struct GtinLookup {
    std::optional<TasnifResult> hit;
    bool answered = true;
};

namespace TasnifLookup {

// The request's address for `barcode`: the classifier's base address, the
// path and the query "gtin", "size" 15, "page" 0, "lang" "uz" in that order.
QUrl gtinSearchUrl(const QString& barcode);

// The first hit as a JSON object; every failure is silent.
QCoro::Task<std::optional<Json>> searchTasnifByGtin(QString barcode);
// The first hit read as TasnifResult; a failure writes the console line
// "Tasnif GTIN search error: " and the reason.
QCoro::Task<std::optional<TasnifResult>> searchByGtin(QString barcode);
// The same lookup, telling a classifier that could not be reached from one
// that knows no such goods.
QCoro::Task<GtinLookup> lookUpByGtin(QString barcode);

} // namespace TasnifLookup
