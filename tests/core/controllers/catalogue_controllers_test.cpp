// The catalogue and staff controllers: validation toasts, the routes each
// operation closes, audit subjects, refreshed cells, confirmation; the
// product controller with pictures and its own ingredient; the cache
// controller.

#include "recording_context.h"
#include "../database/stores/store_fixture.h"

#include "core/database/box/box_store.h"
#include "controllers/cache_controller.h"
#include "controllers/catalogue_controllers.h"
#include "controllers/warehouse_monitoring_controller.h"
#include "core/config/app_text.h"
#include "core/database/category_database.h"
#include "core/database/employee_database.h"
#include "core/database/isar_converters.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/database/shopping_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/order_models/order_model.h"
#include "core/services/image_service.h"
#include "core/services/logger_service.h"
#include "core/utils/async.h"
#include "core/utils/timers.h"
#include "providers/catalogue_providers.h"

#include "support/kept_records.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QImage>
#include <QTest>

using test::awaitTask;

namespace {

// Runs the controllers against the store fixture and a context that records dialogs, closed
// routes, questions and toasts as strings in order. Comparing the whole list therefore also
// catches an extra or misplaced step.
class CatalogueControllersTest : public StoreTest {
protected:
    // Counts the changes of a cell (a refresh reloads it).
    template <typename P>
    int* watch(const P& provider)
    {
        // The listener and the fixture share the counter, so the plain pointer handed back stays
        // good for the whole test, even when the vector of counters grows.
        auto count = std::make_shared<int>(0);
        counters.push_back(count);
        subscriptions.push_back(context->container.listen(provider, [count] { ++*count; }));
        return count.get();
    }
    void settle()
    {
        // Several passes, because handling one event can post the next. It does not wait for
        // timers that are not yet due.
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
    }
    QString lastAudit()
    {
        // Takes the first entry as the newest, which is how a row's own audit line is told from
        // those before it.
        const QList<AuditLogIsar> logs = awaitTask(LoggerService::getLogs(0));
        if (logs.isEmpty())
            return QString();
        const AuditLogIsar& l = logs.first();
        // Gives for example "create place p1". A part without a value becomes empty text, but its
        // spaces stay.
        return l.actionType.value_or("") + " " + l.logType.value_or("") + " " + l.itemId.value_or("");
    }

    // Declared before the subscriptions because members are destroyed in reverse order: the
    // subscriptions go first, while the container they listen to still exists.
    std::shared_ptr<RecordingContext> context = recordingContext();
    std::vector<std::shared_ptr<int>> counters;
    std::vector<ProviderSubscription> subscriptions;
};

// The first "close" takes down the loading dialog, the second the route beneath it. An operation
// that leaves its screen open ends after the first.
const QStringList kClose2{"loading", "close", "close"};
const QStringList kClose1{"loading", "close"};

} // namespace

TEST_F(CatalogueControllersTest, CategoryOperations)
{
    int* refreshed = watch(categoryProvider);
    settle();
    CategoryController c(context);
    Category cat;
    cat.id = "c1";
    struct Row {
        const char* name;
        std::function<QCoro::Task<>()> run;
        QStringList events;
    };
    // The rows build on each other: the second one stores c1, which the later ones update. Just an
    // empty name is refused; a single space gets through.
    const QList<Row> rows{
        {"empty name", [&] { return c.create(Category()); }, {"error:" + appText("categoryNameInputError")}},
        {"blank name passes", [&] { Category b = cat; b.name = " "; return c.create(b); }, kClose2},
        {"update", [&] { Category b = cat; b.name = "Drinks"; return c.update(b); }, kClose2},
        {"reorder", [&] { Category b = cat; b.name = "Drinks"; return c.update(b, true); }, kClose1},
        {"in place", [&] { Category b = cat; b.name = "Drinks"; return c.forceUpdate(b); }, kClose1},
    };
    for (const Row& r : rows) {
        context->events.clear();
        awaitTask(r.run());
        EXPECT_EQ(context->events, r.events) << r.name;
    }
    settle();
    // Four of the five rows store something and each must refresh the list; the refused one adds
    // nothing. It is a lower bound, so further reloads do no harm.
    EXPECT_GE(*refreshed, 4);

    context->events.clear();
    // A "no" ends the operation at the question: no loading dialog appears and the category is
    // still stored.
    context->confirmAnswer = false;
    awaitTask(c.delete_("c1"));
    EXPECT_EQ(context->events, QStringList{"confirm:" + appText("deleteCategoryQuestion")});
    EXPECT_TRUE(awaitTask(CategoryDatabase().getOne("c1")));
    context->confirmAnswer = true;
    context->events.clear();
    awaitTask(c.delete_("c1"));
    EXPECT_EQ(context->events, (QStringList{"confirm:" + appText("deleteCategoryQuestion"), "loading", "close"}));
    EXPECT_FALSE(awaitTask(CategoryDatabase().getOne("c1")));
}

TEST_F(CatalogueControllersTest, PlaceAndStaffOperationsWriteTheirAuditSubjects)
{
    PlaceController places(context);
    Place hall;
    hall.id = "p1";
    hall.name = "Hall";
    struct Row {
        const char* name;
        std::function<QCoro::Task<>()> run;
        QStringList events;
        // The newest entry once the row has run. A refused row writes none, so it expects the
        // subject of the row before it, and the order of the rows matters.
        QString audit;
    };
    EmployeeController staff(context);
    Employee aziz;
    aziz.id = "e1";
    aziz.fullname = "Aziz";
    aziz.roleName = "cashier";
    aziz.pincode = "4821";
    Role role;
    role.id = "r1";
    role.name = "Cashier";
    // Roles are logged under the employee type, so creating r1 gives "create employee r1".
    // Deleting a place under its father closes two routes after the question.
    const QList<Row> rows{
        {"place, several in a row", [&] { return places.create(hall, true); }, kClose1, "create place p1"},
        {"place update",
         [&]() -> QCoro::Task<> {
             // Named: g++ 12 mishandles braced temporaries in a co_await.
             const QList<Place> kept{hall};
             co_await seedPlaces(kept);
             co_await places.update(hall);
         },
         kClose2, "update place p1"},
        {"place without name", [&] { return places.create(Place()); }, {"error:" + appText("placeNameInputError")}, "update place p1"},
        {"place delete under a father", [&] { return places.delete_("p1", hall); },
         {"confirm:" + appText("deletePlaceQuestionText"), "loading", "close", "close"}, "delete place p1"},
        {"employee", [&] { return staff.create(aziz); }, kClose2, "create employee e1"},
        {"role", [&] { return staff.createRole(role); }, kClose2, "create employee r1"},
        {"employee without name", [&] { return staff.create(Employee()); }, {"error:" + appText("nameInputError")}, "create employee r1"},
    };
    // The list owns the functions, so what the coroutine lambda captured is still there until
    // awaitTask() returns.
    for (const Row& r : rows) {
        context->events.clear();
        awaitTask(r.run());
        EXPECT_EQ(context->events, r.events) << r.name;
        EXPECT_EQ(lastAudit(), r.audit) << r.name;
    }
    // The employee's audit value has every key but the PIN.
    for (const AuditLogIsar& l : awaitTask(LoggerService::getLogs(0))) {
        // Picks the employee's entry by its id, since the log holds the places and the role as
        // well. The fullname check shows that the value was really filled in, not just emptied of
        // everything.
        if (l.itemId == "e1") {
            const Json value = json::parse(*l.newValue);
            EXPECT_FALSE(value.contains("pincode"));
            EXPECT_TRUE(value.contains("fullname"));
        }
    }
}

TEST_F(CatalogueControllersTest, AFailedStoreCallClosesTheDialogAndShowsTheError)
{
    EmployeeController staff(context);
    Employee bad;
    bad.id = "e2";
    bad.fullname = "Bad PIN";
    bad.pincode = "12"; // not four digits: the store refuses it
    awaitTask(staff.create(bad));
    // Fatal, because the third event is read by index below.
    ASSERT_EQ(context->events.size(), 3);
    // The dialog has to be gone before the error shows; the wording of the error is left open.
    EXPECT_EQ(context->events.mid(0, 2), (QStringList{"loading", "close"}));
    EXPECT_TRUE(context->events[2].startsWith("error:"));
}

TEST_F(CatalogueControllersTest, ProductPicturesAreCopiedAndABarcodedProductGetsItsIngredient)
{
    // The folder is a setting of the whole process, not of this fixture, and is cleared again at
    // the end of the test.
    ImageService::setImagesFolder(dir.filePath("images"));
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::green);
    const QString picture = dir.filePath("pizza.png");
    ASSERT_TRUE(image.save(picture));

    int saved = 0;
    // Counts finished saves: 1 after the create, 2 after the update.
    ProductController products(context, [&] { ++saved; });
    Product pizza;
    pizza.id = "chosen-by-screen";
    pizza.name = "Pizza";
    pizza.price = 50000;
    pizza.amount = 12;
    pizza.barcode = "4780000000011";
    // One file exists and one does not. The missing one is left out without failing the save.
    pizza.images = QStringList{picture, dir.filePath("missing.png")};
    awaitTask(products.create(pizza));
    EXPECT_EQ(context->events, kClose1);
    EXPECT_EQ(saved, 1);

    const QList<Product> stored = awaitTask(ProductDatabase().get());
    ASSERT_EQ(stored.size(), 1);
    const Product& p = stored.first();
    // The id set by the screen is not kept, so later steps have to use the id of the stored
    // product.
    EXPECT_NE(p.id, "chosen-by-screen");
    // The picture that could be copied, inside the program's folder.
    ASSERT_EQ(p.images.value_or(QStringList()).size(), 1);
    // The copy is named after the product in lower case: "Pizza" gives a file beginning with
    // "pizza-".
    EXPECT_TRUE(p.images->first().startsWith(dir.filePath("images/pizza-")));
    EXPECT_EQ(p.oldImage, p.images->first());

    // Its own stocked ingredient behind a one-line recipe of amount 1.
    RecipeDatabase recipes;
    // The way from product to stock goes through the recipe: its one line names the ingredient,
    // and that ingredient holds the 12 typed as the product's amount.
    const std::optional<Recipe> recipe = awaitTask(recipes.productRecipe(p.id));
    ASSERT_TRUE(recipe);
    ASSERT_EQ(recipe->items.size(), 1);
    EXPECT_EQ(recipe->items.first().amount, 1.0);
    const QString ingredientId = recipe->items.first().ingredient.id;
    EXPECT_EQ(awaitTask(recipes.getIngredient(ingredientId))->quantity, 12.0);

    // An update with a stock typed carries it to the ingredient.
    context->events.clear();
    Product changed = p;
    changed.price = 55000;
    // The new stock travels as its own argument; the product's amount is not touched here. The
    // ingredient takes over the 30 and also the new price of 55000 as its unit price.
    awaitTask(products.update(changed, 30.0));
    EXPECT_EQ(context->events, kClose1);
    EXPECT_EQ(saved, 2);
    const Ingredient synced = *awaitTask(recipes.getIngredient(ingredientId));
    EXPECT_EQ(synced.quantity, 30.0);
    EXPECT_EQ(synced.unitPrice, std::optional<double>(55000));

    // Deleting takes the recipe along and runs the callback.
    context->events.clear();
    bool called = false;
    awaitTask(products.delete_(p.id, [&] { called = true; }));
    EXPECT_TRUE(called);
    EXPECT_TRUE(awaitTask(ProductDatabase().get()).isEmpty());
    // A recipe left behind would point to a product that no longer exists.
    EXPECT_FALSE(awaitTask(recipes.productRecipe(p.id)));

    // Without a name nothing is stored.
    context->events.clear();
    awaitTask(products.create(Product()));
    // The name is checked before the loading dialog opens, so the error is the sole event.
    EXPECT_EQ(context->events, QStringList{"error:" + appText("productNameInputError")});
    ImageService::setImagesFolder(QString());
}

// Editing a barcoded product's stock changes its ingredient like any stock
// edit: under the ingredient's lock and booked as one movement, so a sale
// deducting at the same moment still counts and the movements add up to the
// stock. A newly picked picture is stored as its copy in the images folder.
TEST_F(CatalogueControllersTest, AProductEditMovesItsIngredientsStockWithAMovementAndStoresThePicturesCopy)
{
    ImageService::setImagesFolder(dir.filePath("images"));
    // A guard rather than a last line, because a fatal assertion returns early and would leave the
    // folder set for the tests that follow.
    const auto restoreFolder = qScopeGuard([] { ImageService::setImagesFolder(QString()); });
    QImage image(20, 10, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString picked = dir.filePath("picked/cola.png");
    // Saving an image does not create its folder. The picture lies outside the images folder, so a
    // stored path within that folder can only be the copy's.
    ASSERT_TRUE(QDir().mkpath(dir.filePath("picked")));
    ASSERT_TRUE(image.save(picked));

    ProductController products(context, {});
    Product cola;
    cola.name = "Cola";
    cola.price = 9000;
    cola.amount = 20;
    cola.barcode = "4780000000028";
    awaitTask(products.create(cola));
    Product stored = awaitTask(ProductDatabase().get()).first();
    RecipeDatabase recipes;
    const QString ingredientId = awaitTask(recipes.productRecipe(stored.id))->items.first().ingredient.id;
    // Returns the ingredient's stock beside the sum of its movements. The two agree as long as no
    // change of stock goes unbooked or is booked twice.
    const auto stockAndBooked = [&] {
        double booked = 0;
        for (const WarehouseTransaction& m : WarehouseTransactionDatabase().getByIngredient(ingredientId))
            booked += *m.amount;
        return std::pair{awaitTask(recipes.getIngredient(ingredientId))->quantity, booked};
    };

    stored.images = QStringList{picked};
    awaitTask(products.update(stored, 30.0));
    // The stock was 20 and is set to 30. Booking the whole 30 on top of an opening 20 would make
    // the sum 50, so the movement has to be the difference.
    EXPECT_EQ(stockAndBooked(), std::pair(30.0, 30.0));
    const Product edited = *awaitTask(ProductDatabase().getProductById(stored.id));
    ASSERT_EQ(edited.images.value_or(QStringList()).size(), 1);
    EXPECT_TRUE(edited.images->first().startsWith(dir.filePath("images/cola-")));
    EXPECT_TRUE(QFileInfo::exists(edited.images->first()));

    // A sale of 2 while the stock is edited to 40, every ingredient read
    // suspending: both changes count, whichever comes first.
    RecipeDatabase::setIngredientReadHook([]() -> QCoro::Task<> { co_await Timers::wait(0); });
    // The hook is static as well; left in place it would make ingredient reads in later tests
    // suspend.
    const auto restoreHook = qScopeGuard([] { RecipeDatabase::setIngredientReadHook({}); });
    Product again = edited;
    OrderItem sold;
    sold.product = edited;
    sold.amount = 2;
    int done = 0;
    // Takes the task by value so that the coroutine owns it while it runs, and counts it once it
    // has finished.
    const auto counted = [&done](QCoro::Task<> task) -> QCoro::Task<> {
        co_await std::move(task);
        ++done;
    };
    // Neither call is awaited here, so the edit and the sale are both under way at once and can
    // interleave wherever an ingredient read suspends.
    Async::unawaited(counted(products.update(again, 40.0)), "test");
    Async::unawaited(counted(WarehouseMonitoringController::updateIngredientDetails({sold})), "test");
    ASSERT_TRUE(QTest::qWaitFor([&] { return done == 2; }, 5000));
    const auto [stock, booked] = stockAndBooked();
    // Catches a lost change. If both had read 30 and the sale wrote last, the stock would be 28
    // while the movements came to 30 + 10 - 2 = 38.
    EXPECT_EQ(stock, booked);
    // Edit first: 30 becomes 40, and the sale leaves 38. Sale first: 30 becomes 28, and the edit
    // then sets 40. Both orders are right.
    EXPECT_TRUE(stock == 38 || stock == 40) << stock;
}

TEST_F(CatalogueControllersTest, CacheClearsWhatTheKeysNameAndRefreshesTheirCells)
{
    Employee e;
    e.fullname = "Ali";
    e.pincode = "1234";
    awaitTask(EmployeeDatabase().set(e));
    Shopping s;
    s.id = "s1";
    s.createdDate = DateTime::local(2024, 5, 1, 9, 0);
    s.updatedDate = s.createdDate;
    awaitTask(ShoppingDatabase().createShopping(s, QStringLiteral("Purchase updated")));
    Order o;
    o.id = "o1";
    o.createdDate = "2024-05-01T10:00:00.000";
    o.updatedDate = o.createdDate;
    OrderIsar stored = OrderToIsar::toIsar(o);
    Isar& isar = IsarDatabase::instance().isar();
    // Put straight into the database, so no order controller or refresh takes part before the
    // clear.
    isar.writeTxn([&] { isar.collection<OrderIsar>().put(stored); });
    int orderRefreshes = 0;
    // A static callback holding a reference to a local counter, so it has to be taken out again
    // before the test ends.
    CacheController::setOrderRefresh([&](ProviderContainer&) { ++orderRefreshes; });
    const QStringList done{"loading", "close", "close", "success:" + appText("clearCacheSuccess")};

    // Nothing named (or only "all"): nothing goes, the dialog opens and closes.
    for (const QStringList& keys : {QStringList(), QStringList{"all"}}) {
        context->events.clear();
        awaitTask(CacheController(context).onClearCollections(keys));
        EXPECT_EQ(context->events, done);
    }
    EXPECT_EQ(isar.collection<OrderIsar>().filter().count(), 1);
    EXPECT_EQ(awaitTask(EmployeeDatabase().get()).size(), 1);

    // Loads the cell while the employee still exists. Otherwise the check after the clear would
    // see a first load and prove nothing about a refresh.
    EXPECT_EQ(awaitTask(context->container.future(employeeProvider)).size(), 1);
    context->events.clear();
    awaitTask(CacheController(context).onClearCollections({"orders", "shopping", "employees"}));
    EXPECT_EQ(context->events, done);
    EXPECT_EQ(isar.collection<OrderIsar>().filter().count(), 0);
    EXPECT_TRUE(awaitTask(ShoppingDatabase().get()).isEmpty());
    // One refresh for the call that named "orders"; the two calls before it, which did not, left
    // the count at 0.
    EXPECT_EQ(orderRefreshes, 1);
    // Every clear is waited for: the store is empty when the success shows.
    EXPECT_TRUE(awaitTask(EmployeeDatabase().get()).isEmpty());
    // Lets the refreshes that the clear set off run before the cell is read again.
    settle();
    EXPECT_TRUE(awaitTask(context->container.future(employeeProvider)).isEmpty());

    // A clear that fails is reported, and no success follows it.
    const QString folder = BoxStore::instance().folder();
    // Closes the store so that the clear has nothing to work on. The folder was noted first
    // because it is needed to open the store again.
    BoxStore::reset();
    context->events.clear();
    awaitTask(CacheController(context).onClearCollections({"products"}));
    // Opened again before the assertions: a fatal one would otherwise return with the store still
    // closed.
    BoxStore::init(folder);
    ASSERT_EQ(context->events.size(), 3) << context->events.join(" | ").toStdString();
    EXPECT_EQ(context->events.mid(0, 2), (QStringList{"loading", "close"}));
    EXPECT_TRUE(context->events[2].startsWith("error:")) << context->events[2].toStdString();
    CacheController::setOrderRefresh({});
}
