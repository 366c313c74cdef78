/*
 * Turns the edits of the catalogue, place, customer, measure, money and staff screens into a Step:
 * a store action, an optional audit entry, an optional follow-up, the provider to invalidate and
 * the number of routes to close. Most operations hand that Step to save() or remove() with a text
 * key; products call run() themselves, because picture copying, a stock check or a callback
 * surrounds the Step. The employee store action first compares the PIN with the administrator's. A
 * product update goes on to the recipe tables, where a typed stock is booked on the product's own
 * ingredient before the recipe is saved again.
 */
#include "controllers/catalogue_controllers.h"

#include "controllers/recipe_controller.h"
#include "controllers/stock_notes.h"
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
#include "core/database/warehouse_transaction_database.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "core/services/image_service.h"
#include "core/services/logger_service.h"
#include "core/utils/async.h"
#include "core/utils/keyed_async_mutex.h"
#include "core/utils/pin_hash.h"
#include "core/utils/uuid.h"
#include "providers/app_state_provider.h"
#include "providers/catalogue_providers.h"
#include "providers/warehouse_providers.h"

#include <QDebug>

namespace {

using Refresh = std::function<void(ProviderContainer&)>;

// A product kept as one ingredient of its own (one recipe line of amount
// 1): its stock is that ingredient's, and a figure typed for it is booked
// there.
bool keptAsOwnIngredient(const Recipe& recipe)
{
    // The size test comes first, so first() is not reached on an empty list. One line of amount 1
    // gives true; one line of 0.5, or two lines of 1, gives false.
    return recipe.items.size() == 1 && recipe.items.first().amount == 1.0;
}

// Builds the refresh action of a Step that has a single provider to invalidate.
template <typename P>
Refresh invalidating(const P& provider)
{
    // The provider is captured by reference, so it must outlive the Step. Pass only the global
    // provider objects; a temporary would leave the lambda with a dangling reference.
    return [&provider](ProviderContainer& c) { c.invalidate(provider); };
}

// Without a value, newValue stays empty; the delete operations use it that way, having only an id
// to record.
LoggerService::Entry auditEntry(const QString& id, const std::optional<QString>& value = std::nullopt)
{
    LoggerService::Entry entry;
    entry.itemId = id;
    entry.newValue = value;
    return entry;
}

// Wraps a log entry as the audit action of a Step. The id and the text are fixed when the Step is
// built, before the store runs, so this suits records whose logged form does not depend on what
// the store does. Where it may, the callers write their own lambda around a shared object.
std::function<QCoro::Task<>()> auditOf(ActionType action, LogType subject, QString id,
                                       std::optional<QString> value = std::nullopt)
{
    // Captures of a coroutine lambda live in the lambda object, not in the coroutine frame. The
    // Step that holds it therefore has to stay alive until the returned task has finished; the
    // same goes for the other lambdas here.
    return [=]() -> QCoro::Task<> {
        const LoggerService::Entry entry = auditEntry(id, value);
        co_await LoggerService::save(action, subject, entry);
    };
}

QString jsonText(const Json& j)
{
    return json::dumpString(j);
}

// Audit text of an employee. The "pincode" entry is erased from the JSON form before it is turned
// into text, so the PIN field never reaches the log; use this instead of jsonText(e.toJson())
// wherever an employee is logged.
QString employeeText(const Employee& e)
{
    Json j = e.toJson();
    j.erase("pincode");
    return jsonText(j);
}

// The PIN rule the employee store cannot see: a new PIN must not be the
// administrator PIN of the settings. Hashing runs off the event loop. An
// empty PIN (kept as stored on an update) and an already stored text are
// left to the store.
QVariantMap employeePinIsAdminWorker(const QVariantMap& in)
{
    // The two texts are not interchangeable: the first is the PIN as the settings keep it, the
    // second the one just typed.
    const bool same = PinHash::matches(in.value(QStringLiteral("admin")).toString(),
                                       in.value(QStringLiteral("pin")).toString());
    return {{QStringLiteral("same"), same}};
}

// Throws when the typed PIN equals the administrator's and otherwise returns quietly. The callers
// await it inside their store action ahead of the database call, so a refusal leaves the employee
// unwritten.
QCoro::Task<> checkNewEmployeePin(ProviderContainer& providers, QString pin)
{
    // A text that is not a well-formed PIN cannot be a newly typed one, so the settings are not
    // read and no worker is started for it.
    if (!PinHash::isWellFormed(pin))
        co_return;
    const AppModel settings = co_await providers.future(appStateProvider);
    // With no administrator PIN set there is nothing to collide with.
    if (settings.pincode.isEmpty())
        co_return;
    // The worker receives only this map, so the settings are read here, on the event loop, and
    // both texts are copied in under the keys the worker looks up.
    QVariantMap input;
    input.insert(QStringLiteral("admin"), settings.pincode);
    input.insert(QStringLiteral("pin"), pin);
    const QVariantMap out = co_await Async::runWorker(employeePinIsAdminWorker, std::move(input));
    if (out.value(QStringLiteral("same")).toBool())
        throw std::runtime_error(appText(QStringLiteral("pinInUseError")).toStdString());
}

// The store's PIN refusals as the screen's own message.
QString pinRefusalText(const EmployeePinError& e)
{
    // Two outcomes only: InUse has its own text, and every other reason is shown as a format
    // error. A reason added to the enum later would also come out as the format text until it is
    // handled here.
    return appText(e.reason() == EmployeePinError::Reason::InUse ? QStringLiteral("pinInUseError")
                                                                : QStringLiteral("pinFormatError"));
}

} // namespace

// ---- categories

QCoro::Task<> CategoryController::create(Category category)
{
    // The temporary database object lives until the awaited call has completed, because a
    // temporary lasts to the end of the full co_await expression. The category is captured by
    // value, since the action runs after the Step has been built.
    Step step{.store = [category]() -> QCoro::Task<> { co_await CategoryDatabase().set(category); },
              .refresh = invalidating(categoryProvider),
              .closes = 2};
    const QString key = QStringLiteral("categoryNameInputError");
    co_await save(category.name, key, std::move(step));
}

// Closes 2 routes for an ordinary edit, the loading dialog and the editor, and 1 when `force` is
// set, as no editor is open then.
QCoro::Task<> CategoryController::update(Category category, bool force)
{
    Step step{.store = [category]() -> QCoro::Task<> { co_await CategoryDatabase().update(category, category.id); },
              .refresh = invalidating(categoryProvider),
              .closes = force ? 1 : 2};
    const QString key = QStringLiteral("categoryNameInputError");
    co_await save(category.name, key, std::move(step));
}

// Does the same store call as update() with `force`, with one difference: refreshAfterClose asks
// for the list to be refreshed after the dialog has closed instead of before.
QCoro::Task<> CategoryController::forceUpdate(Category category)
{
    Step step{.store = [category]() -> QCoro::Task<> { co_await CategoryDatabase().update(category, category.id); },
              .refresh = invalidating(categoryProvider),
              .closes = 1,
              .refreshAfterClose = true};
    const QString key = QStringLiteral("categoryNameInputError");
    co_await save(category.name, key, std::move(step));
}

// Leaves `closes` at the Step's default, and the key given to remove() names a question and not an
// input error. The other plain deletes of this kind follow the same pattern.
QCoro::Task<> CategoryController::delete_(QString id)
{
    Step step{.store = [id]() -> QCoro::Task<> { co_await CategoryDatabase().delete_(id); },
              .refresh = invalidating(categoryProvider)};
    const QString key = QStringLiteral("deleteCategoryQuestion");
    co_await remove(key, std::move(step));
}

// ---- places

QCoro::Task<> PlaceController::create(Place place, bool multiple)
{
    Step step{.store = [place]() -> QCoro::Task<> { co_await PlaceDatabase().set(place); },
              .audit = auditOf(ActionType::create, LogType::place, place.id, jsonText(place.toJson())),
              .refresh = invalidating(placesProvider),
              .closes = multiple ? 1 : 2};
    const QString key = QStringLiteral("placeNameInputError");
    co_await save(place.name, key, std::move(step));
}

// Stores the list inside a single Step, so there is one dialog, one refresh and one outcome for
// all places. The places are written one at a time without a surrounding transaction here: if the
// third of five throws, the loop ends there and nothing in this method takes back the first two.
QCoro::Task<> PlaceController::createMany(QList<Place> places)
{
    if (places.isEmpty())
        co_return;
    // The limit is inclusive: 100 places go through, 101 are refused before the dialog opens, with
    // none of them stored.
    if (places.size() > maxCount) {
        error(appText(QStringLiteral("placesCountLimit")).arg(maxCount));
        co_return;
    }
    // save() takes a single name, so only the first place's name is handed to its check; the
    // caller answers for the names of the others.
    const QString name = places.first().name;
    Step step{.store = [places]() -> QCoro::Task<> {
                  PlaceDatabase store;
                  for (const Place& place : places) {
                      // The entry is built from the record that set() returns and not from the one
                      // passed in, so the log shows the id and values as stored.
                      const Place stored = co_await store.set(place);
                      // Auditing sits in the loop, since the Step's own audit action would run
                      // once for the whole list. A failure to log is reported and swallowed for
                      // that place alone; letting it out would end the loop and leave the
                      // remaining places unstored.
                      try {
                          const LoggerService::Entry entry = auditEntry(stored.id, jsonText(stored.toJson()));
                          co_await LoggerService::save(ActionType::create, LogType::place, entry);
                      } catch (...) {
                          Async::reportError(QStringLiteral("audit"), Async::describeCurrentException());
                      }
                  }
              },
              .refresh = invalidating(placesProvider),
              .closes = 1};
    co_await save(name, QStringLiteral("placeNameInputError"), std::move(step));
}

// Passes on the result of save(), so the caller can tell a stored place from a refused or failed
// one. forceUpdate() does the same store and audit but closes one route and drops the result.
QCoro::Task<bool> PlaceController::update(Place place)
{
    Step step{.store = [place]() -> QCoro::Task<> { co_await PlaceDatabase().update(place, place.id); },
              .audit = auditOf(ActionType::update, LogType::place, place.id, jsonText(place.toJson())),
              .refresh = invalidating(placesProvider),
              .closes = 2};
    const QString key = QStringLiteral("placeNameInputError");
    co_return co_await save(place.name, key, std::move(step));
}

QCoro::Task<> PlaceController::forceUpdate(Place place)
{
    Step step{.store = [place]() -> QCoro::Task<> { co_await PlaceDatabase().update(place, place.id); },
              .audit = auditOf(ActionType::update, LogType::place, place.id, jsonText(place.toJson())),
              .refresh = invalidating(placesProvider),
              .closes = 1};
    const QString key = QStringLiteral("placeNameInputError");
    co_await save(place.name, key, std::move(step));
}

// `father` serves two purposes: it is handed to the store along with the id, and its presence
// decides whether 2 routes or 1 are closed.
QCoro::Task<> PlaceController::delete_(QString id, std::optional<Place> father)
{
    Step step{.store = [id, father]() -> QCoro::Task<> { co_await PlaceDatabase().delete_(id, father); },
              .audit = auditOf(ActionType::delete_, LogType::place, id),
              .refresh = invalidating(placesProvider),
              .closes = father ? 2 : 1};
    const QString key = QStringLiteral("deletePlaceQuestionText");
    co_await remove(key, std::move(step));
}

// ---- measures

QCoro::Task<> ProductMeasureController::create(ProductMeasure measure)
{
    Step step{.store = [measure]() -> QCoro::Task<> { co_await ProductMeasureDatabase().set(measure); },
              .refresh = invalidating(productMeasureProvider),
              .closes = 2};
    const QString key = QStringLiteral("productMeasureInputError");
    co_await save(measure.name, key, std::move(step));
}

QCoro::Task<> ProductMeasureController::update(ProductMeasure measure)
{
    Step step{.store = [measure]() -> QCoro::Task<> { co_await ProductMeasureDatabase().update(measure, measure.id); },
              .refresh = invalidating(productMeasureProvider),
              .closes = 2};
    const QString key = QStringLiteral("productMeasureInputError");
    co_await save(measure.name, key, std::move(step));
}

QCoro::Task<> ProductMeasureController::delete_(QString id)
{
    Step step{.store = [id]() -> QCoro::Task<> { co_await ProductMeasureDatabase().delete_(id); },
              .refresh = invalidating(productMeasureProvider)};
    const QString key = QStringLiteral("deleteMeasureQuestionText");
    co_await remove(key, std::move(step));
}

// ---- customers

QCoro::Task<> CustomerController::create(Customer customer)
{
    Step step{.store = [customer]() -> QCoro::Task<> { co_await CustomerDatabase().set(customer); },
              .refresh = invalidating(customerProvider),
              .closes = 2};
    const QString key = QStringLiteral("customerNameInputError");
    co_await save(customer.name, key, std::move(step));
}

QCoro::Task<> CustomerController::update(Customer customer)
{
    Step step{.store = [customer]() -> QCoro::Task<> { co_await CustomerDatabase().update(customer, customer.id); },
              .refresh = invalidating(customerProvider),
              .closes = 2};
    const QString key = QStringLiteral("customerNameInputError");
    co_await save(customer.name, key, std::move(step));
}

QCoro::Task<> CustomerController::delete_(QString id)
{
    Step step{.store = [id]() -> QCoro::Task<> { co_await CustomerDatabase().delete_(id); },
              .refresh = invalidating(customerProvider)};
    const QString key = QStringLiteral("deleteCustomerControllerText");
    co_await remove(key, std::move(step));
}

// ---- money transactions

QCoro::Task<> TransactionController::create(Transaction transaction)
{
    // The store and audit actions share this one object. The audit text is made when the audit
    // runs, so anything set() writes into the transaction also shows in the log; two separate
    // copies would lose that.
    auto stored = std::make_shared<Transaction>(transaction);
    Step step{.store = [stored]() -> QCoro::Task<> {
                  co_await TransactionsDatabase(IsarDatabase::instance().isar()).set(*stored);
              },
              .audit = [stored]() -> QCoro::Task<> {
                  const LoggerService::Entry entry = auditEntry(stored->id, jsonText(stored->toJson()));
                  co_await LoggerService::save(ActionType::create, LogType::transaction, entry);
              },
              .refresh = invalidating(transactionProvider),
              .closes = 1};
    // Transactions have no name to check.
    const QString none;
    co_await save(none, none, std::move(step));
}

// The audit text is taken from the transaction as passed in, before the store runs. The id is
// already known here, so no shared object is needed as in create().
QCoro::Task<> TransactionController::update(Transaction transaction)
{
    Step step{.store = [transaction]() -> QCoro::Task<> {
                  co_await TransactionsDatabase(IsarDatabase::instance().isar()).update(transaction, transaction.id);
              },
              .audit = auditOf(ActionType::update, LogType::transaction, transaction.id,
                               jsonText(transaction.toJson())),
              .refresh = invalidating(transactionProvider),
              .closes = 1};
    const QString none;
    co_await save(none, none, std::move(step));
}

QCoro::Task<> TransactionController::delete_(QString id)
{
    Step step{.store = [id]() -> QCoro::Task<> {
                  co_await TransactionsDatabase(IsarDatabase::instance().isar()).delete_(id);
              },
              .audit = auditOf(ActionType::delete_, LogType::transaction, id),
              .refresh = invalidating(transactionProvider)};
    const QString key = QStringLiteral("deleteTransactionQuestionText");
    co_await remove(key, std::move(step));
}

// ---- staff

QCoro::Task<> EmployeeController::create(Employee employee)
{
    // The store action needs the providers for the PIN check. It captures a plain pointer to them,
    // so the container must outlive the running Step.
    ProviderContainer* providers = &_context->providers();
    // The PIN check belongs inside the store action: its exception then takes the same path as any
    // failed store, and the check is over before the employee is written.
    Step step{.store = [employee, providers]() -> QCoro::Task<> {
                  co_await checkNewEmployeePin(*providers, employee.pincode);
                  // Only the store's own PIN refusal is translated into a text for the screen; any
                  // other exception passes through unchanged. The administrator check stays
                  // outside the try, as it already throws its final text.
                  try {
                      co_await EmployeeDatabase().set(employee);
                  } catch (const EmployeePinError& e) {
                      throw std::runtime_error(pinRefusalText(e).toStdString());
                  }
              },
              .audit = auditOf(ActionType::create, LogType::employee, employee.id, employeeText(employee)),
              .refresh = invalidating(employeeProvider),
              .closes = 2};
    const QString key = QStringLiteral("nameInputError");
    co_await save(employee.fullname, key, std::move(step));
}

QCoro::Task<> EmployeeController::update(Employee employee)
{
    ProviderContainer* providers = &_context->providers();
    Step step{.store = [employee, providers]() -> QCoro::Task<> {
                  // The same check as on create, because an edit can bring in a new PIN too; one
                  // that is left empty falls through to the store.
                  co_await checkNewEmployeePin(*providers, employee.pincode);
                  try {
                      co_await EmployeeDatabase().update(employee, employee.id);
                  } catch (const EmployeePinError& e) {
                      throw std::runtime_error(pinRefusalText(e).toStdString());
                  }
              },
              .audit = auditOf(ActionType::update, LogType::employee, employee.id, employeeText(employee)),
              .refresh = invalidating(employeeProvider),
              .closes = 2};
    const QString key = QStringLiteral("nameInputError");
    co_await save(employee.fullname, key, std::move(step));
}

QCoro::Task<> EmployeeController::delete_(QString id)
{
    Step step{.store = [id]() -> QCoro::Task<> { co_await EmployeeDatabase().delete_(id); },
              .audit = auditOf(ActionType::delete_, LogType::employee, id),
              .refresh = invalidating(employeeProvider)};
    const QString key = QStringLiteral("deleteEmployeeRequest");
    co_await remove(key, std::move(step));
}

// Roles have their own table and provider but are logged under LogType::employee, so in the log a
// role entry differs from a staff entry only by its id and JSON text. updateRole() and
// deleteRole() do the same.
QCoro::Task<> EmployeeController::createRole(Role role)
{
    Step step{.store = [role]() -> QCoro::Task<> { co_await RoleDatabase().set(role); },
              .audit = auditOf(ActionType::create, LogType::employee, role.id, jsonText(role.toJson())),
              .refresh = invalidating(roleProvider),
              .closes = 2};
    const QString key = QStringLiteral("nameInputError");
    co_await save(role.name, key, std::move(step));
}

QCoro::Task<> EmployeeController::updateRole(Role role)
{
    Step step{.store = [role]() -> QCoro::Task<> { co_await RoleDatabase().update(role, role.id); },
              .audit = auditOf(ActionType::update, LogType::employee, role.id, jsonText(role.toJson())),
              .refresh = invalidating(roleProvider),
              .closes = 2};
    const QString key = QStringLiteral("nameInputError");
    co_await save(role.name, key, std::move(step));
}

QCoro::Task<> EmployeeController::deleteRole(QString id)
{
    Step step{.store = [id]() -> QCoro::Task<> { co_await RoleDatabase().delete_(id); },
              .audit = auditOf(ActionType::delete_, LogType::employee, id),
              .refresh = invalidating(roleProvider)};
    const QString key = QStringLiteral("deleteRoleQuestion");
    co_await remove(key, std::move(step));
}

// ---- products

ProductController::ProductController(ControllerContextPtr context, std::function<void()> onSaved)
    : AppController(std::move(context)), _onSaved(std::move(onSaved))
{
}

// Calls run() and not save(), so the name is checked here, ahead of the dialog and the copying: a
// refused product leaves no picture files behind.
QCoro::Task<> ProductController::create(Product product)
{
    if (product.name.isEmpty()) {
        error(appText(QStringLiteral("productNameInputError")));
        co_return;
    }
    _context->showLoading();
    QStringList copied;
    const QStringList pictures = product.images.value_or(QStringList());
    // A picture that cannot be copied is logged and left out, and the product is still created.
    // With three pictures of which the first fails, `copied` holds the second and third, and the
    // second becomes oldImage below.
    for (const QString& image : pictures) {
        try {
            copied.append(co_await ImageService::copyImageToAppFolder(image));
        } catch (const std::exception& e) {
            qWarning().noquote() << QString::fromUtf8(e.what());
        }
    }
    product.images = copied;
    product.oldImage = copied.isEmpty() ? std::nullopt : std::optional<QString>(copied.first());
    // Replaces whatever id the caller set. It has to happen before the shared copy is made,
    // because the store, the audit and the ingredient step all take the id from that copy.
    product.id = Uuid::v4();

    auto stored = std::make_shared<Product>(product);
    Step step{.store = [stored]() -> QCoro::Task<> { co_await ProductDatabase().set(*stored); },
              .audit = [stored]() -> QCoro::Task<> {
                  const LoggerService::Entry entry = auditEntry(stored->id, jsonText(stored->toJson()));
                  co_await LoggerService::save(ActionType::create, LogType::product, entry);
              },
              .then = [stored, context = _context]() -> QCoro::Task<> {
                  // Only a product with a non-empty barcode gets its own ingredient at this point;
                  // another one gets it when a stock is first typed for it, in setStock(). An
                  // error here is logged and not passed on, so the product already stored still
                  // counts as created.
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
              .closes = 1};
    const bool ok = co_await run(std::move(step));
    // The callback may be empty, and it runs only when run() reports success.
    if (ok && _onSaved)
        _onSaved();
}

// Works in three stages: refuse what cannot be saved, bring the pictures into the images folder,
// then run the Step, whose follow-up books the stock and saves the recipe.
QCoro::Task<> ProductController::update(Product product, std::optional<double> stockTo)
{
    if (product.name.isEmpty()) {
        error(appText(QStringLiteral("productNameInputError")));
        co_return;
    }
    if (stockTo) {
        // A product made of ingredients keeps its stock on them: a figure
        // typed for the product alone would be undone by its next sale.
        const std::optional<Recipe> recipe = co_await RecipeDatabase().productRecipe(product.id);
        // No recipe at all passes, because setStock() then creates the ingredient. A recipe of two
        // lines, or of one line with amount 0.5, is refused here while nothing has been copied or
        // stored.
        if (recipe && !keptAsOwnIngredient(*recipe)) {
            error(appText(QStringLiteral("productStockOnIngredients")));
            co_return;
        }
    }
    _context->showLoading();
    // A picture picked on the screen is stored as its copy in the images
    // folder (the only folder the terminals and the web menu are served
    // from); one that is there already is kept as it is.
    QStringList copied;
    const QStringList pictures = product.images.value_or(QStringList());
    for (const QString& image : pictures) {
        if (ImageService::isInImagesFolder(image)) {
            copied.append(image);
            continue;
        }
        try {
            copied.append(co_await ImageService::copyImageToAppFolder(image));
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("image update error: ") + QString::fromUtf8(e.what());
        }
    }
    // The first picture that survived the loop becomes the main one, so the order on the screen
    // decides; nullopt when none is left.
    const std::optional<QString> imagePath =
        copied.isEmpty() ? std::nullopt : std::optional<QString>(copied.first());
    // An absent list stays absent and does not turn into an empty one, so the store and the audit
    // text can still tell "no list given" from "no pictures".
    if (product.images)
        product.images = copied;
    // The lambdas copy the product at this point, so its picture list must already be final. The
    // follow-up also captures `this`, so the controller has to stay alive until run() has
    // finished. Recipes are invalidated as well, because the follow-up saves the product's recipe
    // again.
    Step step{.store = [product, imagePath]() -> QCoro::Task<> {
                  co_await ProductDatabase().updateCopy(product, product.id, imagePath);
              },
              .audit = [product]() -> QCoro::Task<> {
                  const LoggerService::Entry entry = auditEntry(product.id, jsonText(product.toJson()));
                  co_await LoggerService::save(ActionType::update, LogType::product, entry);
              },
              .then = [this, product, stockTo]() -> QCoro::Task<> { co_await onUpdateChanges(product, stockTo); },
              .refresh =
                  [](ProviderContainer& c) {
                      c.invalidate(productsProvider);
                      c.invalidate(recipesProvider);
                  },
              .closes = 1};
    const bool ok = co_await run(std::move(step));
    if (ok && _onSaved)
        _onSaved();
}

// Follow-up of update(): carries the edited product into its stored recipe. The recipe lines are
// kept as they are in the store; only the product part and the time are replaced.
QCoro::Task<> ProductController::onUpdateChanges(Product product, std::optional<double> stockTo)
{
    // The stock the person typed is booked first: the recipe saved below
    // then carries the product's own ingredient as it now stands.
    if (stockTo)
        co_await setStock(product, *stockTo);
    RecipeDatabase recipes;
    // Read after setStock(), which may have just created the recipe or changed its ingredient; a
    // copy read earlier would write the old quantity back. A product without a recipe and without
    // a typed stock ends here.
    const std::optional<Recipe> recipe = co_await recipes.productRecipe(product.id);
    if (!recipe) {
        qInfo().noquote() << QStringLiteral("Recipe not found for product: ") + product.id;
        co_return;
    }
    // A stock left as it was shown is not the editor's to write: the copy's
    // stock is what the editor read, and a sale made since stays sold.
    co_await recipes.saveRecipe(Recipe(recipe->items, product, DateTime::now()));
}

// Sets the stock to an absolute figure by booking the difference on the product's own ingredient,
// then copies the result to the products that mirror it. It returns without booking anything when
// the product or ingredient is gone or the recipe is not of the one-line kind.
QCoro::Task<> ProductController::setStock(Product product, double stockTo)
{
    RecipeDatabase recipes;
    ProductDatabase products;
    std::optional<Recipe> recipe = co_await recipes.productRecipe(product.id);
    if (!recipe) {
        // A product without a recipe gets its own ingredient (as a barcoded
        // product does when created), holding the stock stored for it, so
        // that the change is booked as that ingredient's movement.
        const std::optional<Product> stored = co_await products.getProductById(product.id);
        if (!stored)
            co_return;
        Product own = product;
        // The stored amount is used and not the editor's, which may be out of date. With 7 stored
        // and 10 typed, the ingredient starts at 7 and the adjustment below is booked as +3.
        own.amount = stored->amount;
        own.images = std::nullopt;
        co_await RecipeController(_context).saveIngredientFromProduct(own);
        // Read again to learn the id of the ingredient just created; if none came of it, the next
        // check ends the method.
        recipe = co_await recipes.productRecipe(product.id);
    }
    if (!recipe || !keptAsOwnIngredient(*recipe)) {
        // Made of ingredients: its stock is theirs (update refuses the
        // figure before anything is stored).
        co_return;
    }
    const QString ingredientId = recipe->items.first().ingredient.id;
    std::optional<Ingredient> ingredient;
    {
        // One lock per ingredient id, held over the read, the difference, the save and the
        // mirrors. Without it a sale falling between the read and the save would be overwritten by
        // a figure worked out from the older quantity. The block ends the hold, also on the early
        // return.
        auto lock = co_await ingredientStockLocks().lock(ingredientId);
        // Fetched again under the lock, because the copy inside the recipe was read before it and
        // may be stale.
        ingredient = co_await recipes.getIngredient(ingredientId);
        if (!ingredient)
            co_return;
        // Signed: 12 in stock and 10 typed gives -2, while 9 and 10 gives +1. At 0 neither the
        // ingredient nor a movement is written, but the mirrors below are still brought into line.
        const double difference = stockTo - ingredient->quantity;
        if (difference != 0) {
            ingredient->quantity = stockTo;
            ingredient->unitPrice = product.price;
            ingredient->name = product.name;
            ingredient->updatedAt = DateTime::now();
            // BookedByCaller goes with the movement added just below: this method books the change
            // itself, so the save must not book it a second time.
            co_await recipes.saveIngredient(*ingredient, std::nullopt, StockBooking::BookedByCaller);
            const QString reason = appText(QStringLiteral("productStockAdjusted"));
            WarehouseTransaction m;
            m.id = ingredient->id;
            m.ingredientId = ingredient->id;
            m.ingredientName = ingredient->name;
            m.amount = difference;
            m.type = WarehouseTransactionType::manualAdjustment;
            m.createdDate = DateTime::now().toIso8601();
            m.unitPrice = ingredient->unitPrice;
            m.referenceId = product.id;
            m.referenceName = reason;
            m.note = reason;
            WarehouseTransactionDatabase().add(m);
            qInfo().noquote()
                << QStringLiteral("Ingredient synced: %1 amount=%2").arg(ingredient->name).arg(ingredient->quantity);
        }
        // The product (and any other kept as this ingredient) shows the
        // stock at once, not at its next sale; written under the
        // ingredient's lock, as a sale writes them.
        QList<Product> mirrors;
        const QStringList mirrorIds = co_await recipes.mirrorRecipeIds(ingredientId);
        for (const QString& productId : mirrorIds) {
            std::optional<Product> mirror = co_await products.getProductById(productId);
            // Products that have gone or already show this quantity are skipped, so their
            // updatedDate does not move without a change.
            if (!mirror || mirror->amount == ingredient->quantity)
                continue;
            mirror->amount = ingredient->quantity;
            mirror->updatedDate = DateTime::now().toIso8601();
            mirrors.append(*mirror);
        }
        co_await products.updateAll(std::move(mirrors));
    }
    // Done here because the Step of update() invalidates only products and recipes. It comes after
    // the block, so the refresh starts with the lock released and the new quantity stored.
    _context->providers().invalidate(ingredientsProvider);
}

// Asks for confirmation itself and uses run() and not remove(), since the callback depends on the
// result. Declining ends it before the dialog opens, and the callback does not run.
QCoro::Task<> ProductController::delete_(QString id, std::function<void()> callback)
{
    const QString question = appText(QStringLiteral("deleteProductQuestion"));
    const auto confirmed = co_await _context->confirm(question);
    if (!confirmed)
        co_return;
    _context->showLoading();
    // The recipe is deleted in the follow-up under the same id as the product, which is why both
    // providers are invalidated. The ingredients themselves are not deleted here.
    Step step{.store = [id]() -> QCoro::Task<> { co_await ProductDatabase().delete_(id); },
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
              .closes = 1};
    const bool ok = co_await run(std::move(step));
    if (ok && callback)
        callback();
}
