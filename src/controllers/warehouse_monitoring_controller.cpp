/*
 * Works out what the sold lines use up, lowers the stock of those ingredients and books the
 * movements. Lines are first planned from recipes without locks; then the needed ingredients are
 * locked and read once, the plans are applied to that copy in memory, and the result is written at
 * the end. SaleStock carries the copy and the pending movements, log entries and outbox changes
 * between these steps. With a booking, the resulting quantities are recorded in the same
 * transaction as the movements, so an interrupted run is finished by rewriting them instead of
 * deducting again.
 */
#include "controllers/warehouse_monitoring_controller.h"

#include "core/cloud/local_changes.h"
#include "core/database/isar_converters.h"
#include "core/database/isar_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/product_models/product_model.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "core/services/warehouse/recipe_resolution_service.h"
#include "core/utils/json.h"
#include "core/utils/keyed_async_mutex.h"

#include <QDebug>
#include <QHash>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <vector>

// What one order line will take, decided before locking because the ids to lock come from it. The
// kind tells which of the later fields are filled; Nothing means that neither a recipe nor an
// ingredient of the product's name was found.
struct WarehouseMonitoringController::LinePlan {
    enum class Kind { Nothing, Recipe, Recipeless, Flat };
    Kind kind = Kind::Nothing;
    Product sold;
    double quantity = 0;
    RecipeResolutionResult result; // Recipe
    QString ingredientId;          // Recipeless: the ingredient of the product's name
    QList<RecipeItem> lines;       // Flat: the recipe's own lines

    // The ids whose stock this plan may change. Ids found only in the waste entries are left out,
    // since waste books a movement without touching a quantity. Duplicates are possible, as when a
    // flat recipe lists an ingredient twice; the caller removes them.
    QStringList ingredientIds() const
    {
        QStringList ids;
        switch (kind) {
        case Kind::Recipe:
            ids << result.deductions.keys() << result.byproductAmounts.keys();
            break;
        case Kind::Recipeless:
            ids << ingredientId;
            break;
        case Kind::Flat:
            for (const RecipeItem& line : lines)
                ids << line.ingredient.id;
            break;
        case Kind::Nothing:
            break;
        }
        return ids;
    }
};

// The working copy of one sale. Lines that take from the same ingredient see what the earlier ones
// left: a stock of 10 with lines taking 4 and 3 ends at 3. Nothing in it reaches the database
// until one of the write methods runs.
struct WarehouseMonitoringController::SaleStock {
    // Read once under their locks; none for an ingredient not stored.
    QHash<QString, std::optional<Ingredient>> ingredients;
    QStringList changed;  // in the order first changed
    QStringList mirrored; // base ingredients lowered by a sale: their products follow
    QList<WarehouseTransaction> movements;
    QList<IngredientTransaction> logged;
    QList<ChangeRequest> changes;
    // The recipes that mirror each of `mirrored`, when looked up already
    // (the stock's entries were planned) during this sale.
    QHash<QString, QStringList> mirrorRecipes;

    // Null both for an id that was never loaded and for one loaded but not stored. The pointer
    // leads into the hash, so it must not be kept across an insert, which may move the entries.
    Ingredient* find(const QString& id)
    {
        auto it = ingredients.find(id);
        return it != ingredients.end() && it->has_value() ? &**it : nullptr;
    }
    // To be called with each quantity change, because only the ids noted here are written. An
    // ingredient touched by several lines is noted once and so saved once, with its final
    // quantity.
    void touch(Ingredient& ingredient)
    {
        ingredient.updatedAt = DateTime::now();
        if (!changed.contains(ingredient.id))
            changed.append(ingredient.id);
    }
    void mirror(const Ingredient& ingredient)
    {
        if (!ingredient.recipeId && !mirrored.contains(ingredient.id))
            mirrored.append(ingredient.id);
    }
    // Takes the amount as used up, so a deduction of 2 is logged as 2 while its movement says -2.
    // A return flips both signs.
    void log(const QString& ingredientId, double amount, const Product& sold)
    {
        const QString now = DateTime::now().toIso8601();
        IngredientTransaction entry;
        entry.id = ingredientId;
        entry.amount = amount;
        entry.product = ProductToIsar::toIsar(sold);
        entry.fromShopping = false;
        entry.createdDate = now;
        entry.updatedDate = now;
        logged.append(entry);
    }
};

namespace {

// The amount is signed as the stock moves: negative going out, positive coming in. The reference
// is the sold product, not the order it was sold in.
WarehouseTransaction saleMovement(const QString& ingredientId, const QString& ingredientName, double amount,
                                  const QString& type, const Product& sold, std::optional<double> unitPrice)
{
    WarehouseTransaction movement;
    movement.id = ingredientId;
    movement.ingredientId = ingredientId;
    movement.ingredientName = ingredientName;
    movement.amount = amount;
    movement.type = type;
    movement.createdDate = DateTime::now().toIso8601();
    movement.referenceId = sold.id;
    movement.referenceName = sold.name;
    movement.unitPrice = unitPrice;
    return movement;
}

// Every amount a line's plan moves is a finite number (a large sold amount
// times a recipe's amount may not be).
bool finiteAmounts(const WarehouseMonitoringController::LinePlan& plan)
{
    using Kind = WarehouseMonitoringController::LinePlan::Kind;
    // All three groups are checked before any of them is applied, so a line is taken whole or
    // dropped whole.
    if (plan.kind == Kind::Recipe) {
        for (const QString& id : plan.result.deductions.keys())
            if (!std::isfinite(plan.result.deductions.at(id).amount))
                return false;
        for (const QString& id : plan.result.byproductAmounts.keys())
            if (!std::isfinite(plan.result.byproductAmounts.at(id)))
                return false;
        for (const QString& id : plan.result.wasteEntries.keys())
            if (!std::isfinite(plan.result.wasteEntries.at(id).amount))
                return false;
    }
    if (plan.kind == Kind::Flat) {
        // Finite factors can still overflow: 1e308 times 10 is infinity. Gross and net are both
        // tested because flatDeduction subtracts one from the other to get the loss.
        for (const RecipeItem& line : plan.lines)
            if (!std::isfinite(line.bruttoAmount.value_or(line.amount) * plan.quantity)
                || !std::isfinite(line.amount * plan.quantity))
                return false;
    }
    // A recipeless line moves just the sold quantity, which planLine has already tested.
    return true;
}

QString saleErrorText(const std::exception& e)
{
    return QString::fromUtf8(e.what());
}

// The plan of a sale's ingredient step: {"stock": {"<ingredient id>": new
// quantity, ...}, "mirrored": ["<ingredient id>", ...]}.
struct PlannedIngredientStock {
    QList<std::pair<QString, double>> stock;
    QStringList mirrored;
};

// Keeps the resulting quantities, not the differences, so that writing the plan twice gives the
// same stock: 10 less 3 is kept as 7.
QString plannedStockText(const PlannedIngredientStock& plan)
{
    Json stock = Json::object();
    for (const auto& [id, quantity] : plan.stock)
        stock[json::toUtf8(id)] = quantity;
    Json mirrored = Json::array();
    for (const QString& id : plan.mirrored)
        mirrored.push_back(json::toUtf8(id));
    return json::dumpString(Json{{"stock", stock}, {"mirrored", mirrored}});
}

// Reads back what plannedStockText wrote. Entries of the wrong type are skipped, and JSON whose
// top level is not an object gives an empty plan.
PlannedIngredientStock plannedStockOf(const QString& text)
{
    PlannedIngredientStock plan;
    const Json j = json::parse(text);
    if (!j.is_object())
        return plan;
    if (const Json* stock = json::find(j, "stock"); stock && stock->is_object()) {
        for (auto it = stock->begin(); it != stock->end(); ++it) {
            if (it.value().is_number())
                plan.stock.append({json::fromUtf8(it.key()), it.value().get<double>()});
        }
    }
    if (const Json* mirrored = json::find(j, "mirrored"); mirrored && mirrored->is_array()) {
        for (const Json& id : *mirrored) {
            if (id.is_string())
                plan.mirrored.append(json::fromUtf8(id.get<std::string>()));
        }
    }
    return plan;
}

} // namespace

QCoro::Task<> WarehouseMonitoringController::updateFromShopping(RecipeItem line, QString note)
{
    WarehouseTransactionDatabase().bookMovement(line, note);
    co_return;
}

QCoro::Task<> WarehouseMonitoringController::returnIngredientDetails(QList<OrderItem> items)
{
    // A return is a sale of negative amounts. With -2 sold and 3 taken per unit, the deduction is
    // -6, and subtracting it raises the stock by 6.
    for (OrderItem& item : items)
        item.amount = -item.amount;
    co_await updateIngredientDetails(std::move(items));
}

QCoro::Task<> WarehouseMonitoringController::updateIngredientDetails(QList<OrderItem> items)
{
    // Without a booking, a failure to plan a line, read the ingredients or write the result is
    // printed and does not reach the caller.
    co_await deductLines(std::move(items), nullptr);
}

QCoro::Task<> WarehouseMonitoringController::bookSaleIngredients(OrderDatabase::IngredientBooking booking)
{
    // A recorded plan means that an earlier run has already booked the movements. Deducting again
    // would take the stock twice, so only the recorded quantities are written.
    if (booking.recorded) {
        co_await rewritePlannedStock(booking);
        co_return;
    }
    // The items are copied because the booking is still needed whole. It lives in this coroutine's
    // frame until the awaited call ends, so its address stays valid there.
    QList<OrderItem> items = booking.items;
    co_await deductLines(std::move(items), &booking);
}

QCoro::Task<> WarehouseMonitoringController::deductLines(QList<OrderItem> items,
                                                         OrderDatabase::IngredientBooking* booking)
{
    // What each line takes (recipes only are read).
    QList<LinePlan> plans;
    for (const OrderItem& item : items) {
        // Each line is planned on its own: one that throws is printed and left out, and the others
        // are still deducted.
        try {
            plans.append(co_await planLine(item));
        } catch (const std::exception& e) {
            qInfo().noquote() << QStringLiteral("WarehouseMonitoringController: Error deducting item ")
                                     + item.product.name + QStringLiteral(": ") + saleErrorText(e);
        }
    }
    QStringList ids;
    for (const LinePlan& plan : plans)
        ids << plan.ingredientIds();
    // Lines of one sale can share ingredients; without this a shared one would be read again for
    // each line.
    ids.removeDuplicates();
    // A line may touch no stored ingredient and still lose some: a
    // semi-finished ingredient without a recipe books its waste alone.
    const bool wastes = std::any_of(plans.cbegin(), plans.cend(), [](const LinePlan& plan) {
        return plan.kind == LinePlan::Kind::Recipe && !plan.result.wasteEntries.isEmpty();
    });
    if (ids.isEmpty() && !wastes)
        co_return;

    // Every ingredient of the sale under its lock, read once.
    std::vector<KeyedAsyncMutex::Lock> locks = co_await lockIngredientStocks(ids);
    // Filled only once the locks are held, so that no other holder of them can change a quantity
    // between this read and the write at the end.
    SaleStock sale;
    try {
        RecipeDatabase recipes;
        for (const QString& id : ids)
            sale.ingredients.insert(id, co_await recipes.getIngredient(id));
    } catch (const std::exception& e) {
        qInfo().noquote() << QStringLiteral("WarehouseMonitoringController: Error reading ingredients: ")
                                 + saleErrorText(e);
        co_return;
    }

    for (const LinePlan& plan : plans) {
        switch (plan.kind) {
        case LinePlan::Kind::Recipe:
            // Deductions come before byproducts because the floor at 0 makes the order matter:
            // from a stock of 2, taking 5 and then adding 1 gives 1, while adding first would give
            // 0.
            for (const QString& id : plan.result.deductions.keys())
                applyDeduction(plan.result.deductions.at(id), plan.sold, sale);
            for (const QString& id : plan.result.byproductAmounts.keys())
                applyByproductAddition(id, plan.result.byproductAmounts.at(id), plan.sold, sale);
            for (const QString& id : plan.result.wasteEntries.keys())
                recordAutoWaste(plan.result.wasteEntries.at(id), plan.sold, sale);
            break;
        case LinePlan::Kind::Recipeless:
            deductRecipelessProduct(plan.ingredientId, plan.sold, plan.quantity, sale);
            break;
        case LinePlan::Kind::Flat:
            flatDeduction(plan.lines, plan.sold, plan.quantity, sale);
            break;
        case LinePlan::Kind::Nothing:
            break;
        }
    }

    // A booked sale lets a write error out to its caller, unlike the branch below. After the write
    // the locks pass to `keep`, so its receiver decides when others may touch these ingredients;
    // without it they are released on return.
    if (booking) {
        co_await writeBookedSale(sale, *booking);
        if (booking->keep)
            booking->keep(std::move(locks));
        co_return;
    }
    try {
        co_await writeSale(sale);
    } catch (const std::exception& e) {
        qInfo().noquote() << QStringLiteral("WarehouseMonitoringController: Error writing the deduction: ")
                                 + saleErrorText(e);
    }
}

// A product's recipe comes first, resolved by the service; if that meets a cycle, the recipe's own
// lines are used; with no recipe, the ingredient named like the product. A throw makes deductLines
// skip the line. The item is held by reference, so the caller must keep it alive until the task
// ends.
QCoro::Task<WarehouseMonitoringController::LinePlan> WarehouseMonitoringController::planLine(const OrderItem& item)
{
    LinePlan plan;
    plan.sold = item.product;
    plan.quantity = item.amount;
    // Not a number (or none that fits a double) takes nothing: it would set
    // stock to 0 and book a movement no report can add up.
    if (!std::isfinite(plan.quantity))
        throw std::invalid_argument("the sold amount is not a finite number");
    RecipeDatabase recipes;
    const std::optional<Recipe> recipe = co_await recipes.productRecipe(plan.sold.id);
    if (!recipe) {
        // A product without a recipe takes from the ingredient of its name.
        for (const Ingredient& candidate : co_await recipes.getIngredients()) {
            // The names must be equal to the letter, case included. When several ingredients share
            // the name, the first in the list is taken.
            if (candidate.name == plan.sold.name) {
                plan.kind = LinePlan::Kind::Recipeless;
                plan.ingredientId = candidate.id;
                break;
            }
        }
        co_return plan;
    }
    try {
        plan.result = co_await RecipeResolutionService().resolveRecipe(plan.sold.id, plan.quantity);
        plan.kind = LinePlan::Kind::Recipe;
    } catch (const CircularDependencyException& e) {
        // A recipe that leads back to itself has no finite expansion, so the line falls back to
        // the direct items of the recipe, without opening them further.
        qInfo().noquote() << QStringLiteral("WarehouseMonitoringController: ") + e.toString();
        plan.kind = LinePlan::Kind::Flat;
        plan.lines = recipe->items;
    }
    if (!finiteAmounts(plan))
        throw std::invalid_argument("an amount the sale takes is not a finite number");
    co_return plan;
}

void WarehouseMonitoringController::applyDeduction(const IngredientDeduction& deduction, const Product& sold,
                                                   SaleStock& sale)
{
    Ingredient* ingredient = sale.find(deduction.ingredientId);
    if (!ingredient)
        return;
    // Stock stops at 0, while the movement and the log keep the whole amount the sale used: taking
    // 5 from a stock of 3 leaves 0 and books -5.
    ingredient->quantity = std::max(0.0, ingredient->quantity - deduction.amount);
    sale.touch(*ingredient);
    sale.movements.append(saleMovement(ingredient->id, ingredient->name, -deduction.amount,
                                       WarehouseTransactionType::orderDeduction, sold, ingredient->unitPrice));
    sale.log(ingredient->id, deduction.amount, sold);
    sale.changes.append(ChangeRequest{Entity::INGREDIENT_TRANSACTION,
                                      IngredientTransactionEvent::INGREDIENT_TRANSACTION_CREATED, ingredient->id});
    sale.mirror(*ingredient);
}

void WarehouseMonitoringController::applyByproductAddition(const QString& ingredientId, double amount,
                                                           const Product& sold, SaleStock& sale)
{
    Ingredient* ingredient = sale.find(ingredientId);
    if (!ingredient)
        return;
    // Byproduct income is booked as a movement only: it makes no log entry and does not queue the
    // ingredient's mirrored products for an update.
    ingredient->quantity += amount;
    sale.touch(*ingredient);
    sale.movements.append(saleMovement(ingredient->id, ingredient->name, amount,
                                       WarehouseTransactionType::byproductIncome, sold, ingredient->unitPrice));
}

// Changes no quantity. Name and price come from the entry itself, so this also works for an
// ingredient that is neither stored nor locked.
void WarehouseMonitoringController::recordAutoWaste(const WasteEntry& entry, const Product& sold, SaleStock& sale)
{
    sale.movements.append(saleMovement(entry.ingredientId, entry.ingredientName, -entry.amount,
                                       WarehouseTransactionType::wasteAuto, sold, entry.unitPrice));
}

void WarehouseMonitoringController::deductRecipelessProduct(const QString& ingredientId, const Product& sold,
                                                            double quantity, SaleStock& sale)
{
    Ingredient* ingredient = sale.find(ingredientId);
    if (!ingredient)
        return;
    // One unit sold takes one unit of the ingredient: selling 3 from a stock of 10 leaves 7.
    ingredient->quantity = std::max(0.0, ingredient->quantity - quantity);
    sale.touch(*ingredient);
    sale.movements.append(saleMovement(ingredient->id, ingredient->name, -quantity,
                                       WarehouseTransactionType::orderDeduction, sold, ingredient->unitPrice));
    sale.log(ingredient->id, quantity, sold);
    sale.mirror(*ingredient);
}

void WarehouseMonitoringController::flatDeduction(const QList<RecipeItem>& lines, const Product& sold,
                                                  double quantity, SaleStock& sale)
{
    for (const RecipeItem& line : lines) {
        Ingredient* ingredient = sale.find(line.ingredient.id);
        if (!ingredient)
            continue;
        // Without a gross amount the net amount stands in for it, which makes the loss below 0.
        const double gross = line.bruttoAmount.value_or(line.amount);
        const double taken = gross * quantity;
        ingredient->quantity = std::max(0.0, ingredient->quantity - taken);
        sale.touch(*ingredient);
        // The stock change is booked like every other sale: one deduction
        // movement of the gross amount, the loss beside it as automatic waste.
        sale.movements.append(saleMovement(ingredient->id, ingredient->name, -taken,
                                           WarehouseTransactionType::orderDeduction, sold, ingredient->unitPrice));
        // With gross 1.5, net 1.25 and 4 sold, 6 is taken and 1 of it is loss. That 1 is already
        // part of the 6, so the stock is not lowered again. Returning the same line makes the loss
        // -1, and no waste is booked.
        const double loss = taken - line.amount * quantity;
        if (loss > 0) {
            sale.movements.append(saleMovement(line.ingredient.id, line.ingredient.name, -loss,
                                               WarehouseTransactionType::wasteAuto, sold, line.ingredient.unitPrice));
        }
        sale.log(line.ingredient.id, taken, sold);
    }
}

// Movements and log entries go first, in one transaction, then the stock, then the mirrored
// products. The outbox list is handed to both later writes, so it is saved last, when it is
// complete.
QCoro::Task<> WarehouseMonitoringController::writeSale(SaleStock& sale)
{
    if (!sale.movements.isEmpty() || !sale.logged.isEmpty()) {
        Isar& isar = IsarDatabase::instance().isar();
        isar.writeTxn([&] {
            isar.collection<WarehouseTransaction>().putAll(sale.movements);
            isar.collection<IngredientTransaction>().putAll(sale.logged);
        });
    }
    QList<Ingredient> changed;
    // touch() notes only ingredients that were found, so find() cannot be null for these ids.
    for (const QString& id : sale.changed)
        changed.append(*sale.find(id));
    co_await RecipeDatabase().saveIngredients(changed, &sale.changes);
    co_await syncIngredientToProducts(sale);
    if (!sale.changes.isEmpty())
        co_await LocalChanges::instance().saveChanges(sale.changes);
}

// The callbacks follow a fixed order: `record` inside the first transaction, then `done` once the
// stock is written, or `forget` inside the undoing transaction when that write fails. The error is
// then passed on, so deductLines never reaches `keep` and the locks are released as it unwinds.
QCoro::Task<> WarehouseMonitoringController::writeBookedSale(SaleStock& sale,
                                                             OrderDatabase::IngredientBooking& booking)
{
    // A sale that books waste alone still goes on, since its movement list is not empty.
    if (sale.movements.isEmpty() && sale.logged.isEmpty() && sale.changed.isEmpty())
        co_return;
    // The movements, their log entries and the new stock they lead to go
    // with the sale in one transaction: after a kill, either the sale knows
    // the stock to write or nothing was booked.
    PlannedIngredientStock plan;
    for (const QString& id : sale.changed)
        plan.stock.append({id, sale.find(id)->quantity});
    plan.mirrored = sale.mirrored;
    // The outbox entries the writes of the stock are to make, as they make
    // them when nothing changes in between: none when that cannot be told.
    QList<ChangeRequest> planned;
    // Awaited ahead of the transaction, whose body is a plain callback and cannot suspend. A
    // failure here costs only the forecast: the sale is still booked, with an empty list.
    try {
        planned = co_await plannedStockChanges(sale);
    } catch (const std::exception&) {
        planned.clear();
    }
    Isar& isar = IsarDatabase::instance().isar();
    // The keys of the rows just added, kept so that a failed stock write can remove exactly these
    // and no others.
    QList<qint64> movementKeys;
    QList<qint64> logKeys;
    isar.writeTxn([&] {
        movementKeys = isar.collection<WarehouseTransaction>().putAll(sale.movements);
        logKeys = isar.collection<IngredientTransaction>().putAll(sale.logged);
        if (booking.record)
            booking.record(plannedStockText(plan), sale.changes, planned);
    });
    // `record`, where set, has already received these entries. Emptying the list lets it gather
    // just what the stock writes add, and that is what `done` is given.
    sale.changes.clear();
    try {
        co_await writePlannedStock(sale, booking);
    } catch (const std::exception& e) {
        // The ingredient box refused the write, so no stock moved: the
        // movements go too, and a later run deducts from the stock as it is
        // then (never writes this plan over other changes).
        qInfo().noquote() << QStringLiteral("WarehouseMonitoringController: Error writing the deduction: ")
                                 + saleErrorText(e);
        try {
            isar.writeTxn([&] {
                isar.collection<WarehouseTransaction>().removeAll(movementKeys);
                isar.collection<IngredientTransaction>().removeAll(logKeys);
                if (booking.forget)
                    booking.forget();
            });
        } catch (const std::exception& undo) {
            qInfo().noquote() << QStringLiteral("WarehouseMonitoringController: Error taking the deduction back: ")
                                     + saleErrorText(undo);
        }
        // The inner handler has ended by now, so this passes on the error of the stock write, not
        // that of the undo.
        throw;
    }
}

// Writes the stock of `sale.changed` and its product mirrors and marks the
// step done, still under the ingredients' locks.
QCoro::Task<> WarehouseMonitoringController::writePlannedStock(SaleStock& sale,
                                                               OrderDatabase::IngredientBooking& booking)
{
    QList<Ingredient> changed;
    for (const QString& id : sale.changed)
        changed.append(*sale.find(id));
    // Stands outside the try below, so a failure reaches the caller and `done` is not called.
    co_await RecipeDatabase().saveIngredients(changed, &sale.changes);
    // A product that mirrors an ingredient only shows its stock: a failed
    // write is printed, and the next sale of the ingredient sets it again.
    try {
        co_await syncIngredientToProducts(sale);
    } catch (const std::exception& e) {
        qInfo().noquote() << QStringLiteral("WarehouseMonitoringController: Error updating mirrored products: ")
                                 + saleErrorText(e);
    }
    // Reached after a failed mirror update too, so that alone does not leave the step unfinished.
    if (booking.done)
        booking.done(sale.changes);
}

// Finishes an earlier run: no movement or log entry is booked again. The quantities are final
// values, so a planned 7 is written whether the stock still reads 10 or is 7 already. `recorded`
// is read without a test, so it must hold a text, as bookSaleIngredients ensures.
QCoro::Task<> WarehouseMonitoringController::rewritePlannedStock(OrderDatabase::IngredientBooking& booking)
{
    const PlannedIngredientStock plan = plannedStockOf(*booking.recorded);
    QStringList ids;
    for (const auto& planned : plan.stock)
        ids << planned.first;
    std::vector<KeyedAsyncMutex::Lock> locks = co_await lockIngredientStocks(ids);
    SaleStock sale;
    RecipeDatabase recipes;
    for (const auto& [id, quantity] : plan.stock) {
        std::optional<Ingredient> ingredient = co_await recipes.getIngredient(id);
        // An ingredient deleted since the plan was recorded is left out, and the rest are still
        // written.
        if (!ingredient)
            continue;
        ingredient->quantity = quantity;
        sale.ingredients.insert(id, ingredient);
        // Inserted first because touch() needs the copy kept in the hash. The first star opens the
        // iterator, the second the optional, which has just been filled.
        sale.touch(**sale.ingredients.find(id));
    }
    for (const QString& id : plan.mirrored) {
        // syncIngredientToProducts uses the result of find() without a test, so an id that was not
        // loaded has to be dropped here.
        if (sale.find(id))
            sale.mirrored.append(id);
    }
    co_await writePlannedStock(sale, booking);
    if (booking.keep)
        booking.keep(std::move(locks));
}

QCoro::Task<QList<ChangeRequest>> WarehouseMonitoringController::plannedStockChanges(SaleStock& sale)
{
    // As writePlannedStock: each ingredient written (read before, so an
    // update), then each product that mirrors one of them.
    QList<ChangeRequest> planned;
    for (const QString& id : sale.changed)
        planned.append(ChangeRequest{Entity::INGREDIENT, IngredientEvent::INGREDIENT_UPDATED, id});
    ProductDatabase products;
    // Kept in the sale so that syncIngredientToProducts need not look the same recipes up again.
    sale.mirrorRecipes = co_await RecipeDatabase().mirrorRecipeIdsOf(sale.mirrored);
    for (const QString& id : sale.mirrored) {
        for (const QString& productId : sale.mirrorRecipes.value(id)) {
            const auto product = co_await products.getProductById(productId);
            // A product that is no longer stored gets no entry, just as syncIngredientToProducts
            // skips it.
            if (product)
                planned.append(ChangeRequest{Entity::PRODUCT, ProductEvent::PRODUCT_UPDATED, productId});
        }
    }
    co_return planned;
}

QCoro::Task<> WarehouseMonitoringController::syncIngredientToProducts(SaleStock& sale)
{
    ProductDatabase products;
    RecipeDatabase recipes;
    QList<Product> mirrors;
    for (const QString& id : sale.mirrored) {
        // The final quantity after all lines, so products are set to it rather than reduced: an
        // ingredient that ends at 7 gives its mirroring products an amount of 7.
        const double quantity = sale.find(id)->quantity;
        QStringList recipeIds;
        // Filled only when plannedStockChanges has looked the recipes up. For a sale without a
        // booking, or when a recorded plan is rewritten, the map is empty and the lookup is made
        // here.
        if (const auto looked = sale.mirrorRecipes.constFind(id); looked != sale.mirrorRecipes.cend())
            recipeIds = *looked;
        else
            recipeIds = co_await recipes.mirrorRecipeIds(id);
        // The id of a mirroring recipe serves as the id of its product.
        for (const QString& productId : recipeIds) {
            std::optional<Product> product = co_await products.getProductById(productId);
            if (!product)
                continue;
            product->amount = quantity;
            mirrors.append(*product);
        }
    }
    // One write for all the products, after the last read; the outbox list goes along as in the
    // ingredient write.
    co_await products.updateAll(std::move(mirrors), &sale.changes);
}
