/*
 * Stores ingredients, recipes and purchases, then brings the copies that recipes and products keep
 * up to date. saveShopping, and sendKeeperShopping on the main till, end in applyShopping, which
 * checks the purchase, locks its ingredients, stores all in one write and lets the locks go. After
 * that, as after an edit in saveIngredient, syncIngredientInRecipes rewrites recipe lines,
 * semi-finished ingredients and recipe-priced products; a purchase also runs
 * syncIngredientToProduct for product stock. Stock locks have to be released before
 * syncIngredientInRecipes, which takes such locks itself.
 */
#include "controllers/recipe_controller.h"

#include "core/database/record_request_check.h"

#include "controllers/stock_notes.h"
#include "core/config/app_text.h"
#include "core/database/price_history_database.h"
#include "core/network/terminal_session.h"
#include "core/network/warehouse_api.h"
#include "core/services/image_service.h"
#include "core/services/logger_service.h"
#include "core/utils/async.h"
#include "core/utils/keyed_async_mutex.h"
#include "core/utils/uuid.h"
#include "providers/catalogue_providers.h"
#include "providers/warehouse_providers.h"

#include <QDebug>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

// A map as "{key: value, key: value}", lists as "[a, b]", texts bare.
QString recipeMapText(const Json& j)
{
    if (j.is_object()) {
        QStringList pairs;
        for (auto it = j.begin(); it != j.end(); ++it)
            pairs << QString::fromStdString(it.key()) + QStringLiteral(": ") + recipeMapText(it.value());
        return QLatin1Char('{') + pairs.join(QStringLiteral(", ")) + QLatin1Char('}');
    }
    if (j.is_array()) {
        QStringList items;
        for (const Json& e : j)
            items << recipeMapText(e);
        return QLatin1Char('[') + items.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    // A text leaves here before the dump below, which as JSON would put quotes around it; numbers,
    // booleans and null go on to the dump.
    if (j.is_string())
        return QString::fromStdString(j.get<std::string>());
    return json::dumpString(j);
}

LoggerService::Entry recipeAuditEntry(const QString& id, const std::optional<QString>& value)
{
    LoggerService::Entry entry;
    entry.itemId = id;
    entry.newValue = value;
    return entry;
}

QCoro::Task<> audit(ActionType action, LogType subject, QString id, QString value)
{
    co_await LoggerService::save(action, subject, recipeAuditEntry(id, value));
}

} // namespace

RecipeController::RecipeController(ControllerContextPtr context) : _context(std::move(context)) {}

QCoro::Task<> RecipeController::saveIngredientFromProduct(Product product)
{
    std::optional<QString> image;
    if (product.images && !product.images->isEmpty())
        image = co_await ImageService::copyImageToAppFolder(product.images->first());

    const DateTime now = DateTime::now();
    Ingredient ingredient;
    ingredient.id = Uuid::v4();
    ingredient.name = product.name;
    ingredient.image = image;
    ingredient.quantity = product.amount;
    ingredient.unitPrice = product.price;
    ingredient.calory = 0;
    ingredient.measure = product.measure;
    ingredient.createdAt = now;
    ingredient.updatedAt = now;

    // One unit of the product uses one unit of the ingredient, so the line's price, which in a
    // recipe covers the whole line, equals the unit price: 1 × 5000 = 5000.
    RecipeItem line;
    line.ingredient = ingredient;
    line.amount = 1;
    line.price = product.price;
    const Recipe recipe({line}, product, now);

    const IngredientNotes notes = ingredientNotes();
    co_await _recipes.saveIngredient(ingredient, std::nullopt, StockBooking::Book, notes);
    co_await _recipes.saveRecipe(recipe);
    co_await audit(ActionType::create, LogType::ingredient, ingredient.id, recipeMapText(ingredient.toMap()));
    co_await audit(ActionType::create, LogType::recipe, recipe.id, recipeMapText(recipe.toJson()));

    ProviderContainer& providers = _context->providers();
    providers.invalidate(ingredientsProvider);
    providers.invalidate(recipesProvider);
}

QCoro::Task<bool> RecipeController::saveIngredient(IngredientInput input)
{
    // A stored ingredient keeps a name too: an emptied name is refused, not
    // saved over the old one.
    if (input.name.trimmed().isEmpty()) {
        _context->showError(appText(QStringLiteral("nameInputError")));
        co_return false;
    }
    std::optional<QString> image;
    if (!input.imagePath.isEmpty())
        image = co_await ImageService::copyImageToAppFolder(input.imagePath);
    ProviderContainer& providers = _context->providers();
    // An id that finds no stored ingredient falls through to the creation below, which gives the
    // ingredient a new id.
    if (input.id) {
        std::optional<Ingredient> edited;
        {
            // The ingredient is read only once the lock is held, so a stock change made meanwhile
            // is not overwritten with an older quantity. The block ends before
            // syncIngredientInRecipes runs: that method locks other ingredients, and waiting for
            // one while holding this one could meet a purchase that holds the other and waits for
            // this.
            auto lock = co_await ingredientStockLocks().lock(*input.id);
            edited = co_await _recipes.getIngredient(*input.id);
            if (edited) {
                edited->updatedAt = DateTime::now();
                edited->name = input.name;
                // A quantity, price, calory or category that was not given keeps its stored value.
                // A given quantity replaces the stock and is not added to it: 12 over a stock of
                // 10 stores 12.
                if (input.quantity)
                    edited->quantity = *input.quantity;
                if (input.price)
                    edited->unitPrice = input.price;
                edited->image = image;
                if (input.calory)
                    edited->calory = input.calory;
                edited->measure = input.measure;
                if (input.category)
                    edited->category = input.category;
                // The store books the change of the quantity, once.
                const IngredientNotes notes = ingredientNotes();
                co_await _recipes.saveIngredient(*edited, std::nullopt, StockBooking::Book, notes);
            }
        }
        if (edited) {
            co_await audit(ActionType::update, LogType::ingredient, edited->id,
                           json::dumpString(edited->toMap()));
            co_await syncIngredientInRecipes(*edited);
            providers.invalidate(ingredientsProvider);
            providers.invalidate(recipesProvider);
            providers.invalidate(productsProvider);
            co_return true;
        }
    }
    const DateTime now = DateTime::now();
    Ingredient created;
    created.id = Uuid::v4();
    created.name = input.name;
    created.image = image;
    created.calory = input.calory;
    created.measure = input.measure;
    created.category = input.category;
    created.unitPrice = input.price;
    created.quantity = input.quantity.value_or(0);
    created.createdAt = now;
    created.updatedAt = now;
    const IngredientNotes notes = ingredientNotes();
    co_await _recipes.saveIngredient(created, std::nullopt, StockBooking::Book, notes);
    co_await audit(ActionType::create, LogType::ingredient, created.id, json::dumpString(created.toMap()));
    providers.invalidate(ingredientsProvider);
    co_return true;
}

QCoro::Task<> RecipeController::saveRecipe(QList<RecipeItem> items, Product product)
{
    // Looking the recipe up by its product first keeps a second save from adding another recipe
    // for the same product: the one found keeps its id, and only its lines and update date change.
    std::optional<Recipe> recipe = co_await _recipes.productRecipe(product.id);
    if (!recipe) {
        const Recipe created(items, product, DateTime::now());
        co_await _recipes.saveRecipe(created);
        co_await audit(ActionType::create, LogType::recipe, created.id, recipeMapText(created.toJson()));
    } else {
        recipe->items = items;
        recipe->updatedDate = DateTime::now();
        co_await _recipes.saveRecipe(*recipe);
        co_await audit(ActionType::update, LogType::recipe, recipe->id, json::dumpString(recipe->toJson()));
    }
    ProviderContainer& providers = _context->providers();
    providers.invalidate(productRecipeProvider);
    providers.invalidate(productRecipeProvider(product.id));
    providers.invalidate(recipesProvider);
}

QCoro::Task<bool> RecipeController::saveShopping(ShoppingInput input)
{
    if (!input.id && input.items.isEmpty()) {
        _context->showError(appText(QStringLiteral("shoppingItemsError")));
        co_return false;
    }
    std::optional<Shopping> stored;
    if (input.id)
        stored = co_await _shopping.getShopping(*input.id);

    Shopping purchase;
    if (!stored) {
        const DateTime now = DateTime::now();
        purchase.id = Uuid::v4();
        purchase.createdDate = now;
        purchase.updatedDate = now;
        purchase.items = input.items;
        if (input.totalPrice) {
            purchase.totalPrice = *input.totalPrice;
        } else {
            // A purchase line's price is per unit, unlike a recipe line's, so it is multiplied by
            // the amount: 2 at 5000 and 3 at 1000 give 13000. A line without a price adds 0.
            double total = 0;
            for (const RecipeItem& line : input.items)
                total += line.amount * line.price.value_or(0);
            purchase.totalPrice = total;
        }
        purchase.note = input.note;
        purchase.supplierId = input.supplierId;
        purchase.supplierName = input.supplierName;
        purchase.invoiceNumber = input.invoiceNumber;
    } else {
        purchase = *stored;
        // applyShopping throws RecordCopyStale for a purchase dated before the stored one, so an
        // edit has its date renewed here.
        purchase.updatedDate = DateTime::now();
        // An absent field keeps what is stored. The lines are different: they are replaced as a
        // whole below, and applyShopping works out the difference from the stored ones.
        if (input.note)
            purchase.note = input.note;
        if (input.totalPrice)
            purchase.totalPrice = *input.totalPrice;
        if (input.supplierId)
            purchase.supplierId = input.supplierId;
        if (input.supplierName)
            purchase.supplierName = input.supplierName;
        if (input.invoiceNumber)
            purchase.invoiceNumber = input.invoiceNumber;
        purchase.items = input.items;
    }

    // An exception from applyShopping, such as its refusal of an unknown ingredient, passes on to
    // the caller, so neither the audit entry nor the true result follows.
    co_await applyShopping(purchase, &_context->providers());

    const ActionType action = stored ? ActionType::update : ActionType::create;
    co_await audit(action, LogType::ingredient, purchase.id, json::dumpString(purchase.toMap()));
    co_return true;
}

QCoro::Task<bool> RecipeController::sendKeeperShopping(Shopping purchase)
{
    const TerminalSession::Address address = co_await TerminalSession::address();
    if (TerminalSession::isTerminal(address.apiUrl))
        co_return co_await createRemoteShopping(std::move(purchase));
    try {
        // No cells are passed, so applyShopping falls back to the process's container. Unlike in
        // saveShopping, a failure that is a std::exception becomes a logged warning and false.
        co_await applyShopping(purchase);
    } catch (const std::exception& e) {
        qWarning().noquote() << "keeper's purchase not stored:" << e.what();
        co_return false;
    }
    co_await audit(ActionType::create, LogType::ingredient, purchase.id, json::dumpString(purchase.toMap()));
    co_return true;
}

QCoro::Task<> RecipeController::applyShopping(Shopping purchase, ProviderContainer* cells)
{
    // The cells that show purchases, stock and prices are read again once
    // the purchase is stored, whichever door it came by.
    struct Refresh {
        ProviderContainer* cells;
        // A destructor runs on each way out, a refusal or a failed write included, so the cells
        // are read again then too. `refresh` is declared before the locks and is therefore
        // destroyed after them.
        ~Refresh()
        {
            if (!cells)
                return;
            // An exception that left this destructor would end the program, so a failed refresh is
            // dropped.
            try {
                cells->invalidate(shoppingProvider);
                cells->invalidate(shoppingCountProvider);
                cells->invalidate(ingredientsProvider);
                cells->invalidate(recipesProvider);
                cells->invalidate(productsProvider);
            } catch (...) {
            }
        }
    };
    const Refresh refresh{cells ? cells : hasGlobalContainer() ? &globalContainer() : nullptr};

    // Every purchase passes here, the till's own and a terminal's: figures
    // no screen gives are refused before anything is stored.
    RecordRequestCheck::checkPurchase(purchase);
    RecipeDatabase recipes;
    ShoppingDatabase shopping;
    // A line buys an ingredient the till keeps: the copy it carries of one
    // it does not keep is never stored (nor its unit price or stock).
    for (const RecipeItem& line : purchase.items) {
        const std::optional<Ingredient> kept = co_await recipes.getIngredient(line.ingredient.id);
        if (!kept)
            RecordRequestCheck::refuse("purchaseIngredientUnknown");
    }
    const std::optional<Shopping> stored = co_await shopping.getShopping(purchase.id);
    // An edit made from a copy older than the stored purchase would book
    // back what was edited since.
    if (stored && purchase.updatedDate < stored->updatedDate)
        throw RecordCopyStale();
    // What the purchase changes per ingredient; the purchase store books
    // exactly these movements.
    const QList<RecipeItem> changes = ShoppingDatabase::stockChanges(purchase, stored);
    const QString updatedNote = purchaseUpdatedNote();

    // Every ingredient of the new lines (its last line's price), then those
    // whose lines were removed.
    QStringList order;
    // Keeps the last line of each ingredient: flour at 100 and again at 110 is listed once in
    // `order`, with the price 110. The amount to book comes from `changes`, not from here.
    QHash<QString, RecipeItem> lastLine;
    for (const RecipeItem& line : purchase.items) {
        if (!lastLine.contains(line.ingredient.id))
            order.append(line.ingredient.id);
        lastLine.insert(line.ingredient.id, line);
    }
    QHash<QString, RecipeItem> changeOf;
    for (const RecipeItem& change : changes) {
        if (!changeOf.contains(change.ingredient.id) && !lastLine.contains(change.ingredient.id))
            order.append(change.ingredient.id);
        changeOf.insert(change.ingredient.id, change);
    }

    // The purchase and every ingredient it changes are stored in one write,
    // all or none, under the locks of those ingredients (taken in one
    // order, sorted, so that two writes never wait for each other).
    std::vector<KeyedAsyncMutex::Lock> locks = co_await lockIngredientStocks(order);
    const QString purchaseDate = purchase.createdDate.toLocal().toIso8601();
    QList<Ingredient> ingredients;
    for (const QString& id : order) {
        const bool inPurchase = lastLine.contains(id);
        const RecipeItem& line = inPurchase ? lastLine[id] : changeOf[id];
        std::optional<Ingredient> current = co_await recipes.getIngredient(id);
        if (!current) {
            // Deleted meanwhile: it comes back holding what this purchase
            // books, not the stock its copy remembers.
            current = line.ingredient;
            current->quantity = 0;
        }
        Ingredient ingredient = *current;
        // The change is signed: an edit from 5 down to 3 gives -2, so a stock of 10 becomes 8. An
        // ingredient without an entry moves by 0 and is still written, for its price.
        ingredient.quantity += changeOf.contains(id) ? changeOf[id].amount : 0;
        ingredient.updatedAt = DateTime::now();
        // Only the newest purchase of an ingredient sets its price: saving an
        // older one again must not put its old price back.
        if (inPurchase && line.price) {
            const QList<IngredientPriceHistory> prices = PriceHistoryDatabase().getByIngredient(id);
            // Relies on the newest price coming first. The line's price is taken when there is no
            // history, when this same purchase set the newest price, or when that price is not
            // later than this purchase. The dates are compared as text, which orders them rightly
            // only while both are written in the same local ISO form.
            if (prices.isEmpty() || prices.first().shoppingId == purchase.id
                || prices.first().createdDate.get() <= purchaseDate)
                ingredient.unitPrice = line.price;
        }
        ingredients.append(ingredient);
    }
    co_await shopping.createShopping(purchase, updatedNote, ingredients);
    // Released before the syncing below: syncIngredientInRecipes locks semi-finished ingredients
    // itself, and one of them may be in this very purchase.
    locks.clear();

    // The copies of the ingredients in recipes and in the products that
    // keep their stock follow. The purchase is stored: a copy the disk
    // refuses now follows with the next purchase of the ingredient.
    for (const Ingredient& ingredient : ingredients) {
        try {
            co_await syncIngredientInRecipes(ingredient);
            co_await syncIngredientToProduct(ingredient);
        } catch (...) {
            qWarning().noquote() << QStringLiteral("Purchase %1 stored; the copies of ingredient %2 not brought up to date: %3")
                                        .arg(purchase.id, ingredient.id, Async::describeCurrentException());
        }
    }
}

// For each recipe the lines are updated and saved first, then the semi-finished ingredients tied
// to it, then its product, because both later prices are worked out from the updated lines.
QCoro::Task<> RecipeController::syncIngredientInRecipes(Ingredient ingredient)
{
    RecipeDatabase store;
    ProductDatabase products;
    const QList<Recipe> recipes = co_await store.recipesWithIngredient(ingredient.id);
    QList<Ingredient> ingredients;
    if (!recipes.isEmpty())
        ingredients = co_await store.getIngredients();
    for (Recipe recipe : recipes) {
        bool matched = false;
        for (RecipeItem& line : recipe.items) {
            if (line.ingredient.id != ingredient.id)
                continue;
            matched = true;
            line.ingredient = ingredient;
            // A recipe line's price covers its whole amount: 0.5 at 10000 makes 5000. Without a
            // unit price the line keeps the price it had.
            if (ingredient.unitPrice)
                line.price = line.amount * *ingredient.unitPrice;
        }
        if (!matched)
            continue;
        recipe.updatedDate = DateTime::now();
        co_await store.saveRecipe(recipe);

        double sum = 0;
        for (const RecipeItem& line : recipe.items)
            sum += line.ingredient.unitPrice.value_or(0) * line.amount;
        for (const Ingredient& listed : ingredients) {
            if (listed.recipeId != recipe.id)
                continue;
            // Re-read under the lock: the list above may be older than a
            // stock change made meanwhile.
            auto lock = co_await ingredientStockLocks().lock(listed.id);
            std::optional<Ingredient> semi = co_await store.getIngredient(listed.id);
            // The quantity is the divisor below, so an ingredient with no stock keeps its price.
            // Written as a negated comparison, the test also stops a value that is not a number.
            if (!semi || !(semi->quantity > 0))
                continue;
            semi->unitPrice = sum / semi->quantity;
            semi->updatedAt = DateTime::now();
            const IngredientNotes notes = ingredientNotes();
            co_await store.saveIngredient(*semi, std::nullopt, StockBooking::Book, notes);
        }

        // A recipe and its product share one id, so the recipe's id finds the product. Only a
        // product with useRecipeCost has its price replaced.
        std::optional<Product> product = co_await products.getProductById(recipe.id);
        if (product && product->useRecipeCost) {
            double cost = 0;
            for (const RecipeItem& line : recipe.items)
                cost += line.price ? *line.price : line.amount * line.ingredient.unitPrice.value_or(0);
            // The percentage goes on top of the cost: 8000 with 25 percent gives 8000 × 1.25 =
            // 10000. ProductMonitoringService::priceCost undoes the same step.
            product->price = cost * (product->percent / 100 + 1);
            product->updatedDate = DateTime::now().toIso8601();
            co_await products.updateCopy(*product, product->id);
        }
    }
}

QCoro::Task<> RecipeController::syncIngredientToProduct(Ingredient ingredient)
{
    // The stock of an ingredient tied to a recipe of its own is not passed on to products.
    if (ingredient.recipeId)
        co_return;
    RecipeDatabase store;
    ProductDatabase products;
    // The stock is taken from the store, not from the argument, which may be older by now; an
    // ingredient deleted since then changes no product.
    const std::optional<Ingredient> stored = co_await store.getIngredient(ingredient.id);
    if (!stored)
        co_return;
    for (const QString& productId : co_await store.mirrorRecipeIds(ingredient.id)) {
        std::optional<Product> product = co_await products.getProductById(productId);
        if (!product)
            continue;
        // The product takes over the stock figure itself and not a difference, so running this
        // twice gives the same result.
        product->amount = stored->quantity;
        co_await products.update(*product, product->id);
    }
}
