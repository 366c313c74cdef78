#pragma once
// One purchase of ingredients from a supplier.

#include "core/model/product_models/recipe_item_model.h"
#include "core/utils/date_time.h"

#include <QList>
#include <QString>

#include <optional>

struct Shopping {
    QString id;
    DateTime createdDate;
    DateTime updatedDate;
    double totalPrice = 0;
    QList<RecipeItem> items;
    std::optional<QString> note;
    std::optional<QString> supplierId;
    std::optional<QString> supplierName;
    std::optional<QString> invoiceNumber;

    static Shopping fromMap(const Json& j);
    Json toMap() const;

    // The amount bought of one ingredient over all lines; 0 when none.
    double getTotalAmount(const QString& ingredientId) const;

    // What the lines cost: amount times price over all lines, a line without
    // a price counting 0.
    static double linesTotal(const QList<RecipeItem>& lines);
    // Whether a purchase total is its lines' cost as the editor shows it:
    // rounded to the whole sum, the smallest coin, so it may differ from
    // the exact cost by half a sum at most.
    static bool totalFitsLines(double total, const QList<RecipeItem>& lines);

    bool operator==(const Shopping&) const = default;
};
