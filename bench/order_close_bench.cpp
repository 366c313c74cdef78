// Closing an order the way the cashier's screen closes it, against the least
// any store could do:
//
//  - BM_OrderClose_Till: OrderController::closeOrder of the open 10-line
//    order of table 1, on real files, with everything it does before the
//    cashier can take the next guest: the lookup of the place's open order,
//    the service percents and the total, the fiscal receipt (a fake module
//    that answers at once), the closed order written with its income and its
//    pending sale, the stock of the ten products, the recipe deduction of
//    the ten dishes (5 ingredients each), the cloud change records, the
//    store's and the controller's audit entries, the notifications and the
//    receipt handed to the printer (a printer that takes it at once). The
//    open order is stored before each close, outside the timing, and one
//    close before the timed ones reads what a till reads once after it
//    starts.
//  - BM_OrderClose_Baseline: one bare SQLite transaction (WAL, synchronous
//    NORMAL) inserting the closed order's JSON bytes, prepared once, into a
//    table.
//
// The goal is the till within 10 times the baseline.
//
//  - BM_OrderCloseRecipes_Till: the same close over a recipe book of 2,000
//    recipes of 5 lines each (400 ingredients): the ten dishes deduct 50
//    ingredients, each with its movement, its log entry, its change record
//    and the stock mirror of the products tied to it.
//    BM_OrderCloseRecipes_Baseline is the same bare transaction as above;
//    the goal is the same 10 times.
//
//  - BM_OrderCloseSameRows_Baseline and BM_OrderCloseRecipesSameRows_Baseline:
//    the floor under each close. One close is taken apart first: every row
//    it wrote, new or changed, in each SQLite file of the data folder (the
//    object database, the cloud outbox) and every frame it appended to each
//    box file. The floor writes exactly those bytes again: with bare SQLite,
//    one transaction per file, statements prepared once, into each file as
//    it was before that close (its tables holding the rows the close found,
//    so that a row lands among as many others), and to each box file by the
//    box format's rules alone (one append per file, and the compaction the
//    format requires once enough frames are dead).
//
//  - BM_OrderCloseAfterMany_Till/100000: the close of BM_OrderClose_Till on
//    a store that already holds 100,000 closes: one open-and-close cycle is
//    taken apart and the rows it left (new keys only) are written again
//    99,999 times into the same files in the set-up, each copy with its own
//    values in unique columns. BM_OrderCloseAfterMany_Baseline: the same
//    close on a fresh store. The goal is within 1.2 times. Between two
//    closes the till is idle as between two guests (the logs are copied
//    into the files then, outside the timing; see closeAfterMany).

#include "bench_support.h"

#include "controllers/order_controller.h"
#include "controllers/payment_controller.h"
#include "controllers/warehouse_monitoring_controller.h"
#include "core/database/order_database.h"
#include "core/database/product_database.h"
#include "core/database/recipe_database.h"
#include "core/model/product_models/recipe_item_model.h"
#include "core/model/product_models/recipe_model.h"
#include "core/services/printing/order_printing.h"
#include "providers/controller_context.h"
#include "providers/provider.h"

#include "core/database/box/box_codec.h"
#include "core/database/box/box_file.h"
#include "core/database/log_copier.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

namespace {

Product closeBenchProduct(int i)
{
    Product p;
    p.id = QStringLiteral("product-%1").arg(i);
    p.name = QStringLiteral("Product number %1").arg(i);
    p.price = 12000 + i * 500;
    p.amount = 1e9;
    p.cratedDate = QStringLiteral("2024-05-01T08:00:00.000");
    p.updatedDate = p.cratedDate;
    return p;
}

// A fiscal module that issues every receipt at once.
class InstantFiscal : public FiscalOperations {
public:
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeOrder(Order) override { co_return receipt(); }
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeAdvancePayment(Order, qint64) override
    {
        co_return receipt();
    }
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeCreditPayment(Order, qint64) override
    {
        co_return receipt();
    }
    QCoro::Task<std::optional<QposFiscalInfo>> checkFiscalStatus() override { co_return std::nullopt; }
    bool isOfflineTooLong() const override { return false; }

private:
    QposReceiptInfo receipt()
    {
        ++_issued;
        QposReceiptInfo r;
        r.fiscalSign = QStringLiteral("SIGN-%1").arg(_issued);
        r.qrCodeUrl = QStringLiteral("https://ofd/check/%1").arg(_issued);
        r.receiptSeq = QString::number(_issued);
        r.terminalId = QStringLiteral("TERM-1");
        r.dateTime = QStringLiteral("20240501100000");
        r.appletVersion = QStringLiteral("3.1");
        return r;
    }
    int _issued = 0;
};

// A printer that takes every job at once.
class InstantPrinting : public OrderPrinting {
public:
    QCoro::Task<> printForBack(Order, QList<OrderItem>, std::optional<Employee>, std::optional<QString>) override
    {
        co_return;
    }
    QCoro::Task<> printOrderCheck(AppModel, Order, ReceiptPrintOptions) override { co_return; }
};

// The cashier's screen, shown for the whole run.
class BenchScreen : public ControllerContext {
public:
    void showLoading() override {}
    void closeRoute() override {}
    void showError(const QString& message) override { lastError = message; }
    void showSuccess(const QString&) override {}
    QCoro::Task<bool> confirm(QString) override { co_return true; }
    ProviderContainer& providers() override { return container; }

    ProviderContainer container;
    QString lastError;
};

void settleFollowUps()
{
    while (OrderDatabase::runningFollowUps() > 0)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
}

// `recipes` recipes of 5 lines over 400 ingredients; recipe i is the recipe
// of "product-i", so the ten-line order sells the first ten.
void storeRecipeBook(int recipeCount)
{
    RecipeDatabase recipes;
    QList<Ingredient> ingredients;
    for (int k = 0; k < 400; ++k) {
        Ingredient ingredient;
        ingredient.id = QStringLiteral("ingredient-%1").arg(k);
        ingredient.name = QStringLiteral("Ingredient number %1").arg(k);
        ingredient.quantity = 1e9;
        ingredient.unitPrice = 1000 + k;
        ingredient.createdAt = DateTime::now();
        ingredient.updatedAt = ingredient.createdAt;
        bench::run(recipes.saveIngredient(ingredient, std::nullopt, StockBooking::BookedByCaller));
        ingredients.append(ingredient);
    }
    for (int i = 0; i < recipeCount; ++i) {
        QList<RecipeItem> lines;
        for (int l = 0; l < 5; ++l) {
            RecipeItem line;
            line.ingredient = ingredients[(i * 5 + l) % ingredients.size()];
            line.amount = 0.05 * (l + 1);
            line.bruttoAmount = line.amount * 1.1;
            lines.append(line);
        }
        bench::run(recipes.saveRecipe(Recipe(lines, closeBenchProduct(i), DateTime::now())));
    }
}

// The till set up for closes of table 1's ten-line order, with a recipe
// book of `recipeCount` recipes; close() stores the open order (outside the
// timing when `state` is given) and closes it as the cashier's screen does.
class CloseRun {
public:
    // `copyFrom`: the data folder of an earlier run, products and recipe
    // book stored (none: they are stored in a fresh folder).
    explicit CloseRun(int recipeCount, std::shared_ptr<BoxFileSystem> boxFiles = {}, const QString& copyFrom = {})
        : data(std::move(boxFiles), copyFrom)
    {
        if (copyFrom.isEmpty()) {
            ProductDatabase products;
            for (int i = 0; i < 10; ++i)
                bench::run(products.set(closeBenchProduct(i)));
            storeRecipeBook(recipeCount);
        }
        OrderPrinting::setInstance(&_printer);
        auto fiscal = std::make_shared<InstantFiscal>();
        OrderController::setFiscalFactory([fiscal](ControllerContextPtr, AppModel) { return fiscal; });
        OrderDatabase::setIngredientDeduction(&WarehouseMonitoringController::bookSaleIngredients);
        _settings.useFiscal = true;
        _openOptions.actor = _sample.employee;
        _openOptions.disablePrint = true;
    }
    ~CloseRun()
    {
        OrderDatabase::setIngredientDeduction({});
        OrderController::setFiscalFactory({});
        OrderPrinting::setInstance(nullptr);
    }
    CloseRun(const CloseRun&) = delete;
    CloseRun& operator=(const CloseRun&) = delete;

    void open()
    {
        Order order = bench::tenLineOrder();
        bench::run(OrderDatabase().setPlaceOrder(order, std::nullopt, order.place.id, _openOptions));
        settleFollowUps();
    }
    void close()
    {
        OrderController controller(_screen, _sample.employee, _sample.place, _settings);
        bench::run(controller.closeOrder(std::nullopt, true));
        settleFollowUps();
    }
    const QString& lastError() const { return _screen->lastError; }

    bench::DataFolder data; // first: the stores below live in it

private:
    InstantPrinting _printer;
    std::shared_ptr<BenchScreen> _screen = std::make_shared<BenchScreen>();
    const Order _sample = bench::tenLineOrder();
    AppModel _settings;
    SetPlaceOrderOptions _openOptions;
};

// The whole close as the cashier's screen runs it, over a recipe book of
// `recipeCount` recipes.
void closeThroughController(benchmark::State& state, int recipeCount)
{
    CloseRun run(recipeCount);
    // The first close after opening reads what a till reads once (the index
    // of which recipes use which ingredient: 2,000 recipes decoded), and the
    // library runs a case several times, each on a fresh store: untimed, as
    // in closeAfterMany.
    run.open();
    run.close();
    for (auto _ : state) {
        state.PauseTiming();
        run.open();
        state.ResumeTiming();
        run.close();
    }
    if (!run.lastError().isEmpty())
        state.SkipWithError(run.lastError().toStdString().c_str());
}

void BM_OrderClose_Till(benchmark::State& state)
{
    closeThroughController(state, 10);
}

void BM_OrderCloseRecipes_Till(benchmark::State& state)
{
    closeThroughController(state, 2000);
}

// --- what one close writes, file by file ------------------------------------

// One stored value as SQLite holds it.
struct StoredCell {
    int type = SQLITE_NULL;
    qint64 integer = 0;
    double real = 0;
    QByteArray bytes;
};

// The rows one close wrote into one table of a SQLite file (new or
// changed), with the table's own definition. A table keyed by an integer
// row id gets its rows without the key (the floor takes new ids); any other
// table gets whole rows, put in place of the row with the same key.
struct WrittenTable {
    QByteArray name;
    QByteArray createSql;
    QList<QByteArray> indexSql;
    QList<QByteArray> columns;
    bool keyed = false;
    QList<QList<StoredCell>> rows;
};

// The tables one close wrote in one SQLite file.
struct WrittenFile {
    QString name;
    QList<WrittenTable> tables;
    QByteArray before; // the file's database as the close found it
};

// One box file a close appended to: its live frames before the close (the
// last frame of each key, in file order) and the frames the close appended.
struct WrittenBox {
    QList<QByteArray> live;
    QList<QByteArray> frames;
};

// What one close wrote: the rows of each SQLite file (the object database,
// the cloud outbox) and, per box file, the frames it appended.
struct WrittenByClose {
    QList<WrittenFile> files;
    QList<WrittenBox> boxes;
    int rowCount() const
    {
        int n = 0;
        for (const WrittenFile& f : files)
            for (const WrittenTable& t : f.tables)
                n += int(t.rows.size());
        for (const WrittenBox& box : boxes)
            n += int(box.frames.size());
        return n;
    }
};

sqlite3* openBareFile(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                    nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", nullptr, nullptr, nullptr);
    return db;
}

QByteArray columnText(sqlite3_stmt* stmt, int column)
{
    return QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                      sqlite3_column_bytes(stmt, column));
}

StoredCell storedCell(sqlite3_stmt* stmt, int column)
{
    StoredCell cell;
    cell.type = sqlite3_column_type(stmt, column);
    if (cell.type == SQLITE_INTEGER)
        cell.integer = sqlite3_column_int64(stmt, column);
    else if (cell.type == SQLITE_FLOAT)
        cell.real = sqlite3_column_double(stmt, column);
    else if (cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB)
        cell.bytes = QByteArray(static_cast<const char*>(sqlite3_column_blob(stmt, column)),
                                sqlite3_column_bytes(stmt, column));
    return cell;
}

// How a table of a file is read and written again.
struct TableShape {
    QByteArray createSql;
    QList<QByteArray> indexSql;
    QList<QByteArray> columns; // quoted, as the floor inserts them
    QList<int> keyColumns;     // the primary key's columns
    bool rowIdKey = false;     // keyed by its integer row id alone
};

TableShape tableShape(sqlite3* db, const QByteArray& table)
{
    TableShape shape;
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT type, sql FROM sqlite_master WHERE tbl_name = ? AND sql IS NOT NULL", -1, &q,
                       nullptr);
    sqlite3_bind_text(q, 1, table.constData(), int(table.size()), SQLITE_STATIC);
    while (sqlite3_step(q) == SQLITE_ROW)
        (columnText(q, 0) == "table" ? shape.createSql : shape.indexSql.emplace_back()) = columnText(q, 1);
    sqlite3_finalize(q);
    QList<QByteArray> names;
    QList<QByteArray> types;
    sqlite3_prepare_v2(db, ("PRAGMA table_info(\"" + table + "\")").constData(), -1, &q, nullptr);
    while (sqlite3_step(q) == SQLITE_ROW) {
        names.append(columnText(q, 1));
        types.append(columnText(q, 2).toUpper());
        if (sqlite3_column_int(q, 5) > 0)
            shape.keyColumns.append(sqlite3_column_int(q, 0));
    }
    sqlite3_finalize(q);
    shape.rowIdKey = shape.keyColumns.size() == 1 && types.value(shape.keyColumns[0]) == "INTEGER"
                     && !shape.createSql.toUpper().contains("WITHOUT ROWID");
    for (int c = 0; c < names.size(); ++c)
        if (!(shape.rowIdKey && c == shape.keyColumns[0]))
            shape.columns.append("\"" + names[c] + "\"");
    return shape;
}

// Every row of every table of a file: table -> key -> the row's cells as the
// floor inserts them.
using StoredRows = QHash<QByteArray, QHash<QByteArray, QList<StoredCell>>>;

QByteArray keyOf(const QList<StoredCell>& cells, const QList<int>& keyColumns)
{
    QByteArray key;
    for (int c : keyColumns) {
        const StoredCell& cell = cells[c];
        key += QByteArray::number(cell.type) + ':' + QByteArray::number(cell.integer) + ':'
               + QByteArray::number(cell.real) + ':' + cell.bytes.toHex() + ';';
    }
    return key;
}

StoredRows storedRows(sqlite3* db, QMap<QByteArray, TableShape>* shapes = nullptr)
{
    StoredRows out;
    QList<QByteArray> tables;
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\'",
                       -1, &q, nullptr);
    while (sqlite3_step(q) == SQLITE_ROW)
        tables.append(columnText(q, 0));
    sqlite3_finalize(q);
    for (const QByteArray& table : tables) {
        const TableShape shape = tableShape(db, table);
        QHash<QByteArray, QList<StoredCell>>& rows = out[table];
        sqlite3_stmt* read = nullptr;
        sqlite3_prepare_v2(db, ("SELECT * FROM \"" + table + "\"").constData(), -1, &read, nullptr);
        while (sqlite3_step(read) == SQLITE_ROW) {
            QList<StoredCell> all;
            for (int c = 0; c < sqlite3_column_count(read); ++c)
                all.append(storedCell(read, c));
            const QByteArray key = keyOf(all, shape.keyColumns);
            if (shape.rowIdKey)
                all.removeAt(shape.keyColumns[0]);
            rows.insert(key.isEmpty() ? QByteArray::number(rows.size()) : key, all);
        }
        sqlite3_finalize(read);
        if (shapes)
            shapes->insert(table, shape);
    }
    return out;
}

bool sameCells(const QList<StoredCell>& a, const QList<StoredCell>& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        if (a[i].type != b[i].type || a[i].integer != b[i].integer || a[i].real != b[i].real
            || a[i].bytes != b[i].bytes)
            return false;
    }
    return true;
}

// The frames of a box file's bytes (each starts with its length).
QList<QByteArray> boxFramesOf(const QByteArray& bytes)
{
    QList<QByteArray> frames;
    qsizetype at = 0;
    while (at + 4 <= bytes.size()) {
        const qsizetype length = BoxCodec::readU32(bytes.constData() + at);
        if (length < 8 || at + length > bytes.size())
            break;
        frames.append(bytes.mid(at, length));
        at += length;
    }
    return frames;
}

// The key of a box frame as its bytes (key type and key), and whether the
// frame deletes it.
std::pair<QByteArray, bool> boxFrameKey(const QByteArray& frame)
{
    const BoxCodec::Frame f = BoxCodec::readFrame(frame.constData(), 0);
    return {frame.mid(4, f.valueStart - 4), f.deletion};
}

// The live frames of a box file's bytes: the last frame of each key still
// held, in file order.
QList<QByteArray> liveBoxFrames(const QByteArray& bytes)
{
    QList<QByteArray> frames = boxFramesOf(bytes);
    QHash<QByteArray, qsizetype> at;
    for (qsizetype i = 0; i < frames.size(); ++i) {
        const auto [key, deletion] = boxFrameKey(frames[i]);
        if (const auto earlier = at.constFind(key); earlier != at.cend())
            frames[*earlier].clear();
        if (deletion) {
            frames[i].clear();
            at.remove(key);
        } else {
            at.insert(key, i);
        }
    }
    frames.removeIf([](const QByteArray& frame) { return frame.isEmpty(); });
    return frames;
}

// The operating system's box files, keeping, while `recording` is set, the
// frames written to each data file (not the compaction's copies).
class RecordingBoxFiles : public BoxFileSystem {
public:
    bool recording = false;
    QMap<QString, QList<QByteArray>> frames;

    std::unique_ptr<BoxFile> open(const QString& path) override
    {
        return std::make_unique<File>(_native->open(path), path.endsWith(BoxStore::kDataExtension) ? path : QString(),
                                      *this);
    }
    bool exists(const QString& path) override { return _native->exists(path); }
    void remove(const QString& path) override { _native->remove(path); }
    void rename(const QString& from, const QString& to) override { _native->rename(from, to); }
    void syncFolder(const QString& dir) override { _native->syncFolder(dir); }
    void makePath(const QString& dir) override { _native->makePath(dir); }
    std::unique_ptr<BoxLock> lock(const QString& path) override { return _native->lock(path); }

private:
    class File : public BoxFile {
    public:
        File(std::unique_ptr<BoxFile> file, QString dataPath, RecordingBoxFiles& owner)
            : _file(std::move(file)), _dataPath(std::move(dataPath)), _owner(owner)
        {
        }
        qint64 size() override { return _file->size(); }
        QByteArray readAll() override { return _file->readAll(); }
        qint64 readAt(qint64 pos, char* buffer, qint64 n) override { return _file->readAt(pos, buffer, n); }
        void writeAt(qint64 pos, const char* data, qint64 n) override
        {
            _file->writeAt(pos, data, n);
            if (_owner.recording && !_dataPath.isEmpty())
                _owner.frames[_dataPath].append(boxFramesOf(QByteArray(data, n)));
        }
        void truncate(qint64 size) override { _file->truncate(size); }
        void sync() override { _file->sync(); }

    private:
        std::unique_ptr<BoxFile> _file;
        QString _dataPath;
        RecordingBoxFiles& _owner;
    };
    std::shared_ptr<BoxFileSystem> _native = BoxFileSystem::native();
};

// Closes the order once (after one close to warm up) and takes what that
// close wrote: the rows each SQLite file of the data folder got, new or
// changed, and the frames written to each box file.
WrittenByClose writtenByOneClose(int recipeCount)
{
    auto boxFiles = std::make_shared<RecordingBoxFiles>();
    CloseRun run(recipeCount, boxFiles);
    run.open();
    run.close();
    run.open();

    QList<QString> paths;
    QDirIterator it(run.data.path(), {QStringLiteral("*.sqlite")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    std::sort(paths.begin(), paths.end());
    QList<sqlite3*> dbs;
    QList<StoredRows> before;
    QList<QByteArray> images;
    QList<QMap<QByteArray, TableShape>> shapes;
    for (const QString& path : paths) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        dbs.append(db);
        before.append(storedRows(db, &shapes.emplace_back()));
        sqlite3_int64 size = 0;
        unsigned char* image = sqlite3_serialize(db, "main", &size, 0);
        images.append(QByteArray(reinterpret_cast<const char*>(image), qsizetype(size)));
        sqlite3_free(image);
    }
    QHash<QString, QByteArray> boxBytes;
    QDirIterator boxIt(run.data.path(), {QLatin1Char('*') + BoxStore::kDataExtension}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (boxIt.hasNext()) {
        QFile file(boxIt.next());
        if (file.open(QIODevice::ReadOnly))
            boxBytes.insert(file.fileName(), file.readAll());
    }
    boxFiles->recording = true;
    run.close();
    boxFiles->recording = false;

    WrittenByClose written;
    for (auto box = boxFiles->frames.cbegin(); box != boxFiles->frames.cend(); ++box)
        written.boxes.append({liveBoxFrames(boxBytes.value(box.key())), box.value()});
    for (qsizetype f = 0; f < dbs.size(); ++f) {
        const StoredRows after = storedRows(dbs[f]);
        WrittenFile file;
        file.name = QFileInfo(paths[f]).fileName();
        file.before = images[f];
        for (auto shape = shapes[f].cbegin(); shape != shapes[f].cend(); ++shape) {
            WrittenTable t;
            t.name = shape.key();
            t.createSql = shape->createSql;
            t.indexSql = shape->indexSql;
            t.columns = shape->columns;
            t.keyed = !shape->rowIdKey && !shape->keyColumns.isEmpty();
            const QHash<QByteArray, QList<StoredCell>>& old = before[f].value(t.name);
            const QHash<QByteArray, QList<StoredCell>> now = after.value(t.name);
            for (auto row = now.cbegin(); row != now.cend(); ++row) {
                const auto was = old.constFind(row.key());
                if (was == old.cend() || !sameCells(*was, row.value()))
                    t.rows.append(row.value());
            }
            if (!t.rows.isEmpty())
                file.tables.append(std::move(t));
        }
        if (!file.tables.isEmpty())
            written.files.append(std::move(file));
        sqlite3_close(dbs[f]);
    }
    return written;
}

// One prepared insert of a table's rows.
struct BareTable {
    sqlite3_stmt* insert = nullptr;
    const WrittenTable* rows = nullptr;
};

// One SQLite file of the floor with its tables.
struct BareFile {
    sqlite3* db = nullptr;
    QList<BareTable> tables;
};

// A box file written bare, by the file format's own rules: the frames of a
// write appended in one write, a dead frame counted for each key written
// again, and the compaction the format requires (more than 60 dead frames
// and more than 15 % of the live keys): the live frames copied in file order
// to the compaction file, synced, renamed over the data file.
class BareBox {
public:
    BareBox(QString path, const QList<QByteArray>& live) : _path(std::move(path))
    {
        for (const QByteArray& frame : live)
            keep(frame);
        rewrite(_path);
    }
    ~BareBox() { ::close(_fd); }
    BareBox(const BareBox&) = delete;
    BareBox& operator=(const BareBox&) = delete;

    void append(const QList<QByteArray>& frames)
    {
        QByteArray bytes;
        for (const QByteArray& frame : frames)
            bytes += frame;
        if (::pwrite(_fd, bytes.constData(), size_t(bytes.size()), _end) != bytes.size())
            qFatal("bare box: write failed");
        for (const QByteArray& frame : frames) {
            const auto [key, deletion] = boxFrameKey(frame);
            const bool present = _live.contains(key);
            if (present)
                ++_dead;
            if (deletion)
                _live.remove(key);
            else
                _live.insert(key, {_end, frame});
            _end += frame.size();
        }
        if (_dead > 60 && double(_dead) / double(std::max<qsizetype>(_live.size(), 1)) > 0.15) {
            const QString compacted = _path + BoxStore::kCompactionSuffix;
            ::close(_fd);
            rewrite(compacted);
            ::close(_fd);
            std::rename(QFile::encodeName(compacted).constData(), QFile::encodeName(_path).constData());
            _fd = ::open(QFile::encodeName(_path).constData(), O_RDWR | O_CLOEXEC);
            _dead = 0;
        }
    }

private:
    void keep(const QByteArray& frame)
    {
        _live.insert(boxFrameKey(frame).first, {_end, frame});
        _end += frame.size();
    }
    // Writes the live frames in file order to `path` (left open), synced.
    void rewrite(const QString& path)
    {
        std::vector<std::pair<qint64, QByteArray>> order(_live.cbegin(), _live.cend());
        std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        QByteArray bytes;
        _live.clear();
        _end = 0;
        for (const auto& [offset, frame] : order) {
            bytes += frame;
            keep(frame);
        }
        _fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (_fd < 0 || ::pwrite(_fd, bytes.constData(), size_t(bytes.size()), 0) != bytes.size()
            || ::fdatasync(_fd) != 0)
            qFatal("bare box: rewrite failed");
    }

    QString _path;
    int _fd = -1;
    qint64 _end = 0;
    int _dead = 0;
    QHash<QByteArray, std::pair<qint64, QByteArray>> _live;
};

void bindRow(sqlite3_stmt* insert, const QList<StoredCell>& row)
{
    for (int c = 0; c < row.size(); ++c) {
        const StoredCell& cell = row[c];
        if (cell.type == SQLITE_INTEGER)
            sqlite3_bind_int64(insert, c + 1, cell.integer);
        else if (cell.type == SQLITE_FLOAT)
            sqlite3_bind_double(insert, c + 1, cell.real);
        else if (cell.type == SQLITE_TEXT)
            sqlite3_bind_text(insert, c + 1, cell.bytes.constData(), int(cell.bytes.size()), SQLITE_STATIC);
        else if (cell.type == SQLITE_BLOB)
            sqlite3_bind_blob(insert, c + 1, cell.bytes.constData(), int(cell.bytes.size()), SQLITE_STATIC);
        else
            sqlite3_bind_null(insert, c + 1);
    }
}

// The bare floor of what a close writes: per file one SQLite transaction
// (WAL, synchronous NORMAL) writing the same rows with the same prepared
// bytes, into tables defined as the till's, with their indexes (the object
// database's rows, the outbox's entries and counters put in place of the
// ones with the same key), and each box file's frames appended bare to a box
// file that starts with the same live frames, compacted by the format's rule
// as the box is (BareBox).
void sameRowsBaseline(benchmark::State& state, int recipeCount)
{
    const WrittenByClose written = writtenByOneClose(recipeCount);
    QCoreApplication::processEvents();
    QTemporaryDir dir;

    QList<BareFile> files;
    for (const WrittenFile& f : written.files) {
        BareFile bare;
        QFile image(dir.filePath(f.name));
        if (image.open(QIODevice::WriteOnly))
            image.write(f.before);
        image.close();
        bare.db = openBareFile(dir.filePath(f.name));
        for (const WrittenTable& t : f.tables) {
            // Made already when the file held the table.
            sqlite3_exec(bare.db, t.createSql.constData(), nullptr, nullptr, nullptr);
            for (const QByteArray& index : t.indexSql)
                sqlite3_exec(bare.db, index.constData(), nullptr, nullptr, nullptr);
            QByteArray sql = QByteArray(t.keyed ? "INSERT OR REPLACE" : "INSERT") + " INTO \"" + t.name + "\" ("
                             + t.columns.join(", ") + ") VALUES (";
            for (qsizetype c = 0; c < t.columns.size(); ++c)
                sql += c ? ", ?" : "?";
            sql += ")";
            BareTable table;
            table.rows = &t;
            sqlite3_prepare_v2(bare.db, sql.constData(), -1, &table.insert, nullptr);
            bare.tables.append(table);
        }
        files.append(bare);
    }
    std::vector<std::unique_ptr<BareBox>> boxFiles;
    for (qsizetype b = 0; b < written.boxes.size(); ++b)
        boxFiles.push_back(std::make_unique<BareBox>(dir.filePath(QStringLiteral("box-%1").arg(b))
                                                         + BoxStore::kDataExtension,
                                                     written.boxes[b].live));

    for (auto _ : state) {
        for (const BareFile& file : files) {
            sqlite3_exec(file.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
            for (const BareTable& t : file.tables) {
                for (const QList<StoredCell>& row : t.rows->rows) {
                    bindRow(t.insert, row);
                    sqlite3_step(t.insert);
                    sqlite3_reset(t.insert);
                }
            }
            sqlite3_exec(file.db, "COMMIT", nullptr, nullptr, nullptr);
        }
        for (size_t b = 0; b < boxFiles.size(); ++b)
            boxFiles[b]->append(written.boxes[qsizetype(b)].frames);
    }
    state.counters["rows"] = written.rowCount();
    state.counters["files"] = double(files.size() + boxFiles.size());

    for (const BareFile& file : files) {
        for (const BareTable& t : file.tables)
            sqlite3_finalize(t.insert);
        sqlite3_close(file.db);
    }
}

void BM_OrderCloseSameRows_Baseline(benchmark::State& state)
{
    sameRowsBaseline(state, 10);
}

void BM_OrderCloseRecipesSameRows_Baseline(benchmark::State& state)
{
    sameRowsBaseline(state, 2000);
}

// --- a store after many closes -----------------------------------------------

// The rows one cycle of the till (the order opened, then closed) leaves in one
// table of a SQLite file: rows under keys the table did not hold before.
// Rows written again under keys it held (the counters of the same products
// and ingredients) are not among them: later cycles write them in place.
struct CycleTable {
    QString path;
    QByteArray name;
    QList<QByteArray> columns;
    QList<int> uniqueColumns; // positions in `columns`: each row needs its own value
    QList<QList<StoredCell>> rows;
};

// The columns of a table that a unique index (its primary key included)
// covers, as positions in the shape's columns.
QList<int> uniqueColumnsOf(sqlite3* db, const QByteArray& table, const TableShape& shape)
{
    QList<int> out;
    sqlite3_stmt* list = nullptr;
    sqlite3_prepare_v2(db, ("PRAGMA index_list(\"" + table + "\")").constData(), -1, &list, nullptr);
    while (sqlite3_step(list) == SQLITE_ROW) {
        if (sqlite3_column_int(list, 2) == 0)
            continue;
        sqlite3_stmt* info = nullptr;
        sqlite3_prepare_v2(db, ("PRAGMA index_info(\"" + columnText(list, 1) + "\")").constData(), -1, &info,
                           nullptr);
        while (sqlite3_step(info) == SQLITE_ROW) {
            const int at = int(shape.columns.indexOf("\"" + columnText(info, 2) + "\""));
            if (at >= 0 && !out.contains(at))
                out.append(at);
        }
        sqlite3_finalize(info);
    }
    sqlite3_finalize(list);
    return out;
}

QList<QString> sqliteFilesUnder(const QString& folder)
{
    QList<QString> paths;
    QDirIterator it(folder, {QStringLiteral("*.sqlite")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths.append(it.next());
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Opens and closes the order once and takes the rows the cycle left.
QList<CycleTable> rowsOfOneCycle(CloseRun& run)
{
    QList<QString> paths = sqliteFilesUnder(run.data.path());
    QHash<QString, StoredRows> before;
    for (const QString& path : paths) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        before.insert(path, storedRows(db));
        sqlite3_close(db);
    }
    run.open();
    run.close();
    QList<CycleTable> out;
    for (const QString& path : sqliteFilesUnder(run.data.path())) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
        QMap<QByteArray, TableShape> shapes;
        const StoredRows after = storedRows(db, &shapes);
        const StoredRows old = before.value(path);
        for (auto shape = shapes.cbegin(); shape != shapes.cend(); ++shape) {
            CycleTable t;
            t.path = path;
            t.name = shape.key();
            t.columns = shape->columns;
            t.uniqueColumns = uniqueColumnsOf(db, t.name, *shape);
            const QHash<QByteArray, QList<StoredCell>>& was = old.value(t.name);
            const QHash<QByteArray, QList<StoredCell>> now = after.value(t.name);
            for (auto row = now.cbegin(); row != now.cend(); ++row)
                if (!was.contains(row.key()))
                    t.rows.append(row.value());
            if (!t.rows.isEmpty())
                out.append(std::move(t));
        }
        sqlite3_close(db);
    }
    return out;
}

// Writes the rows of `cycles` more cycles into the files, each copy with
// its own values in the unique columns (a text gets the copy's number, a
// number is moved by it), in transactions of 1,000 cycles.
void fillWithCycles(const QList<CycleTable>& tables, int cycles)
{
    QMap<QString, sqlite3*> dbs;
    QList<sqlite3_stmt*> inserts;
    for (const CycleTable& t : tables) {
        sqlite3*& db = dbs[t.path];
        if (!db) {
            sqlite3_open_v2(t.path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
            sqlite3_busy_timeout(db, 10000);
        }
        QByteArray sql = "INSERT INTO \"" + t.name + "\" (" + t.columns.join(", ") + ") VALUES (";
        for (qsizetype c = 0; c < t.columns.size(); ++c)
            sql += c ? ", ?" : "?";
        sql += ")";
        sqlite3_stmt* insert = nullptr;
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &insert, nullptr) != SQLITE_OK)
            qFatal("fill: %s", sqlite3_errmsg(db));
        inserts.append(insert);
    }
    constexpr int perTransaction = 1000;
    for (int from = 1; from <= cycles; from += perTransaction) {
        for (sqlite3* db : std::as_const(dbs))
            sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int k = from; k < from + perTransaction && k <= cycles; ++k) {
            const QByteArray suffix = "~" + QByteArray::number(k);
            for (qsizetype i = 0; i < tables.size(); ++i) {
                const CycleTable& t = tables[i];
                for (QList<StoredCell> row : t.rows) {
                    for (const int c : t.uniqueColumns) {
                        StoredCell& cell = row[c];
                        if (cell.type == SQLITE_INTEGER)
                            cell.integer = qint64(quint64(cell.integer) + quint64(k) * 1000003ULL);
                        else if (cell.type == SQLITE_FLOAT)
                            cell.real += double(k) * 1000003.0;
                        else if (cell.type == SQLITE_TEXT || cell.type == SQLITE_BLOB)
                            cell.bytes += suffix;
                    }
                    bindRow(inserts[i], row);
                    if (sqlite3_step(inserts[i]) != SQLITE_DONE)
                        qFatal("fill %s: %s", t.name.constData(), sqlite3_errmsg(sqlite3_db_handle(inserts[i])));
                    sqlite3_reset(inserts[i]);
                }
            }
        }
        for (sqlite3* db : std::as_const(dbs))
            sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    for (sqlite3_stmt* insert : std::as_const(inserts))
        sqlite3_finalize(insert);
    for (sqlite3* db : std::as_const(dbs)) {
        sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
}

// With ORDER_CLOSE_TRACE_SQL set, the statements the timed closes run, per
// statement text: how often and how long (SQLite's own clock), printed after
// the case. Every connection opened after traceSqlOfNewConnections() is
// watched.
struct SqlTrace {
    bool on = false;
    QHash<QByteArray, std::pair<qint64, qint64>> of; // text -> runs, nanoseconds
    QList<sqlite3*> connections;
    QHash<sqlite3*, QList<int>> pagesAtStart; // cache hits, misses, writes, spills
};

SqlTrace& sqlTrace()
{
    static SqlTrace trace;
    return trace;
}

QList<int> pageCounts(sqlite3* db)
{
    QList<int> out;
    for (int op : {SQLITE_DBSTATUS_CACHE_HIT, SQLITE_DBSTATUS_CACHE_MISS, SQLITE_DBSTATUS_CACHE_WRITE,
                   SQLITE_DBSTATUS_CACHE_SPILL, SQLITE_DBSTATUS_CACHE_USED}) {
        int now = 0, high = 0;
        sqlite3_db_status(db, op, &now, &high, 0);
        out.append(now);
    }
    return out;
}

void countPagesFromHere()
{
    // Settings to try on every connection, after the till's own.
    const QByteArray pragmas = qgetenv("ORDER_CLOSE_TRY_PRAGMAS");
    for (sqlite3* db : std::as_const(sqlTrace().connections)) {
        if (!pragmas.isEmpty() && sqlite3_exec(db, pragmas.constData(), nullptr, nullptr, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "%s: %s\n", pragmas.constData(), sqlite3_errmsg(db));
        sqlTrace().pagesAtStart.insert(db, pageCounts(db));
    }
}


int traceStatement(unsigned type, void*, void* statement, void* nanoseconds)
{
    SqlTrace& trace = sqlTrace();
    if (type == SQLITE_TRACE_PROFILE && trace.on) {
        auto& entry = trace.of[QByteArray(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)))];
        ++entry.first;
        entry.second += *static_cast<sqlite3_int64*>(nanoseconds);
    }
    return 0;
}

int traceConnection(sqlite3* db, char**, const void*)
{
    sqlite3_trace_v2(db, SQLITE_TRACE_PROFILE, traceStatement, nullptr);
    sqlTrace().connections.append(db);

    return SQLITE_OK;
}

bool traceSqlOfNewConnections()
{
    if (qEnvironmentVariableIsEmpty("ORDER_CLOSE_TRACE_SQL"))
        return false;
    sqlite3_auto_extension(reinterpret_cast<void (*)()>(&traceConnection));
    sqlTrace().of.clear();
    return true;
}

void printSqlTrace(const char* what, qint64 closes)
{
    QList<std::pair<QByteArray, std::pair<qint64, qint64>>> all;
    for (auto it = sqlTrace().of.cbegin(); it != sqlTrace().of.cend(); ++it)
        all.append({it.key(), it.value()});
    std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.second.second > b.second.second; });
    std::fprintf(stderr, "--- SQL of %s, per close (runs, microseconds):\n", what);
    for (const auto& [sql, entry] : all)
        std::fprintf(stderr, "%8.2f %10.1f  %s\n", double(entry.first) / double(closes),
                     double(entry.second) / 1000.0 / double(closes), sql.left(160).constData());
    for (sqlite3* db : std::as_const(sqlTrace().connections)) {
        const auto start = sqlTrace().pagesAtStart.constFind(db);
        if (start == sqlTrace().pagesAtStart.cend())
            continue;
        const QList<int> end = pageCounts(db);
        std::fprintf(stderr, "pages per close of %s: hit %.1f miss %.1f written %.1f spilled %.1f; cache used %d bytes\n",
                     sqlite3_db_filename(db, "main"), double(end[0] - (*start)[0]) / double(closes),
                     double(end[1] - (*start)[1]) / double(closes), double(end[2] - (*start)[2]) / double(closes),
                     double(end[3] - (*start)[3]) / double(closes), end[4]);
    }
    sqlTrace().connections.clear();
    sqlTrace().pagesAtStart.clear();
    sqlite3_reset_auto_extension();
}

// The processor time of the process less that of the calling thread.
qint64 otherThreadsNanoseconds()
{
    timespec process{}, thread{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &process);
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &thread);
    return (qint64(process.tv_sec) - qint64(thread.tv_sec)) * 1000000000 + process.tv_nsec - thread.tv_nsec;
}

// The close of the ten-line order (10 recipes) on a store that holds
// `earlier` earlier closes: one real cycle is taken apart, its rows are
// written `earlier - 1` more times in the set-up, the object database is
// opened again over the filled file, then closes are timed as above.
//
// The fill takes minutes: with ORDER_CLOSE_FILLED_STORE naming a folder, the
// filled data folder is kept there (under "after-<earlier>") and later runs
// start from a copy of it.
void closeAfterMany(benchmark::State& state, int earlier)
{
    const QString keepIn = qEnvironmentVariable("ORDER_CLOSE_FILLED_STORE");
    const QString kept = earlier > 0 && !keepIn.isEmpty() ? keepIn + QStringLiteral("/after-%1").arg(earlier) : QString();
    const QString rowsFile = kept + QStringLiteral("/rows_per_close");
    const bool reuse = !kept.isEmpty() && QFile::exists(rowsFile);
    const bool traced = traceSqlOfNewConnections();
    CloseRun run(10, {}, reuse ? kept : QString());
    int rows = 0;
    if (reuse) {
        QFile f(rowsFile);
        f.open(QIODevice::ReadOnly);
        rows = f.readAll().toInt();
    } else if (earlier > 0) {
        const QList<CycleTable> tables = rowsOfOneCycle(run);
        for (const CycleTable& t : tables)
            rows += int(t.rows.size());
        fillWithCycles(tables, earlier - 1);
        IsarDatabase::instance().close();
        if (!kept.isEmpty()) {
            BoxStore::reset();
            bench::DataFolder::copyFolder(run.data.path(), kept);
            QFile f(rowsFile);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray::number(rows));
            BoxStore::init(run.data.path() + QStringLiteral("/database"));
        }
        IsarDatabase::instance().open(run.data.path(), IsarDatabase::collectionSchemas());
    }
    run.open();
    run.close(); // the first close after opening reads what a till reads once
    std::fprintf(stderr, "--- timed closes start (pid %lld)\n", qint64(QCoreApplication::applicationPid()));
    countPagesFromHere();
    rusage before{};
    getrusage(RUSAGE_THREAD, &before);
    const qint64 othersBefore = otherThreadsNanoseconds();
    qint64 slowest = 0; // the longest close (a checkpoint of the log lands on one)
    std::vector<qint64> each;
    // A till is idle between two guests: the copies of the logs into the
    // files that the closes asked for are made before the next order is
    // opened (their time is others_us). ORDER_CLOSE_NEVER_IDLE: no pause, as
    // a till that is never idle.
    const bool neverIdle = !qEnvironmentVariableIsEmpty("ORDER_CLOSE_NEVER_IDLE");
    for (auto _ : state) {
        state.PauseTiming();
        if (!neverIdle)
            LogCopier::waitUntilAllCopied();
        run.open();
        sqlTrace().on = traced;
        QElapsedTimer one;
        one.start();
        state.ResumeTiming();
        run.close();
        slowest = std::max(slowest, one.nsecsElapsed());
        each.push_back(one.nsecsElapsed());
        sqlTrace().on = false;
    }
    state.counters["slowest_us"] = double(slowest) / 1000.0;
    // The close in the middle: neither a copy of the log nor a stall of the
    // disk lands on it.
    std::nth_element(each.begin(), each.begin() + qsizetype(each.size() / 2), each.end());
    state.counters["median_us"] = each.empty() ? 0.0 : double(each[each.size() / 2]) / 1000.0;
    // The resident size after the closes (the page caches and any mapped
    // file pages included), in MiB.
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                state.counters["rss_mib"] = line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
        }
    }
    rusage after{};
    getrusage(RUSAGE_THREAD, &after);
    // The time of the process's other threads (the copies of the logs into
    // the files), per close.
    state.counters["others_us"] = double(otherThreadsNanoseconds() - othersBefore) / 1000.0 / double(state.iterations());
    const auto micros = [](const timeval& t) { return double(t.tv_sec) * 1e6 + double(t.tv_usec); };
    // The thread's time in the program and in the system (file writes), per
    // close (the opening of each order between them included).
    state.counters["user_us"] = (micros(after.ru_utime) - micros(before.ru_utime)) / double(state.iterations());
    state.counters["sys_us"] = (micros(after.ru_stime) - micros(before.ru_stime)) / double(state.iterations());
    if (traced)
        printSqlTrace(earlier > 0 ? "the close after many" : "the close on a fresh store", state.iterations());
    state.counters["earlier_closes"] = earlier;
    state.counters["rows_per_close"] = rows;
    if (!run.lastError().isEmpty())
        state.SkipWithError(run.lastError().toStdString().c_str());
}

// A close after 100,000 earlier closes, against the same close on a fresh
// store (its pair). Each runs a fixed number of closes, so that the
// library calls it once (it calls a case again when it picks the count
// itself) and the store is filled once.
void BM_OrderCloseAfterMany_Till(benchmark::State& state)
{
    closeAfterMany(state, int(state.range(0)));
}

void BM_OrderCloseAfterMany_Baseline(benchmark::State& state)
{
    closeAfterMany(state, 0);
}

// The closed order's bytes as the store writes them.
QByteArray closedOrderBytes()
{
    Order o = bench::tenLineOrder();
    o.id = QStringLiteral("00000000-0000-4000-8000-000000000001");
    o.status = QStringLiteral("completed");
    o.paymentTypes = {Percent(QStringLiteral("cash"), o.price)};
    o.fiscalSign = QStringLiteral("SIGN-1");
    o.fiscalQrUrl = QStringLiteral("https://ofd/check/1");
    return json::dump(o.toJson());
}

void BM_OrderClose_Baseline(benchmark::State& state)
{
    QTemporaryDir dir;
    sqlite3* db = nullptr;
    sqlite3_open_v2(dir.filePath("bare.sqlite").toUtf8().constData(), &db,
                    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    sqlite3_exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
                     "CREATE TABLE orders (id INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO orders (data) VALUES (?)", -1, &insert, nullptr);
    const QByteArray bytes = closedOrderBytes();
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        sqlite3_bind_blob(insert, 1, bytes.constData(), int(bytes.size()), SQLITE_STATIC);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

} // namespace

BENCHMARK(BM_OrderClose_Till)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderClose_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderCloseRecipes_Till)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderClose_Baseline)->Name("BM_OrderCloseRecipes_Baseline")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderCloseSameRows_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderCloseRecipesSameRows_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderCloseAfterMany_Till)->Arg(100000)->Iterations(300)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OrderCloseAfterMany_Baseline)->Iterations(300)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    return bench::runAll(argc, argv);
}
