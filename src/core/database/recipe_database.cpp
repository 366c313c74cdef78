/*
 * Stores ingredients and recipes in two boxes and books stock movements in the Isar database along
 * with the stock they change. saveIngredientCopy and bookCallerMovement take the ingredient's
 * stock lock, read the stored stock and end in storeStockChange, which writes boxes, then change
 * records, then Isar rows. Caches kept by box name spare repeated decoding of recipes and
 * ingredients, and an index leads from an ingredient to its recipes. Both recipe caches are
 * compared with the box's revision at use. saveRecipe and deleteRecipe carry the index along with
 * their own write.
 */
#include "core/database/recipe_database.h"

#include "core/cloud/local_changes.h"
#include "core/database/box/box_store.h"
#include "core/database/box/decoded_values.h"
#include "core/database/isar_database.h"
#include "core/database/object_db/isar.h"
#include "core/database/order_request_check.h"
#include "core/database/record_request_check.h"
#include "core/database/record_write.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/utils/keyed_async_mutex.h"
#include "core/utils/action_controller.h"

#include <QDebug>
#include <QHash>
#include <QMap>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace {

// Holds the function getIngredient awaits just before it returns. It lets whoever sets it suspend
// a caller between its read of the stock and the write that follows.
std::function<QCoro::Task<>()>& ingredientReadHook()
{
    static std::function<QCoro::Task<>()> hook;
    return hook;
}

// Which recipes use which ingredient, for one recipe box, as of the box's
// revision `revision`.
struct RecipeIngredientIndex {
    // What add entered for one key. forget works from this alone, so the old recipe need not be
    // read again when it is replaced or deleted.
    struct Uses {
        QString recipeId;
        QStringList ingredientIds;
        std::optional<QString> mirrored; // a one-line recipe of amount 1.0
    };
    // Tells an index never filled from one filled at revision 0; the revision alone could not.
    bool built = false;
    quint64 revision = 0;
    QHash<QString, Uses> byKey;
    QHash<QString, QSet<QString>> keysOfIngredient;
    // The recipes that mirror an ingredient: recipe id by key, in key order.
    QHash<QString, QMap<QString, QString>> mirrorsOfIngredient;

    void forget(const QString& key)
    {
        const auto it = byKey.constFind(key);
        if (it == byKey.cend())
            return;
        // An ingredient's set goes once its last recipe does, so the hash does not fill up with
        // empty sets as recipes change.
        for (const QString& id : it->ingredientIds) {
            auto set = keysOfIngredient.find(id);
            if (set != keysOfIngredient.end()) {
                set->remove(key);
                if (set->isEmpty())
                    keysOfIngredient.erase(set);
            }
        }
        if (it->mirrored) {
            auto mirrors = mirrorsOfIngredient.find(*it->mirrored);
            if (mirrors != mirrorsOfIngredient.end()) {
                mirrors->remove(key);
                if (mirrors->isEmpty())
                    mirrorsOfIngredient.erase(mirrors);
            }
        }
        byKey.erase(it);
    }
    void add(const QString& key, const Recipe& recipe)
    {
        // The old uses go first. If a recipe with flour and sugar is saved again with flour only,
        // its key would otherwise stay listed under sugar.
        forget(key);
        Uses uses;
        uses.recipeId = recipe.id;
        for (const RecipeItem& line : recipe.items) {
            // An ingredient may stand on several lines of a recipe; it is listed once.
            if (!uses.ingredientIds.contains(line.ingredient.id))
                uses.ingredientIds.append(line.ingredient.id);
        }
        // The match is exact: one line of 1.0 mirrors its ingredient, while one line of 0.5, or
        // two lines of 1.0, mirrors none.
        if (recipe.items.size() == 1 && recipe.items.first().amount == 1.0)
            uses.mirrored = recipe.items.first().ingredient.id;
        for (const QString& id : uses.ingredientIds)
            keysOfIngredient[id].insert(key);
        if (uses.mirrored)
            mirrorsOfIngredient[*uses.mirrored].insert(key, uses.recipeId);
        byKey.insert(key, uses);
    }
    QStringList keysOf(const QString& ingredientId) const
    {
        // A QSet has no fixed order, so the keys are sorted to give the same list on every call.
        QStringList keys = keysOfIngredient.value(ingredientId).values();
        std::sort(keys.begin(), keys.end());
        return keys;
    }
};

// One index for each recipe box, by box name. A reference into this hash may not outlive an
// insertion of another box's index, so callers finish with it before they await anything.
QHash<QString, RecipeIngredientIndex>& recipeIngredientIndexes()
{
    static QHash<QString, RecipeIngredientIndex> indexes;
    return indexes;
}

// A missing recipe and one that cannot be decoded both come back as none; callers cannot tell them
// apart.
std::optional<Recipe> readRecipeJson(const Json& value)
{
    if (value.is_null())
        return std::nullopt;
    try {
        return Recipe::fromJson(value);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The recipes read from one recipe box since it last changed, decoded: a
// close reads the recipe of every line it sells (and the resolution reads it
// again), and a recipe embeds whole ingredients and products.
struct DecodedRecipes {
    quint64 revision = 0;
    QHash<QString, std::optional<Recipe>> byKey;
};

std::optional<Recipe> decodedRecipe(const KeyValueBox& box, const QString& key)
{
    static QHash<QString, DecodedRecipes> caches;
    DecodedRecipes& cache = caches[box.name()];
    // A change of the box drops all its decoded recipes, not only the one written. A new cache
    // starts at revision 0 and empty, so it is right even when the box is at 0 too.
    if (cache.revision != box.revision()) {
        cache.byKey.clear();
        cache.revision = box.revision();
    }
    const auto found = cache.byKey.constFind(key);
    if (found != cache.byKey.cend())
        return *found;
    // The answer is kept even when it is none, so a product without a recipe is looked up once per
    // revision, not once per sale line.
    std::optional<Recipe> recipe = readRecipeJson(box.getJson(key));
    cache.byKey.insert(key, recipe);
    return recipe;
}

// The box's index, read afresh when the box changed since it was kept.
const RecipeIngredientIndex& currentRecipeIndex(const KeyValueBox& box)
{
    RecipeIngredientIndex& index = recipeIngredientIndexes()[box.name()];
    if (index.built && index.revision == box.revision())
        return index;
    // Starts from an empty index, since nothing tells which keys changed or went since the kept
    // revision. Recipes that cannot be decoded are left out and so are not found by ingredient.
    index = RecipeIngredientIndex();
    for (const BoxKey& key : box.keys()) {
        if (std::optional<Recipe> recipe = readRecipeJson(box.getJson(key)))
            index.add(key.toString(), *recipe);
    }
    index.built = true;
    index.revision = box.revision();
    return index;
}

// The ingredients of each ingredient box, decoded: a close reads the stock
// of every ingredient it deducts and writes it back, sale after sale.
DecodedValues<Ingredient>& decodedIngredients(const QString& boxName)
{
    static QHash<QString, DecodedValues<Ingredient>> boxes;
    return boxes[boxName];
}

// Called right after a write of `key` was made (writes change the box at
// the call): a kept index that was current before it follows the write
// instead of being read again.
void followRecipeWrite(const KeyValueBox& box, quint64 before, const QString& key, const std::optional<Recipe>& now)
{
    auto it = recipeIngredientIndexes().find(box.name());
    // An index already behind must not be stamped with the new revision, which would hide the
    // writes it missed. With the index at 7 and the box at 9 before this write, it is left at 7,
    // and currentRecipeIndex rebuilds it at its next use.
    if (it == recipeIngredientIndexes().end() || !it->built || it->revision != before)
        return;
    if (now)
        it->add(key, *now);
    else
        it->forget(key);
    it->revision = box.revision();
}

template <class T, class Read>
QList<T> readAll(const KeyValueBox& box, Read read)
{
    QList<T> out;
    for (const Json& value : box.jsonValues()) {
        try {
            out.append(read(value));
        } catch (const std::exception&) {
            // An unreadable record is left out of the list.
        }
    }
    return out;
}

} // namespace

RecipeDatabase::RecipeDatabase(QString recipeBoxName, QString ingredientBoxName)
    : _recipeBoxName(std::move(recipeBoxName)), _ingredientBoxName(std::move(ingredientBoxName))
{
}

QCoro::Task<std::shared_ptr<KeyValueBox>> RecipeDatabase::recipes() const
{
    return BoxStore::instance().open(_recipeBoxName);
}

QCoro::Task<std::shared_ptr<KeyValueBox>> RecipeDatabase::ingredients() const
{
    return BoxStore::instance().open(_ingredientBoxName);
}

// Takes no stock lock itself: a caller whose quantity rests on an earlier read holds the lock
// around both, as saveIngredientCopy does. A movement is booked only for StockBooking::Book
// without a product; in the other cases just the ingredient is written.
QCoro::Task<> RecipeDatabase::saveIngredient(Ingredient ingredient, std::optional<Product> product,
                                             StockBooking booking, IngredientNotes notes)
{
    if (!std::isfinite(ingredient.quantity))
        throw std::invalid_argument("an ingredient's stock must be a finite number");
    const std::optional<Ingredient> stored = co_await getIngredient(ingredient.id);
    StockChange change;
    if (!product && booking == StockBooking::Book) {
        RecordRequestCheck::checkIngredient(ingredient, !stored, !stored || ingredient.unitPrice != stored->unitPrice);
        // A new ingredient books its whole stock, a stored one the change.
        const double moved = stored ? ingredient.quantity - stored->quantity : ingredient.quantity;
        // With 5 stored, saving 8 books a movement of 3 and saving 5 again books none. A new
        // ingredient books a movement even when its stock is 0.
        if (!stored || moved != 0) {
            RecipeItem line;
            line.ingredient = ingredient;
            line.amount = moved;
            WarehouseTransactionDatabase::Booking b =
                WarehouseTransactionDatabase::bookingOf(line, stored ? notes.updated : notes.created);
            change.movements.append(std::move(b.movement));
            change.logged.append(std::move(b.logged));
        }
    }
    change.ingredients.append(std::move(ingredient));
    co_await storeStockChange(std::move(change));
}

// Carries out a whole stock change: ingredients, further box records, change records, and the
// movements in Isar. The quantities and movement amounts are checked before the first write, so a
// bad number in one of them leaves nothing half stored. It takes no lock; the caller holds those
// its amounts depend on.
QCoro::Task<> RecipeDatabase::storeStockChange(StockChange change)
{
    for (const Ingredient& ingredient : change.ingredients) {
        if (!std::isfinite(ingredient.quantity))
            throw std::invalid_argument("an ingredient's stock must be a finite number");
    }
    for (const WarehouseTransaction& movement : change.movements)
        WarehouseTransactionDatabase::requireFinite(movement.amount.get());
    // Shared by every box write below and by the commit at the end, which is what ties the steps
    // together.
    RecordWrite::Spanning write;
    QList<ChangeRequest> changes;
    if (!change.ingredients.isEmpty()) {
        std::shared_ptr<KeyValueBox> box = co_await ingredients();
        QList<std::pair<BoxKey, Json>> entries;
        QList<BoxKey> keys;
        for (const Ingredient& ingredient : change.ingredients) {
            // Asked before the put, since afterwards every ingredient would count as updated.
            const auto event = box->containsKey(ingredient.id) ? IngredientEvent::INGREDIENT_UPDATED
                                                               : IngredientEvent::INGREDIENT_CREATED;
            changes.append(ChangeRequest{Entity::INGREDIENT, event, ingredient.id});
            entries.append({BoxKey(ingredient.id), ingredient.toMap()});
            keys.append(BoxKey(ingredient.id));
        }
        ActionController::add();
        KeyValueBox* b = box.get();
        // The closure has its own copy of the entries but only a raw pointer to the box; the
        // shared pointer above keeps the box alive while inBox is awaited.
        std::function<QCoro::Task<>()> put = [b, entries]() -> QCoro::Task<> { co_await b->putAllJson(entries); };
        co_await write.inBox(box, std::move(keys), std::move(put));
    }
    for (const StockChange::Record& record : change.records) {
        std::shared_ptr<KeyValueBox> box = co_await BoxStore::instance().open(record.boxName);
        KeyValueBox* b = box.get();
        const QString key = record.key;
        const Json value = record.value;
        std::function<QCoro::Task<>()> put = [b, key, value]() -> QCoro::Task<> { co_await b->putJson(key, value); };
        QList<BoxKey> keys;
        keys.append(BoxKey(key));
        co_await write.inBox(box, std::move(keys), std::move(put));
        if (record.change)
            changes.append(*record.change);
    }
    // The changes of all boxes are recorded in one call, after the last box write and before the
    // Isar commit.
    co_await write.record(std::move(changes));
    Isar& db = IsarDatabase::instance().isar();
    QList<WarehouseTransaction>& movements = change.movements;
    QList<IngredientTransaction>& logged = change.logged;
    const std::function<void(Isar&)>& also = change.alsoInTransaction;
    // Captures parts of `change` by reference. They live in this coroutine's frame, which stays
    // until the commit below has been awaited.
    std::function<void()> inTransaction = [&db, &movements, &logged, &also] {
        for (WarehouseTransaction& movement : movements)
            db.collection<WarehouseTransaction>().put(movement);
        for (IngredientTransaction& entry : logged)
            db.collection<IngredientTransaction>().put(entry);
        if (also)
            also(db);
    };
    // The commit is also needed without any Isar rows when the write was journalled. It is left
    // out only when there is neither a row, a further step nor a journal.
    if (!movements.isEmpty() || !logged.isEmpty() || also || write.journalled())
        co_await write.commit(db, std::move(inTransaction));
}

QCoro::Task<> RecipeDatabase::saveIngredientCopy(Ingredient ingredient, IngredientNotes notes)
{
    // Taken before the stored stock is read and held until the save is done, so a movement booked
    // under the same lock cannot fall between the two and be overwritten.
    auto lock = co_await ingredientStockLocks().lock(ingredient.id);
    const std::optional<Ingredient> stored = co_await getIngredient(ingredient.id);
    // What the copy says is checked as it was sent.
    RecordRequestCheck::checkIngredient(ingredient, !stored, true);
    if (stored) {
        // The copy's stock never replaces the stored one: with 10 in a copy and 9 stored by now, 9
        // is written. saveIngredient then finds a difference of 0 and books no movement. A new
        // ingredient skips this and books its own quantity.
        ingredient.quantity = stored->quantity;
        // A copy older than the stored ingredient never puts back the unit
        // price a purchase or an edit gave it since the copy was read.
        if (ingredient.updatedAt < stored->updatedAt)
            ingredient.unitPrice = stored->unitPrice;
        ingredient.createdAt = stored->createdAt;
    }
    ingredient.updatedAt = DateTime::now();
    co_await saveIngredient(std::move(ingredient), std::nullopt, StockBooking::Book, std::move(notes));
}

// Books a movement a caller sends in and moves the ingredient's stock by its amount. The checks
// that need no stored data come before the lock; those on the ingredient and its stock come under
// it. The code relies on refuse not returning, as `ingredient` is dereferenced further down.
QCoro::Task<> RecipeDatabase::bookCallerMovement(WarehouseTransaction movement)
{
    const QString type = movement.type.get();
    const double amount = movement.amount.get();
    if (!RecordRequestCheck::callerMovementKind(type))
        RecordRequestCheck::refuse("movementKindInvalid");
    // Waste can only take stock away, so its amount must be negative; other accepted kinds may go
    // either way. The finite check comes first, because comparisons with NaN are false and would
    // let it through.
    if (!std::isfinite(amount) || amount == 0 || std::fabs(amount) > OrderRequestCheck::kMaxQuantity
        || (type == WarehouseTransactionType::waste && amount > 0))
        RecordRequestCheck::refuse("stockInvalid");
    const QString id = movement.ingredientId.get();
    auto lock = co_await ingredientStockLocks().lock(id);
    std::optional<Ingredient> ingredient;
    // An empty id is not looked up and ends in the same refusal as an unknown one.
    if (!id.isEmpty())
        ingredient = co_await getIngredient(id);
    if (!ingredient)
        RecordRequestCheck::refuse("movementIngredientUnknown");
    const double after = ingredient->quantity + amount;
    // With 3 in stock, -3 passes and leaves 0, while -4 is refused. The result is what counts, so
    // adding 2 to a stock of -5 is refused too.
    if (after < 0)
        RecordRequestCheck::refuse("movementPastStock");
    ingredient->quantity = after;
    ingredient->updatedAt = DateTime::now();
    movement.id = ingredient->id;
    // Name and unit price come from the stored ingredient, whatever the caller sent.
    movement.ingredientName = ingredient->name;
    movement.unitPrice = ingredient->unitPrice;
    StockChange change;
    change.ingredients.append(*ingredient);
    change.movements.append(std::move(movement));
    co_await storeStockChange(std::move(change));
}

QCoro::Task<> RecipeDatabase::saveIngredients(QList<Ingredient> ingredients, QList<ChangeRequest>* batch)
{
    if (ingredients.isEmpty())
        co_return;
    // The whole list is checked before anything is written, so one bad quantity refuses all of it.
    for (const Ingredient& ingredient : ingredients) {
        if (!std::isfinite(ingredient.quantity))
            throw std::invalid_argument("an ingredient's stock must be a finite number");
    }
    std::shared_ptr<KeyValueBox> box = co_await this->ingredients();
    QList<std::pair<BoxKey, Json>> entries;
    QList<std::pair<QString, Ingredient>> written; // as a read of the box gives them back
    entries.reserve(ingredients.size());
    written.reserve(ingredients.size());
    for (const Ingredient& ingredient : ingredients) {
        const auto event =
            box->containsKey(ingredient.id) ? IngredientEvent::INGREDIENT_UPDATED : IngredientEvent::INGREDIENT_CREATED;
        batch->append(ChangeRequest{Entity::INGREDIENT, event, ingredient.id});
        entries.append({BoxKey(ingredient.id), ingredient.toMap()});
        try {
            written.append({ingredient.id, Ingredient::fromMap(entries.last().second)});
        } catch (const std::exception&) {
            // Read again (and refused) when asked for.
        }
    }
    ActionController::add();
    QCoro::Task<> write = box->putAllJson(std::move(entries));
    // Read between the call and the await: the box changes at the call, so this is the revision of
    // this very write. After the await it could already be that of a later one.
    const quint64 afterWrite = box->revision();
    co_await std::move(write);
    // Reached only when the write went through; a failed one throws at the await above, and its
    // values are not kept as decoded.
    decodedIngredients(box->name()).keepWritten(box, afterWrite, written);
}

// Answers from the decoded ingredients when it can, else decodes the stored map and keeps the
// result. An ingredient that cannot be decoded is logged and given as none, so to callers it looks
// like one not stored. It is not kept, so each later read tries again.
QCoro::Task<std::optional<Ingredient>> RecipeDatabase::getIngredient(QString id)
{
    std::shared_ptr<KeyValueBox> box = co_await ingredients();
    QHash<QString, Ingredient>& decoded = decodedIngredients(box->name()).of(box);
    std::optional<Ingredient> ingredient;
    if (const auto kept = decoded.constFind(id); kept != decoded.cend()) {
        ingredient = *kept;
    } else if (const Json value = box->getJson(id); !value.is_null()) {
        try {
            ingredient = Ingredient::fromMap(value);
            decoded.insert(id, *ingredient);
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Get in error:") << QString::fromUtf8(e.what());
        }
    }
    // The result is already copied out, so a write made while the hook waits does not change what
    // this call returns. The second pair of brackets runs the hook.
    if (ingredientReadHook())
        co_await ingredientReadHook()();
    co_return ingredient;
}

// Setting an empty function turns the hook off.
void RecipeDatabase::setIngredientReadHook(std::function<QCoro::Task<>()> hook)
{
    ingredientReadHook() = std::move(hook);
}

QCoro::Task<QList<Ingredient>> RecipeDatabase::getIngredients()
{
    std::shared_ptr<KeyValueBox> box = co_await ingredients();
    // Decodes the whole box on each call; neither the decoded ingredients nor the read hook take
    // part.
    co_return readAll<Ingredient>(*box, [](const Json& j) { return Ingredient::fromMap(j); });
}

QCoro::Task<> RecipeDatabase::deleteIngredient(QString id)
{
    const auto existing = co_await getIngredient(id);
    std::shared_ptr<KeyValueBox> box = co_await ingredients();
    if (existing) {
        // Removed with its deletion's entry or not at all: an entry recorded
        // before a removal the disk refused would tell the cloud of a
        // deletion the till never made.
        ChangeRequest change{Entity::INGREDIENT, IngredientEvent::INGREDIENT_DELETED, id};
        co_await RecordWrite::remove(box, id, std::move(change));
    } else {
        // Reached for an id with nothing stored and for an ingredient that cannot be decoded. The
        // key is deleted without a change record.
        co_await box->deleteKey(id);
    }
    ActionController::add();
}

QCoro::Task<> RecipeDatabase::clearIngredients()
{
    std::shared_ptr<KeyValueBox> box = co_await ingredients();
    // Empties the box without change records, unlike deleteIngredient.
    co_await box->clear();
    ActionController::add();
}

// A product's recipe is looked up with the product's id as the recipe's key.
QCoro::Task<std::optional<Recipe>> RecipeDatabase::productRecipe(QString productId)
{
    return getOneRecipe(std::move(productId));
}

QCoro::Task<std::optional<Recipe>> RecipeDatabase::getOneRecipe(QString id)
{
    std::shared_ptr<KeyValueBox> box = co_await recipes();
    co_return decodedRecipe(*box, id);
}

QCoro::Task<QList<Recipe>> RecipeDatabase::getRecipe()
{
    std::shared_ptr<KeyValueBox> box = co_await recipes();
    co_return readAll<Recipe>(*box, [](const Json& j) { return Recipe::fromJson(j); });
}

QCoro::Task<> RecipeDatabase::saveRecipe(Recipe recipe)
{
    // A stored recipe that cannot be decoded counts as not stored, so writing over it is recorded
    // as created.
    const bool stored = (co_await getOneRecipe(recipe.id)).has_value();
    const auto event = stored ? RecipeEvent::RECIPE_UPDATED : RecipeEvent::RECIPE_CREATED;
    std::shared_ptr<KeyValueBox> box = co_await recipes();
    KeyValueBox* b = box.get();
    // The put is called, the index follows, and only then is the write awaited, so no other
    // coroutine can meet the changed box with the old index. `recipe` is captured by reference and
    // stays in this coroutine's frame until inBox is done.
    std::function<QCoro::Task<>()> write = [b, &recipe]() -> QCoro::Task<> {
        const quint64 before = b->revision();
        QCoro::Task<> written = b->putJson(recipe.id, recipe.toJson());
        followRecipeWrite(*b, before, recipe.id, recipe);
        co_await std::move(written);
    };
    // Named lists: g++ 12 cannot keep a braced list's array in a coroutine
    // frame.
    QList<BoxKey> keys;
    keys.append(BoxKey(recipe.id));
    QList<ChangeRequest> changes;
    changes.append(ChangeRequest{Entity::RECIPE, event, recipe.id});
    co_await RecordWrite::inBox(box, std::move(keys), std::move(write), std::move(changes));
}

QCoro::Task<> RecipeDatabase::deleteRecipe(QString id)
{
    const auto existing = co_await getOneRecipe(id);
    std::shared_ptr<KeyValueBox> box = co_await recipes();
    KeyValueBox* b = box.get();
    std::function<QCoro::Task<>()> write = [b, &id]() -> QCoro::Task<> {
        const quint64 before = b->revision();
        QCoro::Task<> written = b->deleteKey(id);
        // None as the new recipe makes the index forget the key.
        followRecipeWrite(*b, before, id, std::nullopt);
        co_await std::move(written);
    };
    if (!existing) {
        // Nothing readable was stored, so no deletion is recorded, but the key still goes and the
        // index still follows.
        co_await write();
        co_return;
    }
    QList<BoxKey> keys;
    keys.append(BoxKey(id));
    QList<ChangeRequest> changes;
    changes.append(ChangeRequest{Entity::RECIPE, RecipeEvent::RECIPE_DELETED, id});
    co_await RecordWrite::inBox(box, std::move(keys), std::move(write), std::move(changes));
}

QCoro::Task<> RecipeDatabase::clearRecipe()
{
    std::shared_ptr<KeyValueBox> box = co_await recipes();
    // The index is not touched here; its kept revision is compared with the box's at the next use.
    co_await box->clear();
}

QCoro::Task<QList<Recipe>> RecipeDatabase::recipesWithIngredient(QString ingredientId)
{
    std::shared_ptr<KeyValueBox> box = co_await recipes();
    QList<Recipe> out;
    // keysOf returns its own list, so the loop does not hold on to the index. The index knows only
    // ids, so each recipe is decoded from the box again.
    for (const QString& key : currentRecipeIndex(*box).keysOf(ingredientId)) {
        if (std::optional<Recipe> recipe = readRecipeJson(box->getJson(key)))
            out.append(*recipe);
    }
    co_return out;
}

QCoro::Task<QHash<QString, QStringList>> RecipeDatabase::mirrorRecipeIdsOf(QStringList ingredientIds)
{
    std::shared_ptr<KeyValueBox> box = co_await recipes();
    const RecipeIngredientIndex& index = currentRecipeIndex(*box);
    QHash<QString, QStringList> out;
    // Every id asked for gets an entry, with an empty list when no recipe mirrors it, so callers
    // need not test for a missing key.
    for (const QString& id : ingredientIds)
        out.insert(id, index.mirrorsOfIngredient.value(id).values());
    co_return out;
}

// Gives the ids the recipes carry, not the keys they are stored under; the map holds both and is
// only sorted by key.
QCoro::Task<QStringList> RecipeDatabase::mirrorRecipeIds(QString ingredientId)
{
    std::shared_ptr<KeyValueBox> box = co_await recipes();
    const RecipeIngredientIndex& index = currentRecipeIndex(*box);
    // In key order, as the keys of the recipes using it.
    co_return index.mirrorsOfIngredient.value(ingredientId).values();
}
