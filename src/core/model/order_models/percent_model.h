#pragma once
// A service percent (a named surcharge rate), or one payment line of an
// order or money transaction (`name` the payment-type key, `percent` the sum
// paid that way).

#include "core/utils/json.h"

#include <QString>

struct Percent {
    QString id;
    QString name;
    double percent = 0;
    QString updatedDate;

    Percent() = default;
    Percent(QString name, double percent, QString id = {}, QString updatedDate = {})
        : id(std::move(id)), name(std::move(name)), percent(percent),
          updatedDate(std::move(updatedDate))
    {
    }

    static Percent fromJson(const Json& j);
    // The name is written normalised; the record is not changed.
    Json toJson() const;
    // A service percent's forms: its name stays as typed ("Service" is
    // printed and registered as "Service"); only payment lines carry
    // payment-type keys.
    static Percent servicePercentFromJson(const Json& j);
    Json servicePercentJson() const;
    // Any payment-type name (a key, or its word in Uzbek Latin, Uzbek
    // Cyrillic or Russian) to its key; other texts lower-cased and trimmed.
    static QString normalizePaymentType(const QString& text);
};
