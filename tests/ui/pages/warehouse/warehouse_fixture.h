/*
 * Keeps warehouse tests apart by dropping the lists cached in the global container before and
 * after each one. Tests build ingredients in memory and write them straight to the database, after
 * which the cached lists are invalidated so that pages read the new rows. Results are read back
 * from the stores, waiting for each task to finish, or taken from a table's model as text.
 */
#pragma once
// The warehouse screens on real stores: the catalogue fixture with the
// warehouse cells read afresh, pictures copied into this test's folder, and
// helpers to store ingredients, read movements back and drive a table.

#include "ui/pages/catalogue_fixture.h"

#include "core/database/isar_database.h"
#include "core/database/recipe_database.h"
#include "core/database/shopping_database.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "core/services/image_service.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QTableView>

#include <qcoro/qcorotimer.h>

class WarehouseTest : public CatalogueTest {
protected:
    // The search text lives in the global container, which outlives a single test, so it is
    // emptied here as well as in TearDown.
    void SetUp() override
    {
        CatalogueTest::SetUp();
        ImageService::setImagesFolder(dir.filePath("images"));
        resetWarehouseCells();
        globalContainer().setState(warehouseSearchController, QString());
    }
    void TearDown() override
    {
        // Removes the delay that slowIngredientReads may have set; being static, it would slow
        // later tests too.
        RecipeDatabase::setIngredientReadHook({});
        CatalogueTest::TearDown();
        resetWarehouseCells();
        globalContainer().setState(warehouseSearchController, QString());
    }
    // Every ingredient read waits a little: what awaits it is still running
    // when the test acts.
    static void slowIngredientReads()
    {
        // Awaiting the timer suspends the read without blocking the thread, so the event loop and
        // the test go on meanwhile.
        RecipeDatabase::setIngredientReadHook([]() -> QCoro::Task<> { co_await QCoro::sleepFor(std::chrono::milliseconds(30)); });
    }
    static void resetWarehouseCells()
    {
        ProviderContainer& c = globalContainer();
        c.invalidate(ingredientsProvider);
        c.invalidate(semiFinishedProvider);
        c.invalidate(recipesProvider);
        c.invalidate(productRecipeProvider);
        c.invalidate(shoppingProvider);
        c.invalidate(suppliersProvider);
        c.invalidate(inventoryCountsProvider);
        c.invalidate(ingredientCategoriesProvider);
        c.invalidate(remoteIngredientsProvider);
        c.invalidate(remoteShoppingProvider);
        c.invalidate(remoteSuppliersProvider);
    }

    static Ingredient ingredient(const QString& id, const QString& name, double quantity,
                                 std::optional<double> unitPrice = std::nullopt, const QString& measure = "kg")
    {
        Ingredient g;
        g.id = id;
        g.name = name;
        g.quantity = quantity;
        g.unitPrice = unitPrice;
        g.measure = measure;
        g.createdAt = DateTime::local(2026, 12, 1, 9);
        g.updatedAt = g.createdAt;
        return g;
    }
    // Saving past the providers leaves their lists stale, so both are invalidated afterwards.
    // BookedByCaller keeps the save from booking a movement: flour stored with 10 starts with an
    // empty history.
    void storeIngredients(const QList<Ingredient>& list)
    {
        for (const Ingredient& g : list)
            test::awaitTask(RecipeDatabase().saveIngredient(g, std::nullopt, StockBooking::BookedByCaller));
        globalContainer().invalidate(ingredientsProvider);
        globalContainer().invalidate(semiFinishedProvider);
    }
    std::optional<Ingredient> storedIngredient(const QString& id)
    {
        return test::awaitTask(RecipeDatabase().getIngredient(id));
    }
    QList<Ingredient> storedIngredients() { return test::awaitTask(RecipeDatabase().getIngredients()); }
    QList<Shopping> storedPurchases() { return test::awaitTask(ShoppingDatabase().get()); }
    // "type amount" of an ingredient's movements, oldest first.
    QStringList movements(const QString& ingredientId)
    {
        // All movements are loaded and filtered here without sorting, so their order is the one
        // findAll returns. A sale of 0.25 reads "order_deduction -0.25".
        QStringList out;
        for (const WarehouseTransaction& t :
             IsarDatabase::instance().isar().collection<WarehouseTransaction>().filter().findAll()) {
            if (t.ingredientId.get() == ingredientId)
                out << t.type.get() + QLatin1Char(' ') + DoubleFormatter::shortestText(t.amount.get());
        }
        return out;
    }

    // Taps a table's row, or one of its row's actions.
    static void tapRow(WarehouseTable* table, int row)
    {
        test::click(table->view()->viewport(), table->rowCentre(row));
    }
    static void tapAction(WarehouseTable* table, int row, int action = 0)
    {
        test::click(table->view()->viewport(), table->actionCentre(row, action));
    }
    // The texts of a table's rows, cells joined by " | ".
    static QStringList rowsOf(const WarehouseTableModelBase* model)
    {
        // Cells without text still count: an empty first cell makes the row start with " | ", and
        // expected strings must include it.
        QStringList rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c)
                cells << model->text(r, c);
            rows << cells.join(QStringLiteral(" | "));
        }
        return rows;
    }
};
