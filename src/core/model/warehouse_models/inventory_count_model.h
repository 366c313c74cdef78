#pragma once
// One stock-taking of the warehouse: per ingredient the quantity the system
// expected and the quantity counted.

#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <optional>

struct InventoryCountItem {
    QString ingredientId;
    QString ingredientName;
    std::optional<QString> measure;
    // Stock according to the system when the count started.
    double systemQuantity = 0;
    // The quantity counted; 0 until entered.
    double actualQuantity = 0;
    std::optional<double> unitPrice;
    std::optional<QString> note;

    // (actual - system) x unit price: negative for a shortage, 0 without a price.
    double monetaryDifference() const;

    static InventoryCountItem fromJson(const Json& j);
    Json toJson() const;

    bool operator==(const InventoryCountItem&) const = default;
};

struct InventoryCount {
    inline static const QString statusDraft = QStringLiteral("draft");
    inline static const QString statusInProgress = QStringLiteral("in_progress");
    inline static const QString statusCompleted = QStringLiteral("completed");

    QString id;
    DateTime createdDate;
    // Absent while the count is open.
    std::optional<DateTime> completedDate;
    QString status;
    std::optional<QString> note;
    std::optional<QString> employeeName;
    QList<InventoryCountItem> items;

    // A missing id becomes a new random UUID, a missing creation time the
    // current local time.
    struct Fields {
        std::optional<QString> id = {};
        std::optional<DateTime> createdDate = {};
        std::optional<DateTime> completedDate = {};
        std::optional<QString> note = {};
    };
    InventoryCount(std::optional<QString> employeeName, QList<InventoryCountItem> items,
                   QString status);
    InventoryCount(std::optional<QString> employeeName, QList<InventoryCountItem> items,
                   QString status, Fields fields);

    static InventoryCount fromJson(const Json& j);
    Json toJson() const;

    bool operator==(const InventoryCount&) const = default;
};
