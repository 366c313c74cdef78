/*
 * Replaces a purchase's price rows as a whole and reads them back per ingredient. Both record
 * methods share one body; `recordShopping` only wraps it in a write transaction.
 */
#include "core/database/price_history_database.h"

#include "core/database/isar_database.h"
#include "core/model/product_models/shopping_model.h"
#include "core/model/warehouse_models/ingredient_price_history_query.h"

Isar& PriceHistoryDatabase::isar() const
{
    return _isar ? *_isar : IsarDatabase::instance().isar();
}

QList<IngredientPriceHistory> PriceHistoryDatabase::getByIngredient(const QString& ingredientId)
{
    IngredientPriceHistoryQuery query(GetIngredientPriceHistoryCollection::ingredientPriceHistorys(isar()));
    // Lines of one purchase share the same createdDate, so isarId settles their order, highest
    // first.
    query.ingredientIdEqualTo(ingredientId).sortByCreatedDateDesc().builder().thenByDesc(QStringLiteral("isarId"));
    return query.findAll();
}

void PriceHistoryDatabase::recordShopping(const Shopping& shopping)
{
    isar().writeTxn([&] { recordShoppingInTransaction(shopping); });
}

void PriceHistoryDatabase::recordShoppingInTransaction(const Shopping& shopping)
{
    Isar& db = isar();
    auto rows = GetIngredientPriceHistoryCollection::ingredientPriceHistorys(db);
    const QString date = shopping.createdDate.toLocal().toIso8601();
    QList<IngredientPriceHistory> fresh;
    for (const RecipeItem& line : shopping.items) {
        IngredientPriceHistory row;
        row.ingredientId = line.ingredient.id;
        // Only an absent price falls back: a paid 0 stays 0, while no price with a unitPrice of 12
        // gives 12.
        row.price = line.price.value_or(line.ingredient.unitPrice.value_or(0));
        row.amount = line.amount;
        row.createdDate = date;
        row.supplierId = shopping.supplierId;
        row.shoppingId = shopping.id;
        fresh.append(row);
    }
    // Looked up before the new rows are put: those carry the same shoppingId and would be removed
    // too.
    const QList<qint64> old =
        rows.filter().stringEqualTo(QStringLiteral("shoppingId"), shopping.id).property(QStringLiteral("isarId")).findAll<qint64>();
    rows.removeAll(old);
    // A purchase saved again without lines ends up with no rows.
    if (!fresh.isEmpty())
        rows.putAll(fresh);
}
