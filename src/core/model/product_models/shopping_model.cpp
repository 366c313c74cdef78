/*
 * Converts a purchase to and from JSON and does the sums over its lines. fromMap takes totalPrice
 * as it is stored and does not compare it with the lines; a caller that needs this check calls
 * totalFitsLines, which relies on linesTotal.
 */
#include "core/model/product_models/shopping_model.h"

#include "core/model/json_dates.h"

#include <cmath>

Shopping Shopping::fromMap(const Json& j)
{
    Shopping s;
    s.id = json::requireString(j, "id");
    s.createdDate = jsonDates::require(j, "createdDate");
    s.updatedDate = jsonDates::require(j, "updatedDate");
    s.totalPrice = json::requireNumber(j, "totalPrice");
    s.items = json::listOf<RecipeItem>(json::requireArray(j, "items"), [](const Json& e) {
        return RecipeItem::fromMap(e);
    });
    s.note = json::optionalString(j, "note");
    s.supplierId = json::optionalString(j, "supplierId");
    s.supplierName = json::optionalString(j, "supplierName");
    s.invoiceNumber = json::optionalString(j, "invoiceNumber");
    return s;
}

Json Shopping::toMap() const
{
    Json j = Json::object();
    j["id"] = id;
    j["createdDate"] = createdDate.toIso8601();
    j["updatedDate"] = updatedDate.toIso8601();
    j["totalPrice"] = totalPrice;
    Json list = Json::array();
    for (const auto& item : items)
        list.push_back(item.toJson());
    j["items"] = std::move(list);
    j["note"] = json::orNull(note);
    j["supplierId"] = json::orNull(supplierId);
    j["supplierName"] = json::orNull(supplierName);
    j["invoiceNumber"] = json::orNull(invoiceNumber);
    return j;
}

double Shopping::getTotalAmount(const QString& ingredientId) const
{
    double total = 0;
    for (const auto& item : items) {
        // The same ingredient may stand on several lines, so the loop runs to the end: lines of 2
        // and 3 give 5.
        if (item.ingredient.id == ingredientId)
            total += item.amount;
    }
    return total;
}

double Shopping::linesTotal(const QList<RecipeItem>& lines)
{
    double total = 0;
    for (const RecipeItem& line : lines)
        total += line.amount * line.price.value_or(0);
    return total;
}

bool Shopping::totalFitsLines(double total, const QList<RecipeItem>& lines)
{
    const double sum = linesTotal(lines);
    // The second term is slack for rounding errors in the double arithmetic, which grow with the
    // sum. One line of 2.5 at 1001 costs 2502.5: a total of 2503 is off by 0.5 and fits, 2504 is
    // off by 1.5 and does not. A not-a-number total never fits.
    return std::fabs(total - sum) <= 0.5 + 1e-9 * std::fabs(sum);
}
