#include "controllers/catalogue_controllers.h"

#include "controllers/recipe_controller.h"
#include "core/config/app_text.h"
#include "core/database/category_database.h"
#include "core/database/customer_database.h"
#include "core/database/employee_database.h"
#include "core/database/isar_database.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/database/product_measure_database.h"
#include "core/database/recipe_database.h"
#include "core/database/role_database.h"
#include "core/database/transactions_database.h"
#include "core/services/image_service.h"
#include "core/services/logger_service.h"
#include "core/utils/uuid.h"
#include "providers/catalogue_providers.h"
#include "providers/warehouse_providers.h"

#include <QDebug>

namespace {

using Refresh = std::function<void(ProviderContainer&)>;

template <typename P>
Refresh invalidating(const P& provider)
{
    return [&provider](ProviderContainer& c) { c.invalidate(provider); };
}

LoggerService::Entry auditEntry(const QString& id, const std::optional<QString>& value = std::nullopt)
{
    LoggerService::Entry entry;
    entry.itemId = id;
    entry.newValue = value;
    return entry;
}

std::function<QCoro::Task<>()> auditOf(ActionType action, LogType subject, QString id,
                                       std::optional<QString> value = std::nullopt)
{
    return [=]() -> QCoro::Task<> {
        const LoggerService::Entry entry = auditEntry(id, value);
        co_await LoggerService::save(action, subject, entry);
    };
}

QString jsonText(const Json& j)
{
    return json::dumpString(j);
}

QString employeeText(const Employee& e)
{
    Json j = e.toJson();
    j.erase("pincode");
    return jsonText(j);
}

} // namespace

// ---- categories

QCoro::Task<> CategoryController::create(Category category)
{
    co_await save(category.name, QString::fromLatin1("categoryNameInputError"),
                  {.store = [category]() -> QCoro::Task<> { co_await CategoryDatabase().set(category); },
                   .refresh = invalidating(categoryProvider),
                   .closes = 2});
}

QCoro::Task<> CategoryController::update(Category category, bool force)
{
    co_await save(category.name, QString::fromLatin1("categoryNameInputError"),
                  {.store = [category]() -> QCoro::Task<> { co_await CategoryDatabase().update(category, category.id); },
                   .refresh = invalidating(categoryProvider),
                   .closes = force ? 1 : 2});
}

QCoro::Task<> CategoryController::forceUpdate(Category category)
{
    co_await save(category.name, QString::fromLatin1("categoryNameInputError"),
                  {.store = [category]() -> QCoro::Task<> { co_await CategoryDatabase().update(category, category.id); },
                   .refresh = invalidating(categoryProvider),
                   .closes = 1,
                   .refreshAfterClose = true});
}

QCoro::Task<> CategoryController::delete_(QString id)
{
    co_await remove(QString::fromLatin1("deleteCategoryQuestion"),
                    {.store = [id]() -> QCoro::Task<> { co_await CategoryDatabase().delete_(id); },
                     .refresh = invalidating(categoryProvider)});
}

// ---- places

QCoro::Task<> PlaceController::create(Place place, bool multiple)
{
    co_await save(place.name, QString::fromLatin1("placeNameInputError"),
                  {.store = [place]() -> QCoro::Task<> { co_await PlaceDatabase().set(place); },
                   .audit = auditOf(ActionType::create, LogType::place, place.id, jsonText(place.toJson())),
                   .refresh = invalidating(placesProvider),
                   .closes = multiple ? 1 : 2});
}

QCoro::Task<> PlaceController::update(Place place)
{
    co_await save(place.name, QString::fromLatin1("placeNameInputError"),
                  {.store = [place]() -> QCoro::Task<> { co_await PlaceDatabase().update(place, place.id); },
                   .audit = auditOf(ActionType::update, LogType::place, place.id, jsonText(place.toJson())),
                   .refresh = invalidating(placesProvider),
                   .closes = 2});
}

QCoro::Task<> PlaceController::forceUpdate(Place place)
{
    co_await save(place.name, QString::fromLatin1("placeNameInputError"),
                  {.store = [place]() -> QCoro::Task<> { co_await PlaceDatabase().update(place, place.id); },
                   .audit = auditOf(ActionType::update, LogType::place, place.id, jsonText(place.toJson())),
                   .refresh = invalidating(placesProvider),
                   .closes = 1});
}

QCoro::Task<> PlaceController::delete_(QString id, std::optional<Place> father)
{
    co_await remove(QString::fromLatin1("deletePlaceQuestionText"),
                    {.store = [id, father]() -> QCoro::Task<> { co_await PlaceDatabase().delete_(id, father); },
                     .audit = auditOf(ActionType::delete_, LogType::place, id),
                     .refresh = invalidating(placesProvider),
                     .closes = father ? 2 : 1});
}

// ---- measures

QCoro::Task<> ProductMeasureController::create(ProductMeasure measure)
{
    co_await save(measure.name, QString::fromLatin1("productMeasureInputError"),
                  {.store = [measure]() -> QCoro::Task<> { co_await ProductMeasureDatabase().set(measure); },
                   .refresh = invalidating(productMeasureProvider),
                   .closes = 2});
}

QCoro::Task<> ProductMeasureController::update(ProductMeasure measure)
{
    co_await save(measure.name, QString::fromLatin1("productMeasureInputError"),
                  {.store = [measure]() -> QCoro::Task<> { co_await ProductMeasureDatabase().update(measure, measure.id); },
                   .refresh = invalidating(productMeasureProvider),
                   .closes = 2});
}

QCoro::Task<> ProductMeasureController::delete_(QString id)
{
    co_await remove(QString::fromLatin1("deleteMeasureQuestionText"),
                    {.store = [id]() -> QCoro::Task<> { co_await ProductMeasureDatabase().delete_(id); },
                     .refresh = invalidating(productMeasureProvider)});
}

// ---- customers

QCoro::Task<> CustomerController::create(Customer customer)
{
    co_await save(customer.name, QString::fromLatin1("customerNameInputError"),
                  {.store = [customer]() -> QCoro::Task<> { co_await CustomerDatabase().set(customer); },
                   .refresh = invalidating(customerProvider),
                   .closes = 2});
}

QCoro::Task<> CustomerController::update(Customer customer)
{
    co_await save(customer.name, QString::fromLatin1("customerNameInputError"),
                  {.store = [customer]() -> QCoro::Task<> { co_await CustomerDatabase().update(customer, customer.id); },
                   .refresh = invalidating(customerProvider),
                   .closes = 2});
}

QCoro::Task<> CustomerController::delete_(QString id)
{
    co_await remove(QString::fromLatin1("deleteCustomerControllerText"),
                    {.store = [id]() -> QCoro::Task<> { co_await CustomerDatabase().delete_(id); },
                     .refresh = invalidating(customerProvider)});
}

// ---- money transactions

QCoro::Task<> TransactionController::create(Transaction transaction)
{
    auto stored = std::make_shared<Transaction>(transaction);
    co_await save(QString(), QString(),
                  {.store = [stored]() -> QCoro::Task<> {
                       co_await TransactionsDatabase(IsarDatabase::instance().isar()).set(*stored);
                   },
                   .audit = [stored]() -> QCoro::Task<> {
                       const LoggerService::Entry entry = auditEntry(stored->id, jsonText(stored->toJson()));
                       co_await LoggerService::save(ActionType::create, LogType::transaction, entry);
                   },
                   .refresh = invalidating(transactionProvider),
                   .closes = 1});
}

QCoro::Task<> TransactionController::update(Transaction transaction)
{
    co_await save(QString(), QString(),
                  {.store = [transaction]() -> QCoro::Task<> {
                       co_await TransactionsDatabase(IsarDatabase::instance().isar()).update(transaction, transaction.id);
                   },
                   .audit = auditOf(ActionType::update, LogType::transaction, transaction.id,
                                    jsonText(transaction.toJson())),
                   .refresh = invalidating(transactionProvider),
                   .closes = 1});
}

QCoro::Task<> TransactionController::delete_(QString id)
{
    co_await remove(QString::fromLatin1("deleteTransactionQuestionText"),
                    {.store = [id]() -> QCoro::Task<> {
                         co_await TransactionsDatabase(IsarDatabase::instance().isar()).delete_(id);
                     },
                     .audit = auditOf(ActionType::delete_, LogType::transaction, id),
                     .refresh = invalidating(transactionProvider)});
}

// ---- staff

QCoro::Task<> EmployeeController::create(Employee employee)
{
    co_await save(employee.fullname, QString::fromLatin1("nameInputError"),
                  {.store = [employee]() -> QCoro::Task<> { co_await EmployeeDatabase().set(employee); },
                   .audit = auditOf(ActionType::create, LogType::employee, employee.id, employeeText(employee)),
                   .refresh = invalidating(employeeProvider),
                   .closes = 2});
}

QCoro::Task<> EmployeeController::update(Employee employee)
{
    co_await save(employee.fullname, QString::fromLatin1("nameInputError"),
                  {.store = [employee]() -> QCoro::Task<> { co_await EmployeeDatabase().update(employee, employee.id); },
                   .audit = auditOf(ActionType::update, LogType::employee, employee.id, employeeText(employee)),
                   .refresh = invalidating(employeeProvider),
                   .closes = 2});
}

QCoro::Task<> EmployeeController::delete_(QString id)
{
    co_await remove(QString::fromLatin1("deleteEmployeeRequest"),
                    {.store = [id]() -> QCoro::Task<> { co_await EmployeeDatabase().delete_(id); },
                     .audit = auditOf(ActionType::delete_, LogType::employee, id),
                     .refresh = invalidating(employeeProvider)});
}

QCoro::Task<> EmployeeController::createRole(Role role)
{
    co_await save(role.name, QString::fromLatin1("nameInputError"),
                  {.store = [role]() -> QCoro::Task<> { co_await RoleDatabase().set(role); },
                   .audit = auditOf(ActionType::create, LogType::employee, role.id, jsonText(role.toJson())),
                   .refresh = invalidating(roleProvider),
                   .closes = 2});
}

QCoro::Task<> EmployeeController::updateRole(Role role)
{
    co_await save(role.name, QString::fromLatin1("nameInputError"),
                  {.store = [role]() -> QCoro::Task<> { co_await RoleDatabase().update(role, role.id); },
                   .audit = auditOf(ActionType::update, LogType::employee, role.id, jsonText(role.toJson())),
                   .refresh = invalidating(roleProvider),
                   .closes = 2});
}

QCoro::Task<> EmployeeController::deleteRole(QString id)
{
    co_await remove(QString::fromLatin1("deleteRoleQuestion"),
                    {.store = [id]() -> QCoro::Task<> { co_await RoleDatabase().delete_(id); },
                     .audit = auditOf(ActionType::delete_, LogType::employee, id),
                     .refresh = invalidating(roleProvider)});
}

// ---- products

ProductController::ProductController(ControllerContextPtr context, std::function<void()> onSaved)
    : AppController(std::move(context)), _onSaved(std::move(onSaved))
{
}

QCoro::Task<> ProductController::create(Product product)
{
    if (product.name.isEmpty()) {
        error(appText(QStringLiteral("productNameInputError")));
        co_return;
    }
    _context->showLoading();
    QStringList copied;
    for (const QString& image : product.images.value_or(QStringList())) {
        try {
            copied.append(co_await ImageService::copyImageToAppFolder(image));
        } catch (const std::exception& e) {
            qWarning().noquote() << QString::fromUtf8(e.what());
        }
    }
    product.images = copied;
    product.oldImage = copied.isEmpty() ? std::nullopt : std::optional<QString>(copied.first());
    product.id = Uuid::v4();

    auto stored = std::make_shared<Product>(product);
    const bool ok = co_await run(
        {.store = [stored]() -> QCoro::Task<> { co_await ProductDatabase().set(*stored); },
         .audit = [stored]() -> QCoro::Task<> {
             const LoggerService::Entry entry = auditEntry(stored->id, jsonText(stored->toJson()));
             co_await LoggerService::save(ActionType::create, LogType::product, entry);
         },
         .then = [stored, context = _context]() -> QCoro::Task<> {
             if (stored->barcode && !stored->barcode->isEmpty()) {
                 try {
                     co_await RecipeController(context).saveIngredientFromProduct(*stored);
                 } catch (const std::exception& e) {
                     qWarning().noquote() << QStringLiteral("Auto ingredient creation error: ")
                                                 + QString::fromUtf8(e.what());
                 }
             }
         },
         .refresh = invalidating(productsProvider),
         .closes = 1});
    if (ok && _onSaved)
        _onSaved();
}

QCoro::Task<> ProductController::update(Product product)
{
    if (product.name.isEmpty()) {
        error(appText(QStringLiteral("productNameInputError")));
        co_return;
    }
    _context->showLoading();
    QStringList copied;
    for (const QString& image : product.images.value_or(QStringList())) {
        try {
            copied.append(co_await ImageService::copyImageToAppFolder(image));
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("image update error: ") + QString::fromUtf8(e.what());
        }
    }
    const std::optional<QString> imagePath =
        copied.isEmpty() ? std::nullopt : std::optional<QString>(copied.first());
    const bool ok = co_await run(
        {.store = [product, imagePath]() -> QCoro::Task<> {
             co_await ProductDatabase().update(product, product.id, imagePath);
         },
         .audit = [product]() -> QCoro::Task<> {
             const LoggerService::Entry entry = auditEntry(product.id, jsonText(product.toJson()));
             co_await LoggerService::save(ActionType::update, LogType::product, entry);
         },
         .then = [this, product]() -> QCoro::Task<> { co_await onUpdateChanges(product); },
         .refresh =
             [](ProviderContainer& c) {
                 c.invalidate(productsProvider);
                 c.invalidate(recipesProvider);
             },
         .closes = 1});
    if (ok && _onSaved)
        _onSaved();
}

QCoro::Task<> ProductController::onUpdateChanges(Product product)
{
    RecipeDatabase recipes;
    const std::optional<Recipe> recipe = co_await recipes.productRecipe(product.id);
    if (!recipe) {
        qInfo().noquote() << QStringLiteral("Recipe not found for product: ") + product.id;
        co_return;
    }
    if (recipe->items.size() == 1 && recipe->items.first().amount == 1.0) {
        std::optional<Ingredient> ingredient = co_await recipes.getIngredient(recipe->items.first().ingredient.id);
        if (ingredient && ingredient->quantity != product.amount) {
            ingredient->quantity = product.amount;
            ingredient->unitPrice = product.price;
            ingredient->name = product.name;
            ingredient->updatedAt = DateTime::now();
            co_await recipes.saveIngredient(*ingredient, product);
            qInfo().noquote() << QStringLiteral("Ingredient synced: %1 amount=%2").arg(ingredient->name).arg(ingredient->quantity);
        }
    }
    co_await recipes.saveRecipe(Recipe(recipe->items, product, DateTime::now()));
}

QCoro::Task<> ProductController::delete_(QString id, std::function<void()> callback)
{
    if (!co_await _context->confirm(appText(QString::fromLatin1("deleteProductQuestion"))))
        co_return;
    _context->showLoading();
    const bool ok = co_await run(
        {.store = [id]() -> QCoro::Task<> { co_await ProductDatabase().delete_(id); },
         .audit = [id]() -> QCoro::Task<> {
             const LoggerService::Entry entry = auditEntry(id);
             co_await LoggerService::save(ActionType::delete_, LogType::product, entry);
         },
         .then = [id]() -> QCoro::Task<> { co_await RecipeDatabase().deleteRecipe(id); },
         .refresh =
             [](ProviderContainer& c) {
                 c.invalidate(productsProvider);
                 c.invalidate(recipesProvider);
             },
         .closes = 1});
    if (ok && callback)
        callback();
}
