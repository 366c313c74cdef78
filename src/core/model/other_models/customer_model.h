#pragma once
// A customer whom an order may name.

#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QString>

#include <optional>

struct CustomerIsar;

struct Customer {
    QString name;
    QString phone;
    QString id;
    std::optional<QString> address;
    std::optional<DateTime> updated;
    std::optional<DateTime> created;
    std::optional<QString> note;

    // Never fails for a missing key; unreadable date texts give no date.
    static Customer fromJson(const Json& j);
    Json toJson() const;
    static Customer fromIsar(const CustomerIsar& isar);
};
