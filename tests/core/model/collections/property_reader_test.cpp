/*
 * Exercises property reading across the warehouse collections: the schema readers must refuse ids
 * outside their range, and a property query must give one value per matching object.
 */
#include "collection_fixture.h"

#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/product_marking_model.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/model/warehouse_models/ingredient_price_history.h"
#include "core/model/warehouse_models/kitchen_production_isar.h"
#include "core/model/warehouse_models/warehouse_transaction.h"

#include <gtest/gtest.h>

namespace {

TEST(WarehouseCollectionsTest, PropertyReadersRefuseUnknownIds)
{
    TempIsar isar({&IngredientTransaction::schema(), &TransactionIsar::schema(), &WarehouseTransaction::schema(),
                   &IngredientPriceHistory::schema(), &ProductMarkingIsar::schema(),
                   &KitchenProductionIsar::schema()});
    static const quint8 bytes[] = {0x02, 0x00};
    const IsarObjectReader reader(bytes, 2);
    // Ids run from 0 to the count minus one, so the count itself is the first unknown id. With 6
    // properties the loop tries 6 and -1. Adding a property to a model means raising its number
    // here.
    const std::pair<const IsarSchemaBase*, int> counts[] = {
        {&IngredientTransaction::schema(), 6}, {&TransactionIsar::schema(), 9},
        {&WarehouseTransaction::schema(), 11}, {&IngredientPriceHistory::schema(), 6},
        {&ProductMarkingIsar::schema(), 8},    {&KitchenProductionIsar::schema(), 11},
    };
    for (const auto& [schema, count] : counts) {
        EXPECT_EQ(schema->propertyCount(), count) << schema->name().toStdString();
        for (int id : {count, -1}) {
            try {
                schema->readProperty(reader, id, 2, isar->offsetTable());
                // Reached when nothing was thrown; without it a reader that accepts the id would
                // pass unnoticed.
                ADD_FAILURE() << schema->name().toStdString() << " read id " << id;
            } catch (const IsarError& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), "Unknown property with id " + QString::number(id));
            }
        }
    }
}

TEST(WarehouseCollectionsTest, PropertyQueryReadsOneValuePerMatch)
{
    TempIsar isar({&WarehouseTransaction::schema()});
    auto stock = isar->collection<WarehouseTransaction>();
    QList<WarehouseTransaction> list;
    for (double amount : {2.0, -0.5}) {
        WarehouseTransaction w;
        // The three texts share one value; the indexes of this collection are not unique, so two
        // such rows can coexist.
        w.id = w.ingredientId = w.ingredientName = QStringLiteral("x");
        w.amount = amount;
        w.type = WarehouseTransactionType::manualAdjustment;
        w.createdDate = QStringLiteral("2024-05-01T10:00:00.000");
        list.append(w);
    }
    list[1].unitPrice = 900;
    isar->writeTxn([&] { stock.putAll(list); });
    EXPECT_EQ(stock.filter().property("amount").findAll<double>(), (QList<double>{2.0, -0.5}));
    // The optional element type keeps a place for the row without a price, so both result lists
    // line up by position.
    EXPECT_EQ(stock.filter().property("unitPrice").findAll<std::optional<double>>(),
              (QList<std::optional<double>>{std::nullopt, 900.0}));
}

} // namespace
