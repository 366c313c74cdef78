#pragma once
// One order line, and the open-order request form of the local server.

#include "core/model/product_models/product_model.h"
#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <optional>

struct OrderItemIsar;

struct OrderItem {
    // The whole product as it was when ordered.
    Product product;
    double amount = 0;
    QString placeId;
    std::optional<QString> markingCode;
    std::optional<QString> comment;

    static OrderItem fromJson(const Json& j);
    // "placeId", "product", "amount", then "markingCode" and "comment" only
    // when set.
    Json toJson() const;
    static OrderItem fromIsar(const OrderItemIsar& isar);

    struct Changes {
        std::optional<double> amount = std::nullopt;
        std::optional<Product> product = std::nullopt;
        std::optional<QString> comment = std::nullopt;
        bool clearComment = false;
    };
    // `placeId` and `markingCode` are always kept.
    OrderItem copyWith(Changes changes) const;
};

// One requested line of an open-order request.
struct OrderItemModel {
    double amount = 0;
    QString productId;

    static OrderItemModel fromJson(const Json& j);
    Json toJson() const;
};

// The body of an open-order request: a place, optionally its father place,
// the requested lines, and optionally a customer, a note and a time.
struct OrderModel {
    std::optional<QString> note;
    std::optional<QString> id;
    QString placeId;
    std::optional<QString> placeFatherId;
    std::optional<QString> customerName;
    std::optional<QString> customerPhone;
    std::optional<QString> scheduledDate;
    QList<OrderItemModel> items;

    static OrderModel fromJson(const Json& j);
    Json toJson() const;
};
