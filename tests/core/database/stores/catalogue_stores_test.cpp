// The catalogue stores on real box files: round trips, the category tree,
// child places kept inside their father, and the one outbox entry of each
// write.

#include "store_fixture.h"

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"
#include "core/config/app_text.h"
#include "core/database/category_database.h"
#include "core/database/customer_database.h"
#include "core/database/order_write_gate.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/database/product_measure_database.h"
#include "core/database/role_database.h"
#include "core/utils/by_index.h"

#include <functional>

using test::awaitTask;

namespace {

std::shared_ptr<KeyValueBox> openBox(const QString& name)
{
    return awaitTask(AppDatabase::openBox(name));
}

Product storedProduct(const QString& id, const QString& name)
{
    Product p;
    p.id = id;
    p.name = name;
    p.price = 12000.0;
    p.amount = 3;
    p.cratedDate = QStringLiteral("2024-05-01T08:00:00.000");
    p.updatedDate = QStringLiteral("2024-05-01T08:00:00.000");
    return p;
}

Place place(const QString& name, qint64 index = 9999)
{
    Place p;
    p.name = name;
    p.index = index;
    return p;
}

QStringList names(const QList<Place>& places)
{
    QStringList out;
    for (const Place& p : places)
        out << p.name;
    return out;
}

} // namespace

using CatalogueStoresTest = StoreTest;

TEST_F(CatalogueStoresTest, ProductsRoundTripAndRecordEachChangeOnce)
{
    ProductDatabase products;
    Product cola = storedProduct("p1", "Cola");
    cola.images = QStringList{"/img/cola.png", "/img/cola2.png"};
    cola.category = Category{.index = 2, .name = "Drinks", .id = "c1", .printerParams = Json{{"name", "Bar"}}};
    awaitTask(products.set(cola));

    std::optional<Product> read = awaitTask(products.getProductById("p1"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->toJson(), cola.toJson());
    EXPECT_EQ(outbox().first().imagePath, std::optional<QString>("/img/cola.png"));

    // The product's one entry carries the image its editor named last; a
    // stock or price update names none and keeps it.
    cola.price = 13000.0;
    awaitTask(products.update(cola, "p1", QString("/app/images/cola.jpg")));
    EXPECT_EQ(outbox().first().imagePath, std::optional<QString>("/app/images/cola.jpg"));
    awaitTask(products.update(cola, "p1")); // a stock or price update names no image
    EXPECT_EQ(awaitTask(products.getProductById("p1"))->price, 13000.0);
    EXPECT_EQ(outbox().first().imagePath, std::optional<QString>("/app/images/cola.jpg"));

    awaitTask(products.set(storedProduct("p2", "Tea")));
    awaitTask(products.delete_("p1"));
    awaitTask(products.delete_("absent")); // records nothing
    EXPECT_FALSE(awaitTask(products.getProductById("p1")));

    // One entry per product, its latest change; every change took a version.
    EXPECT_EQ(outboxLines(), QStringList({
                                 "PRODUCT PRODUCT_DELETED p1 v4 #1",
                                 "PRODUCT PRODUCT_CREATED p2 v1 #2",
                             }));
    const QList<Change> changes = outbox();
    ASSERT_EQ(changes.size(), 2);
    EXPECT_EQ(changes[0].imagePath, std::nullopt); // gone: nothing to upload
    EXPECT_EQ(changes[1].imagePath, std::nullopt); // no images

    // New order of the list: one write, nothing recorded; kept after a restart.
    Product a = storedProduct("a", "Apple");
    Product z = storedProduct("z", "Zest");
    awaitTask(products.set(a));
    awaitTask(products.set(z));
    a.index = 1;
    z.index = 0;
    awaitTask(products.updateIndexes({z, a}));
    EXPECT_EQ(outbox().size(), 4);
    reopenBoxes();
    QList<Product> all = awaitTask(ProductDatabase().get());
    ASSERT_EQ(all.size(), 3); // key order: a, p2, z
    EXPECT_EQ(all[0].id, "a");
    EXPECT_EQ(all[2].index, 0);

    awaitTask(products.clear());
    EXPECT_TRUE(awaitTask(products.getAll()).isEmpty());
    EXPECT_EQ(outbox().size(), 4);
}

// The products reorder moves only the order of the products the till
// keeps: a copy read before a sale or a price change does not put back its
// stock, price or name, and a copy of a product the till does not keep is
// left out while the rest of the order is saved.
TEST_F(CatalogueStoresTest, AProductReorderMovesOnlyTheOrderOfProductsTheTillKeeps)
{
    ProductDatabase products;
    awaitTask(products.set(storedProduct("cola", "Cola")));
    awaitTask(products.set(storedProduct("tea", "Tea")));
    // "name index price stock" of each product kept, in their order, read
    // by id and in the list alike.
    const auto held = [&] {
        QStringList out;
        for (const Product& p : sortedByIndex(awaitTask(products.getAll()))) {
            const std::optional<Product> byId = awaitTask(products.getProductById(p.id));
            if (!byId || byId->toJson() != p.toJson())
                out << "read by id differs:";
            out << QStringLiteral("%1 %2 %3 %4")
                       .arg(p.name, QString::number(p.index), QString::number(p.price), QString::number(p.amount));
        }
        return out.join("; ").toStdString();
    };
    const QStringList recorded = outboxLines();
    const auto sellOneCola = [&] {
        Product cola = *awaitTask(products.getProductById("cola"));
        cola.amount -= 1;
        cola.price += 1000;
        awaitTask(products.update(cola, "cola"));
        return outboxLines();
    };

    struct Case {
        const char* name;
        bool sellFirst; // after the copies were read: one cola sold, its price raised
        std::function<QList<Product>(Product cola, Product tea)> order;
        std::string held;
    };
    const Case cases[] = {
        {"tea first, from copies read before a sale and a price change", true,
         [](Product c, Product t) {
             t.index = 0;
             c.index = 1;
             return QList<Product>{t, c};
         },
         "Tea 0 12000 3; Cola 1 13000 2"},
        {"cola first, the copies renamed, at another price and stock", false,
         [](Product c, Product t) {
             for (Product* p : {&c, &t}) {
                 p->name += " renamed";
                 p->price = 1;
                 p->amount = 999;
             }
             c.index = 0;
             t.index = 1;
             return QList<Product>{c, t};
         },
         "Cola 0 13000 2; Tea 1 12000 3"},
        {"a ghost product among them", false,
         [](Product c, Product t) {
             Product ghost = storedProduct("ghost", "Ghost");
             ghost.index = 0;
             t.index = 1;
             c.index = 2;
             return QList<Product>{ghost, t, c};
         },
         "Tea 1 12000 3; Cola 2 13000 2"},
        {"only a ghost", false,
         [](Product, Product) {
             Product ghost = storedProduct("ghost", "Ghost");
             ghost.index = 0;
             return QList<Product>{ghost};
         },
         "Tea 1 12000 3; Cola 2 13000 2"},
    };
    QStringList expected = recorded;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const Product cola = *awaitTask(products.getProductById("cola"));
        const Product tea = *awaitTask(products.getProductById("tea"));
        if (k.sellFirst)
            expected = sellOneCola();
        awaitTask(products.updateIndexes(k.order(cola, tea)));
        EXPECT_EQ(held(), k.held);
        EXPECT_EQ(awaitTask(products.getProductById("ghost")), std::nullopt);
        EXPECT_EQ(outboxLines(), expected);
    }
    // A new start reads the same from the file.
    reopenBoxes();
    EXPECT_EQ(held(), "Tea 1 12000 3; Cola 2 13000 2");
}

// A product read by id gives what the box holds after every kind of write
// (read again, or kept from the last read or write of it), and the same as
// a new start reading the box's file.
TEST_F(CatalogueStoresTest, AProductReadByIdGivesWhatTheBoxHoldsAfterEveryWrite)
{
    ProductDatabase products;
    const auto amountOf = [&products](const QString& id) -> std::optional<double> {
        const std::optional<Product> read = awaitTask(products.getProductById(id));
        return read ? std::optional<double>(read->amount) : std::nullopt;
    };
    awaitTask(products.set(storedProduct("p1", "Cola")));
    EXPECT_EQ(amountOf("p1"), 3);
    EXPECT_EQ(amountOf("p1"), 3);

    Product cola = storedProduct("p1", "Cola");
    cola.amount = 2;
    Product tea = storedProduct("p2", "Tea");
    tea.amount = 7;
    tea.updatedDate.reset(); // written as now
    awaitTask(products.updateAll({cola, tea}, nullptr));
    EXPECT_EQ(amountOf("p1"), 2);
    const std::optional<Product> kept = awaitTask(products.getProductById("p2"));

    cola.amount = 1;
    awaitTask(products.update(cola, "p1"));
    EXPECT_EQ(amountOf("p1"), 1);
    Product raw = storedProduct("p1", "Cola");
    raw.amount = 5;
    awaitTask(openBox(ProductDatabase::kBoxName)->putJson("p1", raw.toJson()));
    EXPECT_EQ(amountOf("p1"), 5);
    awaitTask(products.delete_("p1"));
    EXPECT_EQ(amountOf("p1"), std::nullopt);

    reopenBoxes();
    ProductDatabase again;
    const std::optional<Product> fromFile = awaitTask(again.getProductById("p2"));
    ASSERT_TRUE(kept && fromFile);
    EXPECT_EQ(fromFile->toJson(), kept->toJson());
    EXPECT_EQ(fromFile->amount, 7);
    EXPECT_EQ(awaitTask(again.getProductById("p1")), std::nullopt);
}

TEST_F(CatalogueStoresTest, AnUnreadableProductFailsTheListRead)
{
    awaitTask(openBox("products")->putJson("bad", Json{{"price", 5}})); // no name
    ProductDatabase products;
    EXPECT_THROW(awaitTask(products.getAll()), JsonReadError);
    EXPECT_THROW(awaitTask(products.getProductById("bad")), JsonReadError);
}

TEST_F(CatalogueStoresTest, CategoriesFormATreeOfWhatIsStored)
{
    auto box = openBox("categories");
    // Stored in key order 1..5: A root, B under A, C under B, D under an
    // absent X, E root without index.
    awaitTask(box->putJson("1", Json{{"id", "A"}, {"name", "A"}, {"parentId", nullptr}, {"index", 3},
                                     {"icon", "a.svg"}, {"printerParams", Json{{"name", "K"}}}}));
    awaitTask(box->putJson("2", Json{{"id", "B"}, {"name", "B"}, {"parentId", "A"}, {"index", 1}}));
    awaitTask(box->putJson("3", Json{{"id", "C"}, {"name", "C"}, {"parentId", "B"}, {"index", 2}}));
    awaitTask(box->putJson("4", Json{{"id", "D"}, {"name", "D"}, {"parentId", "X"}, {"index", 4}}));
    awaitTask(box->putJson("5", Json{{"id", "E"}, {"name", "E"}}));

    const QList<Category> roots = awaitTask(CategoryDatabase().get());
    ASSERT_EQ(roots.size(), 2);
    const Category& a = roots[0];
    EXPECT_EQ(a.id, "A");
    EXPECT_EQ(a.index, 3);
    // Each category is read whole: its icon and printer come with it.
    EXPECT_EQ(a.icon, QStringLiteral("a.svg"));
    ASSERT_TRUE(a.printerParams);
    EXPECT_EQ((*a.printerParams)["name"], "K");
    ASSERT_TRUE(a.subcategories);
    ASSERT_EQ(a.subcategories->size(), 1);
    const Category& b = a.subcategories->first();
    EXPECT_EQ(b.id, "B");
    ASSERT_TRUE(b.subcategories);
    ASSERT_EQ(b.subcategories->size(), 1);
    EXPECT_EQ(b.subcategories->first().id, "C");
    EXPECT_FALSE(b.subcategories->first().subcategories);
    EXPECT_EQ(roots[1].id, "E");
    EXPECT_EQ(roots[1].index, 9999);

    // The flat list has everything, D included.
    EXPECT_EQ(awaitTask(CategoryDatabase().getAll()).size(), 5);
}

TEST_F(CatalogueStoresTest, CategoryWritesStampTheirDateAndRecordOnce)
{
    CategoryDatabase categories;
    Category drinks{.name = "Drinks", .id = "ignored", .printerParams = Json::object()};
    const Category stored = awaitTask(categories.set(drinks));
    EXPECT_NE(stored.id, "ignored");
    EXPECT_EQ(stored.id.size(), 36);
    EXPECT_FALSE(stored.updatedDate.isEmpty());
    EXPECT_EQ(awaitTask(categories.getOne(stored.id))->toJson(), stored.toJson());
    const QString id = stored.id;
    EXPECT_EQ(outboxLines(), QStringList({"CATEGORY CATEGORY_CREATED " + id + " v1 #1"}));
    handOut();

    Category renamed = stored;
    renamed.name = "Cold drinks";
    const Category updated = awaitTask(categories.update(renamed, stored.id));
    EXPECT_GT(updated.updatedDate, stored.updatedDate);
    EXPECT_EQ(awaitTask(categories.getOne(stored.id))->name, "Cold drinks");
    EXPECT_EQ(outboxLines(), QStringList({"CATEGORY CATEGORY_UPDATED " + id + " v2 #2"}));
    handOut();

    // An unreadable entry is not found, and so not deleted.
    awaitTask(openBox("categories")->putJson("bad", Json{{"id", "bad"}}));
    EXPECT_FALSE(awaitTask(categories.getOne("bad")));
    awaitTask(categories.delete_("bad"));
    awaitTask(categories.delete_(stored.id));
    EXPECT_FALSE(awaitTask(categories.getOne(stored.id)));

    EXPECT_EQ(outboxLines(), QStringList({"CATEGORY CATEGORY_DELETED " + id + " v3 #3"}));
}

TEST_F(CatalogueStoresTest, ChildPlacesLiveInsideTheirFather)
{
    PlaceDatabase places;
    const Place hall = awaitTask(places.set(place("Hall")));
    EXPECT_FALSE(hall.updatedDate.isEmpty());
    handOut();

    Place table = place("Table 1");
    table.father = std::make_shared<Place>(hall);
    const Place child = awaitTask(places.set(table));

    std::optional<Place> stored = awaitTask(places.getOne(hall.id));
    ASSERT_TRUE(stored && stored->children);
    ASSERT_EQ(stored->children->size(), 1);
    EXPECT_EQ(stored->children->first().id, child.id);
    EXPECT_EQ(stored->children->first().name, "Table 1");
    EXPECT_FALSE(awaitTask(places.getOne(child.id))); // no entry of its own

    awaitTask(places.delete_(child.id, *stored));
    stored = awaitTask(places.getOne(hall.id));
    ASSERT_TRUE(stored && stored->children);
    EXPECT_TRUE(stored->children->isEmpty());

    // Only the father is recorded for the child's coming and going: its one
    // entry holds the latest of its two updates.
    EXPECT_EQ(outboxLines(), QStringList({"PLACE PLACE_UPDATED " + hall.id + " v3 #2"}));

    awaitTask(places.delete_(hall.id));
    awaitTask(places.delete_("absent"));
    EXPECT_TRUE(awaitTask(places.get()).isEmpty());
    EXPECT_EQ(outboxLines(), QStringList({"PLACE PLACE_DELETED " + hall.id + " v4 #2"}));
}

// A screen removes a table with the copy of the hall it read before another
// table was added: the other table stays.
TEST_F(CatalogueStoresTest, RemovingATableWithAnOldCopyOfItsHallKeepsTheTablesAddedSince)
{
    PlaceDatabase places;
    const Place hall = awaitTask(places.set(place("Hall")));
    Place t1 = place("T1");
    t1.father = std::make_shared<Place>(hall);
    const Place first = awaitTask(places.set(t1));
    const Place seen = *awaitTask(places.getOne(hall.id));
    Place t2 = place("T2");
    t2.father = std::make_shared<Place>(hall); // the copy without T1
    awaitTask(places.set(t2));
    ASSERT_EQ(names(*awaitTask(places.getOne(hall.id))->children), QStringList({"T1", "T2"}));

    awaitTask(places.delete_(first.id, seen));
    EXPECT_EQ(names(*awaitTask(places.getOne(hall.id))->children), QStringList({"T2"}));

    // Removing a table from a hall the till does not keep stores nothing.
    Place ghost = place("Ghost");
    ghost.id = "ghost";
    ghost.children = QList<Place>{place("G1"), place("G2")};
    (*ghost.children)[0].id = "g1";
    awaitTask(places.delete_("g1", ghost));
    EXPECT_FALSE(awaitTask(places.getOne("ghost")));
    EXPECT_EQ(awaitTask(places.get()).size(), 1);
}

// A hall saved from a copy carries its tables: each is one of its kept
// tables, taking what the table editor changes, or a new one the editor
// would make. Anything else is refused in the till's words and the hall
// stays as it was.
TEST_F(CatalogueStoresTest, AHallsSaveTakesOnlyItsOwnTablesOrNewOnes)
{
    PlaceDatabase places;
    const Place hall = awaitTask(places.set(place("Hall")));
    const Place garden = awaitTask(places.set(place("Garden")));
    for (const char* name : {"A", "B"}) {
        Place t = place(name);
        t.father = std::make_shared<Place>(hall);
        awaitTask(places.set(t));
    }
    Place c = place("C");
    c.father = std::make_shared<Place>(garden);
    const QString gardenTable = awaitTask(places.set(c)).id;
    // "name percent image [tables] under father father's-percent" of each
    // table of the hall as kept.
    const auto hallTables = [&] {
        QStringList out;
        for (const Place& t : awaitTask(places.getOne(hall.id))->children.value_or(QList<Place>())) {
            QStringList nested;
            for (const Place& n : t.children.value_or(QList<Place>()))
                nested << n.name;
            out << QStringLiteral("%1 %2 %3 [%4] under %5 %6")
                       .arg(t.name, t.percent ? QString::number(*t.percent) : "-", t.image.value_or("-"),
                            nested.join(','), t.father ? t.father->name : "-",
                            t.father && t.father->percent ? QString::number(*t.father->percent) : "-");
        }
        return out.join("; ").toStdString();
    };
    const auto ghost = [] {
        Place g = place("ghost hall");
        g.id = "ghost";
        g.percent = -90;
        return std::make_shared<Place>(g);
    };

    struct Case {
        const char* name;
        std::function<void(QList<Place>&)> change; // of the tables the hall's copy carries
        const char* refusal;                       // none: stored
        std::string held;
    };
    const Case cases[] = {
        {"A renamed at 10 %", [](QList<Place>& t) { t[0].name = "A2"; t[0].percent = 10; }, nullptr,
         "A2 10 - [] under Hall -; B - - [] under Hall -"},
        {"A at -90 %", [](QList<Place>& t) { t[0].percent = -90; }, "placePercentInvalid",
         "A2 10 - [] under Hall -; B - - [] under Hall -"},
        {"A renamed blank", [](QList<Place>& t) { t[0].name = ""; }, "placeNameInputError",
         "A2 10 - [] under Hall -; B - - [] under Hall -"},
        {"A carrying a picture, a table and a ghost father of the copy's own",
         [&](QList<Place>& t) {
             t[0].image = "x.png";
             t[0].children = QList<Place>{place("Nook")};
             t[0].father = ghost();
         },
         nullptr, "A2 10 - [] under Hall -; B - - [] under Hall -"},
        {"a new table under a ghost father",
         [&](QList<Place>& t) {
             Place n = place("N");
             n.id = "n1";
             n.father = ghost();
             t.append(n);
         },
         nullptr, "A2 10 - [] under Hall -; B - - [] under Hall -; N - - [] under Hall -"},
        {"a new table bringing a table", [](QList<Place>& t) {
             Place n = place("M");
             n.id = "m1";
             n.children = QList<Place>{place("Nook")};
             t.append(n);
         },
         "placeChildUnknown", "A2 10 - [] under Hall -; B - - [] under Hall -; N - - [] under Hall -"},
        {"the garden's table carried in", [&](QList<Place>& t) {
             Place moved = place("C at 0 %");
             moved.id = gardenTable;
             moved.percent = 0;
             t.append(moved);
         },
         "placeChildElsewhere", "A2 10 - [] under Hall -; B - - [] under Hall -; N - - [] under Hall -"},
        {"the garden itself carried in", [&](QList<Place>& t) {
             Place moved = place("Garden");
             moved.id = garden.id;
             t.append(moved);
         },
         "placeChildElsewhere", "A2 10 - [] under Hall -; B - - [] under Hall -; N - - [] under Hall -"},
        {"the hall carried in itself", [&](QList<Place>& t) {
             Place self = place("Hall");
             self.id = hall.id;
             t.append(self);
         },
         "placeChildElsewhere", "A2 10 - [] under Hall -; B - - [] under Hall -; N - - [] under Hall -"},
        {"B twice", [](QList<Place>& t) { t.append(t[1]); }, "placeChildElsewhere",
         "A2 10 - [] under Hall -; B - - [] under Hall -; N - - [] under Hall -"},
        {"B left out, as by a copy read before it came", [](QList<Place>& t) { t.removeAt(1); }, nullptr,
         "A2 10 - [] under Hall -; N - - [] under Hall -; B - - [] under Hall -"},
        {"every table left out", [](QList<Place>& t) { t.clear(); }, nullptr,
         "A2 10 - [] under Hall -; N - - [] under Hall -; B - - [] under Hall -"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Place copy = *awaitTask(places.getOne(hall.id));
        QList<Place> tables = copy.children.value_or(QList<Place>());
        k.change(tables);
        copy.children = tables;
        if (k.refusal) {
            try {
                awaitTask(places.update(copy, hall.id));
                ADD_FAILURE() << "stored";
            } catch (const SaleRefused& e) {
                EXPECT_EQ(e.text(), appText(QString::fromLatin1(k.refusal)));
            }
        } else {
            awaitTask(places.update(copy, hall.id));
        }
        EXPECT_EQ(hallTables(), k.held);
    }

    // A save is of a hall the till keeps (a new one is added, never saved):
    // a copy of any other is refused and nothing of it is stored.
    const std::string heldTables = hallTables();
    const auto keptHalls = [&] {
        QStringList out = names(awaitTask(places.get()));
        out.sort();
        return out.join(", ").toStdString();
    };
    struct Unkept {
        const char* name;
        std::function<std::pair<Place, QString>()> copy; // and the id it is saved under
    };
    const Unkept unkept[] = {
        {"a ghost hall with a table",
         [&] {
             Place g = *ghost();
             g.percent = 10;
             Place t = place("G1");
             t.id = "g1";
             g.children = QList<Place>{t};
             return std::pair{g, g.id};
         }},
        {"the hall's copy, without its tables, saved under a ghost id",
         [&] {
             Place c = *awaitTask(places.getOne(hall.id));
             c.children.reset();
             return std::pair{c, QStringLiteral("ghost")};
         }},
        {"the hall's table saved as a hall",
         [&] {
             Place t = awaitTask(places.getOne(hall.id))->children->first();
             t.father.reset();
             t.name = "A as a hall";
             return std::pair{t, t.id};
         }},
        {"a hall removed since its copy was read",
         [&] {
             const Place terrace = awaitTask(places.set(place("Terrace")));
             const Place read = *awaitTask(places.getOne(terrace.id));
             awaitTask(places.delete_(terrace.id));
             return std::pair{read, read.id};
         }},
    };
    for (const Unkept& k : unkept) {
        SCOPED_TRACE(k.name);
        const auto [copy, id] = k.copy();
        const QStringList recorded = outboxLines();
        try {
            awaitTask(places.update(copy, id));
            ADD_FAILURE() << "stored";
        } catch (const SaleRefused& e) {
            EXPECT_EQ(e.text(), appText(QStringLiteral("placeUnknown")));
        }
        EXPECT_EQ(keptHalls(), "Garden, Hall");
        EXPECT_FALSE(awaitTask(places.getOne(id)));
        EXPECT_EQ(hallTables(), heldTables);
        EXPECT_EQ(outboxLines(), recorded);
    }
}

TEST_F(CatalogueStoresTest, AReloadKeepsTableOrderAndGrandchildren)
{
    // A hall kept with a table that holds a nook of its own.
    PlaceDatabase places;
    Place hall = awaitTask(places.set(place("Hall")));
    Place t1 = place("T1", 0);
    t1.id = "t1";
    Place nook = place("Nook", 0);
    nook.id = "n1";
    t1.children = QList<Place>{nook};
    Place t0 = place("T0", 1);
    t0.id = "t0";
    Place kept = hall;
    kept.children = QList<Place>{t1, t0};
    awaitTask(openBox(PlaceDatabase::kBoxName)->putJson(hall.id, PlaceDatabase::toStored(kept)));

    // The child places page numbers the tables and saves the hall from its
    // copy, whose T1 lacks the nook: the nook stays.
    t1.index = 1;
    t1.updatedDate = "2024-05-01T08:00:00.000";
    t1.children.reset();
    t0.index = 0;
    hall.children = QList<Place>{t0, t1};
    awaitTask(places.update(hall, hall.id));

    reopenBoxes();
    const QList<Place> all = awaitTask(PlaceDatabase().get());
    ASSERT_EQ(all.size(), 1);
    ASSERT_TRUE(all[0].children);
    const QList<Place>& tables = *all[0].children;
    ASSERT_EQ(names(tables), QStringList({"T0", "T1"}));
    EXPECT_EQ(tables[0].index, 0);
    EXPECT_EQ(tables[1].index, 1);
    EXPECT_EQ(tables[1].updatedDate, "2024-05-01T08:00:00.000");
    ASSERT_TRUE(tables[1].children);
    ASSERT_EQ(tables[1].children->size(), 1);
    EXPECT_EQ(tables[1].children->first().name, "Nook");
}

TEST_F(CatalogueStoresTest, PlaceReorderKeepsDatesAndRecordsNothing)
{
    PlaceDatabase places;
    Place a = awaitTask(places.set(place("A")));
    Place b = awaitTask(places.set(place("B")));
    a.index = 1;
    b.index = 0;
    awaitTask(places.updateIndexes({a, b}));
    EXPECT_EQ(outbox().size(), 2);
    for (const Place& p : awaitTask(places.get())) {
        EXPECT_EQ(p.index, p.name == "A" ? 1 : 0);
        EXPECT_EQ(p.updatedDate, p.name == "A" ? a.updatedDate : b.updatedDate);
    }
    awaitTask(places.clear());
    EXPECT_TRUE(awaitTask(places.get()).isEmpty());
}

// The places reorder moves only the order of the places the till keeps:
// every other field of a copy, its tables, and a copy of a place the till
// does not keep (or of a table, sent as if it stood alone) stay out.
TEST_F(CatalogueStoresTest, APlaceReorderMovesOnlyTheOrderOfPlacesTheTillKeeps)
{
    PlaceDatabase places;
    const Place hall = awaitTask(places.set(place("Hall", 0)));
    const Place garden = awaitTask(places.set(place("Garden", 1)));
    Place t = place("T");
    t.father = std::make_shared<Place>(hall);
    const Place table = awaitTask(places.set(t));
    // "name index percent picture [tables]" of each top-level place kept,
    // in their order.
    const auto held = [&] {
        QStringList out;
        for (const Place& p : sortedByIndex(awaitTask(places.get())))
            out << QStringLiteral("%1 %2 %3 %4 [%5]")
                       .arg(p.name, QString::number(p.index), p.percent ? QString::number(*p.percent) : "-",
                            p.image.value_or("-"), names(p.children.value_or(QList<Place>())).join(','));
        return out.join("; ").toStdString();
    };
    const QStringList recorded = outboxLines();

    struct Case {
        const char* name;
        std::function<QList<Place>(Place hall, Place garden)> order; // of copies read now
        std::string held;
    };
    const Case cases[] = {
        {"garden first, the copies renamed, at -5 %, without their tables",
         [](Place h, Place g) {
             for (Place* p : {&h, &g}) {
                 p->name += " renamed";
                 p->percent = -5;
                 p->children.reset();
             }
             g.index = 0;
             h.index = 1;
             return QList<Place>{g, h};
         },
         "Garden 0 - - []; Hall 1 - - [T]"},
        {"hall first, its copy carrying a picture and a table of its own",
         [](Place h, Place g) {
             h.index = 0;
             h.image = "x.png";
             h.children = QList<Place>{place("Nook")};
             g.index = 1;
             return QList<Place>{h, g};
         },
         "Hall 0 - - [T]; Garden 1 - - []"},
        {"a ghost place and the hall's table among them",
         [&](Place h, Place g) {
             Place ghost = place("Ghost", 0);
             ghost.id = "ghost";
             Place alone = table;
             alone.father.reset();
             alone.index = 1;
             g.index = 2;
             h.index = 3;
             return QList<Place>{ghost, alone, g, h};
         },
         "Garden 2 - - []; Hall 3 - - [T]"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        awaitTask(places.updateIndexes(
            k.order(*awaitTask(places.getOne(hall.id)), *awaitTask(places.getOne(garden.id)))));
        EXPECT_EQ(held(), k.held);
        EXPECT_EQ(outboxLines(), recorded);
    }
}

TEST_F(CatalogueStoresTest, RolesCustomersAndMeasures)
{
    RoleDatabase roles;
    const Role cashier = awaitTask(roles.set(Role{.name = "Cashier", .permissions = {Json("cashier")}}));
    QStringList recorded = outboxLines();
    handOut();
    Role renamed = cashier;
    renamed.name = "Senior cashier";
    awaitTask(roles.update(renamed, cashier.id));
    recorded << outboxLines();
    handOut();
    EXPECT_EQ(awaitTask(roles.getRole(cashier.id))->name, "Senior cashier");
    // A role stored without permissions reads with an empty list.
    awaitTask(openBox("roles")->putJson("r0", Json{{"id", "r0"}, {"name", "Waiter"}}));
    const QList<Role> all = awaitTask(roles.get());
    ASSERT_EQ(all.size(), 2);
    for (const Role& r : all)
        EXPECT_EQ(r.permissions.size(), r.id == "r0" ? 0 : 1);
    awaitTask(roles.delete_(cashier.id));
    awaitTask(roles.delete_("absent"));
    EXPECT_FALSE(awaitTask(roles.getRole(cashier.id)));

    CustomerDatabase customers;
    Customer ali;
    ali.name = "Ali";
    ali.phone = "+998901234567";
    ali.created = DateTime::local(2024, 5, 1, 10, 30);
    const Customer stored = awaitTask(customers.set(ali));
    recorded << outboxLines().filter("CUSTOMER");
    handOut();
    EXPECT_EQ(awaitTask(customers.getCustomer(stored.id))->toJson(), stored.toJson());
    Customer moved = stored;
    moved.address = "Chilonzor";
    awaitTask(customers.update(moved, stored.id));
    recorded << outboxLines().filter("CUSTOMER");
    handOut();
    EXPECT_EQ(awaitTask(customers.get()).first().address, std::optional<QString>("Chilonzor"));
    awaitTask(openBox("customer")->putJson("bad", Json{{"name", 5}}));
    EXPECT_FALSE(awaitTask(customers.getCustomer("bad")));
    awaitTask(customers.delete_(stored.id));

    // Measure units are never sent to the cloud.
    ProductMeasureDatabase measures;
    const ProductMeasure kg = awaitTask(measures.set(ProductMeasure{.name = "kg"}));
    awaitTask(measures.update(ProductMeasure{.id = kg.id, .name = "kilo"}, kg.id));
    EXPECT_EQ(openBox("product_measure")->getJson(kg.id), Json({{"id", kg.id}, {"name", "kilo"}}));
    awaitTask(measures.delete_(kg.id));
    EXPECT_EQ(openBox("product_measure")->length(), 0);

    // Each write as it was recorded; the outbox keeps each record's latest.
    EXPECT_EQ(recorded, QStringList({
                            "ROLE ROLE_CREATED " + cashier.id + " v1 #1",
                            "ROLE ROLE_UPDATED " + cashier.id + " v2 #2",
                            "CUSTOMER CUSTOMER_CREATED " + stored.id + " v1 #4",
                            "CUSTOMER CUSTOMER_UPDATED " + stored.id + " v2 #5",
                        }));
    EXPECT_EQ(outboxLines(), QStringList({
                                 "ROLE ROLE_DELETED " + cashier.id + " v3 #3",
                                 "CUSTOMER CUSTOMER_DELETED " + stored.id + " v3 #6",
                             }));
}
