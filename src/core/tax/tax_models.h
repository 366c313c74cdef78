#pragma once
// Records of the tax authority's product classifier: a search hit
// (`TaxProduct`), a package code of a classification code (`TaxPackage`)
// and a barcode hit.

#include "core/utils/json.h"

#include <QString>

#include <optional>

struct TaxProduct {
    QString mxikCode;
    QString groupName;
    QString className;
    QString positionName;
    QString subPositionName;
    std::optional<QString> brandName;
    std::optional<QString> attributeName;
    Json unitCode;
    std::optional<QString> unitName;
    Json commonUnitCode;
    std::optional<QString> commonUnitName;
    QString internationalCode;
    qint64 label = 0;
    Json units;
    Json myProduct;
    Json packages;

    static TaxProduct fromJson(const Json& j);
    Json toJson() const;
    // The first usable of attribute, sub-position, position, class and
    // group name, trimmed, with " · " and the brand when there is one; the
    // bare classification code when no name is usable.
    QString displayName() const;
};

struct TaxPackage {
    qint64 code = 0;
    QString mxikCode;
    QString nameUz;
    QString packageType;
    QString nameRu;
    QString nameLat;

    // Every key is required with its type; throws JsonReadError otherwise.
    static TaxPackage fromJson(const Json& j);
    Json toJson() const;
};

struct TaxBarcodeHit {
    QString barcode;
    QString mxikCode;
};
