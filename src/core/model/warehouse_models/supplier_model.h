#pragma once
// A firm or person the warehouse buys ingredients from.

#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QString>

#include <optional>

struct Supplier {
    QString id;
    QString name;
    std::optional<QString> phone;
    std::optional<QString> address;
    std::optional<QString> contactPerson;
    std::optional<QString> note;
    DateTime createdAt;
    DateTime updatedAt;

    // Everything but the name may be left out: a missing id becomes a new
    // random UUID, a missing time the current local time.
    struct Fields {
        std::optional<QString> id = {};
        std::optional<QString> phone = {};
        std::optional<QString> address = {};
        std::optional<QString> contactPerson = {};
        std::optional<QString> note = {};
        std::optional<DateTime> createdAt = {};
        std::optional<DateTime> updatedAt = {};
    };
    explicit Supplier(QString name);
    Supplier(QString name, Fields fields);

    static Supplier fromJson(const Json& j);
    Json toJson() const;

    bool operator==(const Supplier&) const = default;
};
