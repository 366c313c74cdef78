/*
 * Works out what a recipe needs or can yield, and books kitchen runs. The two calc methods only
 * compute lines and remainders for a caller to show; a Run carrying such lines then goes to
 * produce, which takes the ingredients from stock and adds the product, or to save, which only
 * records it. Both store the run through record, differing in status. In produce, the stock check
 * and the lowering happen under the same ingredient locks, so neither may be moved out of that
 * block.
 */
#include "controllers/kitchen_controller.h"

#include "controllers/stock_notes.h"
#include "core/cloud/local_changes.h"
#include "core/database/isar_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/utils/keyed_async_mutex.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

// Each need is the recipe's amount per unit times the units wanted: 0.2 per unit for 10 units
// needs 2. An ingredient that is no longer stored still gets its line, with 0 at hand.
QCoro::Task<KitchenCalcResult> KitchenController::calcProductToRecipe(Recipe recipe, double amount)
{
    KitchenCalcResult result;
    result.amount = amount;
    for (const RecipeItem& line : recipe.items) {
        const std::optional<Ingredient> stored = co_await _recipes.getIngredient(line.ingredient.id);
        result.lines.append({line.ingredient.id, line.ingredient.name, line.ingredient.measure, line.amount * amount,
                             stored ? stored->quantity : 0});
    }
    result.remainders = KitchenLayout::remainders(result.lines, KitchenMode::productToRecipe);
    co_return result;
}

KitchenCalcResult KitchenController::calcRecipeToProduct(const Recipe& recipe,
                                                         const QHash<QString, double>& atHand) const
{
    // Infinity stands for "no limit found yet", so the first usable line always becomes the
    // bottleneck.
    double producible = std::numeric_limits<double>::infinity();
    std::optional<QString> bottleneck;
    for (const RecipeItem& line : recipe.items) {
        // Skips lines that need nothing, which would otherwise divide by zero; written as a
        // negation so that NaN is skipped too.
        if (!(line.amount > 0))
            continue;
        // The scarcest ingredient sets the yield: 3 at hand at 0.5 each gives 6, 2 at hand at 0.4
        // each gives 5, so 5 can be made and the second is the bottleneck. An ingredient missing
        // from `atHand` counts as 0 and brings the yield to 0. On a tie the earlier line is named.
        const double ratio = atHand.value(line.ingredient.id, 0) / line.amount;
        if (ratio < producible) {
            producible = ratio;
            bottleneck = line.ingredient.name;
        }
    }
    // No line set a limit (an empty recipe, or no positive amounts): the yield is 0 with no
    // bottleneck, not infinity.
    if (std::isinf(producible))
        producible = 0;
    KitchenCalcResult result;
    result.amount = producible;
    result.bottleneck = bottleneck;
    for (const RecipeItem& line : recipe.items) {
        result.lines.append({line.ingredient.id, line.ingredient.name, line.ingredient.measure,
                             line.amount * producible, atHand.value(line.ingredient.id, 0)});
    }
    result.remainders = KitchenLayout::remainders(result.lines, KitchenMode::recipeToProduct);
    return result;
}

// Gives none when the run was made, or a text for the cook when an ingredient is missing or short.
// Those refusals come before the first write, so a refused run changes nothing.
QCoro::Task<std::optional<QString>> KitchenController::produce(Run run)
{
    {
        // All the run's ingredients, locked in one order (no two runs can
        // wait for each other).
        QStringList ids;
        for (const KitchenIngredientLine& line : run.lines)
            ids.append(line.ingredientId);
        // Held to the end of this block, so the stock checked below is still the stock that gets
        // lowered.
        const std::vector<KeyedAsyncMutex::Lock> locks = co_await lockIngredientStocks(ids);

        // An ingredient on several lines must cover their summed need.
        QHash<QString, double> need;
        // Lines of 0.3 and 0.2 of one ingredient need 0.5 together; checked singly, a stock of 0.4
        // would pass both.
        for (const KitchenIngredientLine& line : run.lines)
            need[line.ingredientId] += line.required;
        for (const KitchenIngredientLine& line : run.lines) {
            const std::optional<Ingredient> stored = co_await _recipes.getIngredient(line.ingredientId);
            if (!stored)
                co_return line.ingredientName + QStringLiteral(" topilmadi");
            // The tolerance below grows with the need: 1e-9 up to a need of 1, and 0.000005 for a
            // need of 5000.
            const double required = need.value(line.ingredientId);
            // A need summed from lines may carry a rounding error of its
            // own: stock that equals it is enough.
            if (stored->quantity < required - 1e-9 * std::max(1.0, std::abs(required))) {
                co_return line.ingredientName + QStringLiteral(": omborda ")
                    + QString::number(stored->quantity, 'f', 2) + QStringLiteral(", kerak ")
                    + QString::number(required, 'f', 2);
            }
        }
        // The run is written together: every movement and the run's record in
        // one transaction of the object database, every lowered stock in one
        // write of the ingredient box, then the product's stock.
        const IngredientNotes notes = ingredientNotes();
        QList<Ingredient> changed;
        // Maps an ingredient id to its index in `changed`, so a second line of the same ingredient
        // lowers the copy already lowered instead of a fresh read: 10 less 3 and then 2 is saved
        // as 5, not 8.
        QHash<QString, int> changedAt;
        QList<WarehouseTransactionDatabase::Booking> bookings;
        for (const KitchenIngredientLine& line : run.lines) {
            if (!changedAt.contains(line.ingredientId)) {
                std::optional<Ingredient> stored = co_await _recipes.getIngredient(line.ingredientId);
                if (!stored)
                    continue;
                changedAt.insert(line.ingredientId, int(changed.size()));
                changed.append(*stored);
            }
            // The reference is valid for this turn only: a later append to `changed` may move the
            // elements.
            Ingredient& ingredient = changed[changedAt.value(line.ingredientId)];
            ingredient.quantity -= line.required;
            ingredient.updatedAt = DateTime::now();
            // A line that takes nothing leaves no movement in the books.
            if (line.required != 0) {
                RecipeItem taken;
                // Copied after the lowering, so the booking carries the stock as it stands after
                // this line; the minus sign below marks the amount as taken out.
                taken.ingredient = ingredient;
                taken.amount = -line.required;
                bookings.append(WarehouseTransactionDatabase::bookingOf(taken, notes.updated));
            }
        }
        KitchenProductionIsar stored = record(run, KitchenStatus::produced);
        Isar& isar = IsarDatabase::instance().isar();
        // The bookings are prepared before this point because the transaction body is a plain
        // callback and cannot await the ingredient reads.
        isar.writeTxn([&] {
            for (WarehouseTransactionDatabase::Booking& b : bookings) {
                isar.collection<WarehouseTransaction>().put(b.movement);
                isar.collection<IngredientTransaction>().put(b.logged);
            }
            GetKitchenProductionIsarCollection::kitchenProductionIsars(isar).put(stored);
        });
        // Collected while the ingredients are saved and handed on only afterwards, so no change is
        // passed on before its stock is written.
        QList<ChangeRequest> changes;
        co_await _recipes.saveIngredients(changed, &changes);
        if (!changes.isEmpty())
            co_await LocalChanges::instance().saveChanges(changes);
    }

    // The recipe's id doubles as the product's id; when no product has it, the recipe is taken as
    // semi-finished.
    std::optional<Product> product = co_await _products.getProductById(run.recipe.id);
    if (product) {
        product->amount += run.amount;
        product->updatedDate = DateTime::now().toIso8601();
        co_await _products.update(*product, product->id);
    } else {
        // A semi-finished recipe: its ingredient takes the produced amount.
        for (const Ingredient& listed : co_await _recipes.getIngredients()) {
            if (listed.recipeId != run.recipe.id)
                continue;
            // Taken after the block above has released the run's locks, so the run cannot wait for
            // itself if this ingredient was also one of its lines.
            auto lock = co_await ingredientStockLocks().lock(listed.id);
            // Read again under the lock: the listed copy may be older than another stock change,
            // and adding to it would undo that change.
            std::optional<Ingredient> semi = co_await _recipes.getIngredient(listed.id);
            if (!semi)
                break;
            semi->quantity += run.amount;
            semi->updatedAt = DateTime::now();
            const IngredientNotes notes = ingredientNotes();
            co_await _recipes.saveIngredient(*semi, std::nullopt, StockBooking::Book, notes); // books the rise, once
            // Only the first ingredient linked to the recipe takes the amount, so one run is not
            // added twice.
            break;
        }
    }
    co_return std::nullopt;
}

// Stores the run as a record only: no stock is checked, locked or lowered and no movement is
// booked.
QCoro::Task<KitchenProductionIsar> KitchenController::save(Run run)
{
    KitchenProductionIsar stored = record(run, KitchenStatus::saved);
    Isar& isar = IsarDatabase::instance().isar();
    isar.writeTxn([&] { GetKitchenProductionIsarCollection::kitchenProductionIsars(isar).put(stored); });
    co_return stored;
}

// Copies the lines and remainders as the run carries them, without computing them again, so the
// record shows the figures the caller passed in. Names are stored beside the ids, and the date is
// the moment of the call.
KitchenProductionIsar KitchenController::record(const Run& run, const QString& status)
{
    KitchenProductionIsar r;
    r.productId = run.recipe.id;
    r.productName = run.recipe.product.name;
    r.producedAmount = run.amount;
    r.mode = run.mode;
    r.status = status;
    r.usedIngredientsJson = KitchenLayout::usedIngredientsJson(run.lines);
    r.remaindersJson = KitchenLayout::remaindersJson(run.remainders);
    r.employeeId = run.employeeId;
    r.employeeName = run.employeeName;
    r.createdDate = DateTime::now().toIso8601();
    return r;
}
