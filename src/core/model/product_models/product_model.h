#pragma once
// One item of the catalogue. An order line keeps a whole copy of the product
// as it was when ordered.

#include "core/model/category_model/category_model.h"
#include "core/utils/json.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

struct ProductIsar;

struct Product {
    QString name;
    // Spelt so in the field, the JSON form and the stored snapshot.
    std::optional<QString> cratedDate;
    std::optional<QString> updatedDate;
    std::optional<QString> description;
    std::optional<QStringList> images;
    std::optional<QString> oldImage;
    std::optional<QString> measure;
    std::optional<QString> color;
    std::optional<QString> size;
    double price = 0;
    double amount = 1;
    double percent = 0;
    QString id;
    std::optional<QString> productId;
    std::optional<QString> mxik;
    std::optional<QString> package;
    std::optional<QString> barcode;
    std::optional<Category> category;
    bool unlimited = false;
    bool requiresMarking = false;
    bool isDispenseSale = false;
    qint64 index = 9999;
    std::optional<QList<double>> presetAmounts;
    bool useRecipeCost = false;

    // Whether a line of `wanted` may be sold from this product's stock, as
    // the order screen allows it: an unlimited product always, a counted one
    // while the stock holds it.
    bool stockCovers(double wanted) const { return unlimited || !(wanted > amount); }

    static Product fromJson(const Json& j);
    // 24 keys. An absent creation or change date is written as now and an
    // empty or "null" id as a new time-based id; the product itself keeps
    // its absent dates and its id.
    Json toJson() const;
    Product copyWith(const QString& newName) const;
    static Product fromIsar(const ProductIsar& isar);
};

// How many of `products` each category id holds (one pass, for the
// category chips of a list).
QHash<QString, int> productCountsByCategory(const QList<Product>& products);

