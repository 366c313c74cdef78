// The object database against bare SQLite, side by side on the same data:
//
//  - PutOrder: one order-sized object (an OrderIsar with five lines, each with
//    a product snapshot and its category, an employee, a place with its
//    father, two payment lines) put in a write transaction of its own. Bare
//    SQLite inserts the same bytes, already serialized, with the same eight
//    index columns, in a transaction of its own: the cheapest way to store
//    the same thing.
//  - PutBatch: 100,000 flat stock-movement objects put in transactions of
//    1,000. Bare SQLite inserts the same fields as columns.
//  - RangeQuery: the movements of one day out of 1,000,000 spread over 100
//    days, found through the index on createdDate and read into objects in
//    key order. Bare SQLite runs the same range over an index on the
//    createdDate column, reads the columns into the same structs and puts
//    them in key order in memory, as the object database does (not through
//    a temporary B-tree of whole rows).
//
// Both batch benchmarks run the same number of iterations, so that both
// tables grow to the same size.
//
// Both sides use the same file settings: WAL, synchronous NORMAL.

#include "core/database/object_db/isar.h"
#include "core/model/order_models/order.h"
#include "core/utils/hash_id.h"

#include <QTemporaryDir>

#include <algorithm>

#include <benchmark/benchmark.h>
#include <sqlite3.h>

namespace {

// Times the same three workloads on the object database and on bare SQLite: one order per
// transaction, movements in batches, and a date range query. Each Till case has a Baseline case
// fed from the same sample data, so a change to one side's work needs the same change on the
// other. The order and query cases draw on fixtures held in function-local statics, which are
// built on first use before the timed loop and then shared by both sides until the program ends.
// The batch cases instead open a new store in a temporary folder on each call and share only the
// prepared list of movements.
struct MovementIsar {
    qint64 isarId = isarAutoIncrement;
    QString id;
    QString ingredientId;
    QString ingredientName;
    QString type;
    double amount = 0;
    std::optional<double> unitPrice;
    std::optional<QString> note;
    QString createdDate;

    // The schema is built once, on the first call, and handed out by reference afterwards. The
    // index refers to its property by text, so "createdDate" has to match the name given in the
    // property list above it. isarId is passed separately as the object's id and is not listed as
    // a property.
    static const IsarSchema<MovementIsar>& schema()
    {
        static const auto s = isarCollectionSchema<MovementIsar>("MovementIsar", "isarId", &MovementIsar::isarId, {
            isarProperty("id", &MovementIsar::id),
            isarProperty("ingredientId", &MovementIsar::ingredientId),
            isarProperty("ingredientName", &MovementIsar::ingredientName),
            isarProperty("type", &MovementIsar::type),
            isarProperty("amount", &MovementIsar::amount),
            isarProperty("unitPrice", &MovementIsar::unitPrice),
            isarProperty("note", &MovementIsar::note),
            isarProperty("createdDate", &MovementIsar::createdDate),
        }, {{.property = "createdDate", .type = IsarIndexType::Value}});
        return s;
    }
};

// Counts days from 1 January 2024, so day 31 is 1 February and dayText(50, 0) is midnight of 20
// February. Stored dates and query bounds both come from here, which makes a bound textually equal
// to the row at that moment.
QString dayText(int day, int second)
{
    const DateTime t = DateTime::local(2024, 1, 1).addDays(day).addSeconds(second);
    return t.toIso8601();
}

// Depends on n and perDay alone, so both stores get identical rows. Ids and names repeat after 500
// movements, which means id does not identify a row. Number 10 is an order_deduction (10 % 3 is
// 1), has no unit price (even) and carries a note (divisible by 5).
MovementIsar movement(qint64 n, int perDay)
{
    MovementIsar m;
    m.id = QStringLiteral("ingredient-%1").arg(n % 500);
    m.ingredientId = m.id;
    m.ingredientName = QStringLiteral("Ingredient number %1").arg(n % 500);
    m.type = n % 3 ? QStringLiteral("order_deduction") : QStringLiteral("shopping_income");
    m.amount = -0.25 * double(n % 17);
    if (n % 2)
        m.unitPrice = 12500.0;
    if (n % 5 == 0)
        m.note = QStringLiteral("Checked by the evening shift");
    // Spreads a day's movements evenly over its 86,400 seconds, rounding down. With perDay 10,000,
    // movement 10,001 falls on day 1 at second 8 (8.64 cut), and the last one of a day on second
    // 86,391. The product is computed in int and peaks at 9,999 * 86,400 = 863,913,600, which
    // fits; a much larger perDay would overflow it.
    m.createdDate = dayText(int(n / perDay), int(n % perDay) * 86400 / perDay);
    return m;
}

// The caller owns the connection and closes it. NOMUTEX leaves out SQLite's own locking, so a
// connection must not be used by two threads at once.
void openBare(sqlite3** db, const QString& path)
{
    sqlite3_open_v2(path.toUtf8().constData(), db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    // The journal mode stays with the file, while the other three settings hold for this
    // connection only. A negative cache_size counts KiB, so this is a 16 MiB page cache.
    sqlite3_exec(*db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL; PRAGMA temp_store = MEMORY; "
                      "PRAGMA cache_size = -16384;",
                 nullptr, nullptr, nullptr);
}

// Ends the program on SQL that does not compile, so callers get a usable statement. They must
// finalize it before closing the connection, because sqlite3_close refuses to close while
// statements are open.
sqlite3_stmt* prepare(sqlite3* db, const char* sql)
{
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &s, nullptr) != SQLITE_OK)
        qFatal("%s: %s", sql, sqlite3_errmsg(db));
    return s;
}

void bindText(sqlite3_stmt* s, int i, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    // SQLITE_TRANSIENT makes SQLite take its own copy. The UTF-8 buffer dies when this function
    // returns, before the statement is stepped, so SQLITE_STATIC would leave a dangling pointer
    // here.
    sqlite3_bind_text(s, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
}

// Columns count from 0, whereas bind parameters count from 1. The text is copied into the QString
// because SQLite's pointer lasts only until the next step or reset. A NULL column comes back as a
// null string, so callers filling an optional have to test for NULL first.
QString columnText(sqlite3_stmt* s, int i)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(s, i)), sqlite3_column_bytes(s, i));
}

// ---------------------------------------------------------------------------
// One order per transaction.

OrderIsar sampleOrder()
{
    OrderIsar o;
    o.id = QStringLiteral("7c1e8f0a-1d2b-11ef-9a4b-0242ac120002");
    o.createdDate = QStringLiteral("2024-05-01T12:34:56.789");
    // Equal dates let the bare side bind one folded text for both the created and the updated
    // index column.
    o.updatedDate = o.createdDate.get();
    o.status = QStringLiteral("opened");
    o.price = 184000.0;
    o.realPrice = 184000.0;
    o.note = QStringLiteral("Table by the window, no onions");
    EmployeeIsar e;
    e.id = QStringLiteral("5a2f7d3e-0c1b-11ef-8f4b-0242ac120002");
    e.fullname = QStringLiteral("Dilnoza Karimova");
    e.createdDate = QStringLiteral("2023-11-02T09:00:00.000");
    e.roleId = QStringLiteral("2");
    e.roleName = QStringLiteral("waiter");
    o.employee = e;
    PlaceIsar hall;
    hall.id = QStringLiteral("hall-1");
    hall.name = QStringLiteral("Main hall");
    PlaceIsar table;
    table.id = QStringLiteral("table-12");
    table.name = QStringLiteral("Table 12");
    table.percent = 10.0;
    table.printerParams = QStringLiteral("{\"printer\":\"Kitchen\",\"copies\":1}");
    table.father = hall;
    o.place = table;
    CategoryIsar category;
    category.id = QStringLiteral("cat-hot");
    category.name = QStringLiteral("Hot dishes");
    category.index = 3;
    category.printerParams = QStringLiteral("{}");
    for (int i = 0; i < 5; ++i) {
        ProductIsar p;
        p.id = QStringLiteral("8d3c%1-1d2b-11ef-9a4b-0242ac120002").arg(i);
        p.name = QStringLiteral("Plov with lamb, portion %1").arg(i);
        p.barcode = QStringLiteral("478000000%1").arg(i);
        p.mxik = QStringLiteral("10899001001000000");
        p.measure = QStringLiteral("dona");
        p.price = 36800.0;
        p.amount = 1;
        p.cratedDate = QStringLiteral("2024-01-10T08:00:00.000");
        p.images = QStringList{QStringLiteral("plov_%1.webp").arg(i)};
        p.category = category;
        OrderItemIsar line;
        line.product = p;
        line.amount = 1 + i % 2;
        line.placeId = QStringLiteral("table-12");
        o.products.append(line);
    }
    // The two payments, 100,000 and 84,000, add up to the order's price of 184,000.
    o.paymentTypes = {PercentIsar{100000.0, QStringLiteral("cash")}, PercentIsar{84000.0, QStringLiteral("card")}};
    return o;
}

// Holds both order stores. The destructor body closes the bare connection first; then members go
// in reverse order, so the object database is released before dir, declared first, deletes the
// folder under it.
struct OrderFixture {
    QTemporaryDir dir;
    std::unique_ptr<Isar> isar;
    sqlite3* bare = nullptr;
    sqlite3_stmt* insert = nullptr;
    QByteArray bytes; // the sample order as the engine stores it
    // Filled in before the constructor body runs, which serializes it. BM_PutOrder_Till later
    // overwrites its id and isarId; bytes was made earlier and does not change with them.
    OrderIsar order = sampleOrder();

    OrderFixture()
    {
        Isar::Options options;
        options.name = QStringLiteral("bench_orders");
        isar = Isar::open(dir.path(), {&OrderIsar::schema()}, options);
        const auto& table = isar->offsetTable();
        const auto& schema = OrderIsar::schema();
        const IsarOffsets& own = table.of(schema);
        // The buffer gets the estimated size, and is cut to what the writer really used after
        // serializing, so the bare insert stores no unused tail.
        bytes.resize(schema.estimateSize(order, own, table));
        IsarObjectWriter w(reinterpret_cast<quint8*>(bytes.data()), bytes.size(), own.back());
        schema.serialize(order, w, own, table);
        bytes.truncate(w.usedSize());

        openBare(&bare, dir.filePath("bare_orders.sqlite"));
        // The unique index on x_id means each inserted order needs an id hash of its own; a
        // repeated one fails the insert and ends the run.
        sqlite3_exec(bare,
                     "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL, x_id, "
                     "x_createdDate, x_updatedDate, x_status, x_closed, x_scheduledDate, x_discountValue, "
                     "x_discountAmount);"
                     "CREATE UNIQUE INDEX o1 ON orders(x_id); CREATE INDEX o2 ON orders(x_createdDate);"
                     "CREATE INDEX o3 ON orders(x_updatedDate); CREATE INDEX o4 ON orders(x_status);"
                     "CREATE INDEX o5 ON orders(x_closed); CREATE INDEX o6 ON orders(x_scheduledDate);"
                     "CREATE INDEX o7 ON orders(x_discountValue); CREATE INDEX o8 ON orders(x_discountAmount);",
                     nullptr, nullptr, nullptr);
        insert = prepare(bare, "INSERT INTO orders (data, x_id, x_createdDate, x_updatedDate, x_status, x_closed, "
                               "x_scheduledDate, x_discountValue, x_discountAmount) VALUES (?,?,?,?,?,?,?,?,?)");
    }
    ~OrderFixture()
    {
        sqlite3_finalize(insert);
        sqlite3_close(bare);
    }
};

OrderFixture& orders()
{
    static OrderFixture f;
    return f;
}

void BM_PutOrder_Till(benchmark::State& state)
{
    OrderFixture& f = orders();
    auto collection = f.isar->collection<OrderIsar>();
    // Static because the library may call this function several times to settle on an iteration
    // count while the store lives on. A counter starting over would produce the same ids again.
    static qint64 n = 0;
    OrderIsar& o = f.order;
    for (auto _ : state) {
        // Set again each time, so that every put starts from the same value whatever the previous
        // one left in the object.
        o.isarId = isarAutoIncrement;
        o.id = QStringLiteral("isar-order-%1").arg(++n);
        f.isar->writeTxn([&] { collection.put(o); });
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PutOrder_Baseline(benchmark::State& state)
{
    OrderFixture& f = orders();
    static qint64 n = 0;
    // The lower-cased date, "2024-05-01t12:34:56.789", is prepared outside the timing, but hashing
    // it stays inside the loop.
    const QByteArray createdFolded = f.order.createdDate.get().toLower().toUtf8();
    for (auto _ : state) {
        const QByteArray id = QStringLiteral("bare-order-%1").arg(++n).toUtf8();
        sqlite3_exec(f.bare, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_stmt* s = f.insert;
        // SQLITE_STATIC avoids a copy and is allowed because the fixture's bytes stay unchanged
        // and outlive the statement's use. They still contain the sample's first id; only the hash
        // in x_id differs from row to row.
        sqlite3_bind_blob(s, 1, f.bytes.constData(), int(f.bytes.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, hashId(id));
        sqlite3_bind_int64(s, 3, hashId(createdFolded));
        sqlite3_bind_int64(s, 4, hashId(createdFolded));
        sqlite3_bind_int64(s, 5, hashId(QByteArrayLiteral("opened")));
        sqlite3_bind_int64(s, 6, 0);
        sqlite3_bind_null(s, 7);
        sqlite3_bind_null(s, 8);
        sqlite3_bind_null(s, 9);
        if (sqlite3_step(s) != SQLITE_DONE)
            qFatal("insert: %s", sqlite3_errmsg(f.bare));
        // Without the reset, the binds of the next iteration would be refused with SQLITE_MISUSE.
        sqlite3_reset(s);
        sqlite3_exec(f.bare, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
}

// ---------------------------------------------------------------------------
// 100,000 objects in batches.

constexpr int batchTotal = 100000;
// Gives 100 transactions per iteration. batchTotal has to stay a multiple of this, since the items
// processed are reported as batchTotal for each iteration.
constexpr int batchSize = 1000;

// Built once and shared by both batch cases, which call it before their loops so that generating
// the data is not timed. At 10,000 movements a day it covers ten days.
const QList<MovementIsar>& batchData()
{
    static const QList<MovementIsar> data = [] {
        QList<MovementIsar> list;
        for (int i = 0; i < batchTotal; ++i)
            list.append(movement(i, 10000));
        return list;
    }();
    return data;
}

// The object's own id goes into sid, while id is SQLite's row number and plays the part of isarId.
const char* bareMovementTable = "CREATE TABLE IF NOT EXISTS movements (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                "sid TEXT NOT NULL, ingredientId TEXT NOT NULL, ingredientName TEXT NOT NULL, "
                                "type TEXT NOT NULL, amount REAL NOT NULL, unitPrice REAL, note TEXT, "
                                "createdDate TEXT NOT NULL);"
                                "CREATE INDEX IF NOT EXISTS m_created ON movements(createdDate);";
const char* bareMovementInsert = "INSERT INTO movements (sid, ingredientId, ingredientName, type, amount, "
                                 "unitPrice, note, createdDate) VALUES (?,?,?,?,?,?,?,?)";

// Parameter numbers follow the column list of bareMovementInsert, so the two must change together.
// Missing values are bound as NULL explicitly because sqlite3_reset keeps old bindings: otherwise
// movement 6, which has no note, would be stored with the note of movement 5.
void bindMovement(sqlite3_stmt* s, const MovementIsar& m)
{
    bindText(s, 1, m.id);
    bindText(s, 2, m.ingredientId);
    bindText(s, 3, m.ingredientName);
    bindText(s, 4, m.type);
    sqlite3_bind_double(s, 5, m.amount);
    if (m.unitPrice)
        sqlite3_bind_double(s, 6, *m.unitPrice);
    else
        sqlite3_bind_null(s, 6);
    if (m.note)
        bindText(s, 7, *m.note);
    else
        sqlite3_bind_null(s, 7);
    bindText(s, 8, m.createdDate);
}

void BM_PutBatch_Till(benchmark::State& state)
{
    QTemporaryDir dir;
    Isar::Options options;
    options.name = QStringLiteral("bench_batch");
    auto isar = Isar::open(dir.path(), {&MovementIsar::schema()}, options);
    auto collection = isar->collection<MovementIsar>();
    const QList<MovementIsar>& data = batchData();
    for (auto _ : state) {
        for (int from = 0; from < batchTotal; from += batchSize) {
            // Each batch is a list of its own, so the shared data stays as it was for later
            // iterations. Making it is part of the timing, here and in the baseline alike.
            QList<MovementIsar> batch = data.mid(from, batchSize);
            isar->writeTxn([&] { collection.putAll(batch); });
        }
    }
    state.SetItemsProcessed(state.iterations() * batchTotal);
}

void BM_PutBatch_Baseline(benchmark::State& state)
{
    QTemporaryDir dir;
    sqlite3* db = nullptr;
    openBare(&db, dir.filePath("bare_batch.sqlite"));
    sqlite3_exec(db, bareMovementTable, nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = prepare(db, bareMovementInsert);
    const QList<MovementIsar>& data = batchData();
    for (auto _ : state) {
        for (int from = 0; from < batchTotal; from += batchSize) {
            QList<MovementIsar> batch = data.mid(from, batchSize);
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (MovementIsar& m : batch) {
                bindMovement(insert, m);
                if (sqlite3_step(insert) != SQLITE_DONE)
                    qFatal("insert: %s", sqlite3_errmsg(db));
                // Writes the new row id back into the batch. This is why the loop takes its
                // elements by non-const reference.
                m.isarId = sqlite3_last_insert_rowid(db);
                sqlite3_reset(insert);
            }
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        }
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * batchTotal);
}

// ---------------------------------------------------------------------------
// A date range out of 1,000,000 objects.

constexpr int queryTotal = 1000000;
constexpr int queryPerDay = 10000;

struct QueryFixture {
    QTemporaryDir dir;
    std::unique_ptr<Isar> isar;
    sqlite3* bare = nullptr;

    // Loads both stores from the same batches in the same order. A batch of 10,000 equals
    // queryPerDay, so each of the 100 transactions holds exactly one day, and ids rise together
    // with dates.
    QueryFixture()
    {
        Isar::Options options;
        options.name = QStringLiteral("bench_query");
        isar = Isar::open(dir.path(), {&MovementIsar::schema()}, options);
        auto collection = isar->collection<MovementIsar>();
        openBare(&bare, dir.filePath("bare_query.sqlite"));
        sqlite3_exec(bare, bareMovementTable, nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = prepare(bare, bareMovementInsert);
        for (int from = 0; from < queryTotal; from += 10000) {
            QList<MovementIsar> batch;
            for (int i = from; i < from + 10000; ++i)
                batch.append(movement(i, queryPerDay));
            isar->writeTxn([&] { collection.putAll(batch); });
            sqlite3_exec(bare, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (const MovementIsar& m : batch) {
                bindMovement(insert, m);
                sqlite3_step(insert);
                sqlite3_reset(insert);
            }
            sqlite3_exec(bare, "COMMIT", nullptr, nullptr, nullptr);
        }
        sqlite3_finalize(insert);
    }
    // Works because the range query finalizes its statement before returning, leaving none open on
    // this connection.
    ~QueryFixture() { sqlite3_close(bare); }
};

QueryFixture& queries()
{
    static QueryFixture f;
    return f;
}

// Midnight of day 50 and midnight of day 51. BETWEEN includes both ends, so the bare query also
// returns movement 510,000, the first of day 51: 10,001 rows.
const QString rangeFrom = dayText(50, 0);
const QString rangeTo = dayText(51, 0);

void BM_RangeQuery_Till(benchmark::State& state)
{
    QueryFixture& f = queries();
    auto collection = f.isar->collection<MovementIsar>();
    qint64 rows = 0;
    for (auto _ : state) {
        const QList<MovementIsar> found = collection.filter().stringBetween("createdDate", rangeFrom, rangeTo).findAll();
        rows = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    state.counters["rows"] = double(rows);
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_RangeQuery_Baseline(benchmark::State& state)
{
    QueryFixture& f = queries();
    sqlite3_stmt* q = prepare(f.bare, "SELECT id, sid, ingredientId, ingredientName, type, amount, unitPrice, note, "
                                      "createdDate FROM movements WHERE createdDate BETWEEN ? AND ?");
    qint64 rows = 0;
    for (auto _ : state) {
        // Created inside the loop, so growing the list and freeing it count towards the time.
        QList<MovementIsar> found;
        bindText(q, 1, rangeFrom);
        bindText(q, 2, rangeTo);
        while (sqlite3_step(q) == SQLITE_ROW) {
            MovementIsar m;
            m.isarId = sqlite3_column_int64(q, 0);
            m.id = columnText(q, 1);
            m.ingredientId = columnText(q, 2);
            m.ingredientName = columnText(q, 3);
            m.type = columnText(q, 4);
            m.amount = sqlite3_column_double(q, 5);
            // SQLite would read a NULL as 0.0, turning a missing price into a price of zero. The
            // test leaves the optional empty, as it was in the stored object.
            if (sqlite3_column_type(q, 6) != SQLITE_NULL)
                m.unitPrice = sqlite3_column_double(q, 6);
            if (sqlite3_column_type(q, 7) != SQLITE_NULL)
                m.note = columnText(q, 7);
            m.createdDate = columnText(q, 8);
            found.append(std::move(m));
        }
        // Ends the read and makes the statement ready for the next iteration's binds.
        sqlite3_reset(q);
        std::sort(found.begin(), found.end(),
                  [](const MovementIsar& a, const MovementIsar& b) { return a.isarId < b.isarId; });
        rows = found.size();
        // Keeps the optimizer from dropping the result, which is otherwise used only for its size.
        benchmark::DoNotOptimize(found.data());
    }
    sqlite3_finalize(q);
    state.counters["rows"] = double(rows);
    state.SetItemsProcessed(state.iterations() * rows);
}

} // namespace

BENCHMARK(BM_PutOrder_Till)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PutOrder_Baseline)->Unit(benchmark::kMicrosecond);
// Five iterations store 500,000 movements in 500 transactions, so the later ones insert into a
// table that is already large.
BENCHMARK(BM_PutBatch_Till)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PutBatch_Baseline)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeQuery_Till)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RangeQuery_Baseline)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
