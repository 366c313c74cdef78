/*
 * Stores typed objects as byte blobs in one SQLite file: a table per collection with the key, the
 * blob and one more column per index, holding the indexed value or its hash. Opening settles the
 * byte layouts first, then the tables and their indexes, all in one transaction. Writes need a
 * running write transaction and note the collections they changed; the commit then renews their
 * versions and queues their watchers. Queries turn the filter into SQL that narrows the rows,
 * check the stored bytes where that SQL does not decide, and sort in memory when SQLite cannot
 * give the order.
 */
#include "core/database/object_db/isar.h"
#include "core/database/object_db/isar_lifetime.h"

#include "core/database/log_copier.h"
#include "core/database/sqlite_files.h"
#include "core/database/object_db/isar_filter_node.h"
#include "core/database/object_db/isar_prepare.h"
#include "core/utils/async.h"
#include "core/utils/hash_id.h"
#include "core/utils/json.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QObject>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>

#include <sqlite3.h>

#include <cerrno>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <numeric>
#include <variant>

namespace {

// The names open in this process. Never destroyed: a database held by a
// static object closes at exit, after function-local statics made later are
// gone.
QMutex& openNamesMutex()
{
    static auto* mutex = new QMutex;
    return *mutex;
}
QSet<QString>& openNames()
{
    static auto* names = new QSet<QString>;
    return *names;
}

// SQLite's failure `rc` as the error a caller can tell apart: a full disk
// is IsarDiskFullError, whatever statement met it (`path`: the file an open
// failed to make).
[[noreturn]] void throwSqlError(int rc, const QString& text, sqlite3* db = nullptr, const QString& path = {})
{
    // The caller passes the failure code it has already taken: a later call on the connection
    // could replace it.
    if (sqliteNoRoom(rc, db, path))
        throw IsarDiskFullError(text);
    throw IsarError(text);
}

// For failures right after the call that met them: code and text are read from the connection, so
// no other statement may run on it in between.
[[noreturn]] void failSql(sqlite3* db, const QString& what)
{
    throwSqlError(sqlite3_extended_errcode(db),
                  QStringLiteral("%1: %2").arg(what, QString::fromUtf8(sqlite3_errmsg(db))), db);
}

void exec(sqlite3* db, const QByteArray& sql)
{
    char* message = nullptr;
    // SQLite allocates the message itself; it is copied into a QString and freed before the throw,
    // which would otherwise leak it.
    const int rc = sqlite3_exec(db, sql.constData(), nullptr, nullptr, &message);
    if (rc != SQLITE_OK) {
        const QString text = QString::fromUtf8(message ? message : "unknown error");
        sqlite3_free(message);
        throwSqlError(rc, QStringLiteral("%1: %2").arg(QString::fromUtf8(sql), text), db);
    }
}

sqlite3_stmt* prepare(sqlite3* db, const QByteArray& sql)
{
    sqlite3_stmt* stmt = nullptr;
    // The persistent flag tells SQLite that the statement will be kept and used again, so it does
    // not take it from the small memory pool meant for short-lived ones.
    if (sqlite3_prepare_v3(db, sql.constData(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr)
        != SQLITE_OK)
        failSql(db, QString::fromUtf8(sql));
    return stmt;
}

// A statement without arguments kept prepared (BEGIN IMMEDIATE, COMMIT: a
// write transaction is begun and committed for every write), run as exec runs
// it.
struct KeptStatement {
    const char* sql;
    sqlite3_stmt* stmt = nullptr;
    explicit KeptStatement(const char* text) : sql(text) {}
    KeptStatement(const KeptStatement&) = delete;
    KeptStatement& operator=(const KeptStatement&) = delete;
    ~KeptStatement() { sqlite3_finalize(stmt); }
    void run(sqlite3* db)
    {
        // Prepared at the first run, not in the constructor: the holder is built before the
        // database is open. A failed prepare leaves stmt null, so the next run tries again.
        if (!stmt && sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
            failSql(db, QString::fromUtf8(sql));
        const int rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) {
            // Reset at once: a statement that is not reset cannot start over cleanly at the next
            // run.
            sqlite3_reset(stmt);
            return;
        }
        // Error text first, reset second, so that the text belongs to the step that failed.
        const QString text = QString::fromUtf8(sqlite3_errmsg(db));
        sqlite3_reset(stmt);
        throwSqlError(rc, QStringLiteral("%1: %2").arg(QString::fromUtf8(sql), text), db);
    }
};

// A statement used once: finalized at the end of the scope.
struct OneShot {
    // Owned by this object alone. A copy would finalize the same statement twice, so it is made in
    // place and not passed on by value.
    sqlite3_stmt* stmt;
    OneShot(sqlite3* db, const QByteArray& sql) : stmt(prepare(db, sql)) {}
    ~OneShot() { sqlite3_finalize(stmt); }
};

// Names of tables and columns cannot be bound as arguments, so they become part of the SQL text
// and are held to a plain pattern first: x_price comes back in double quotes, while 1a, a-b or an
// empty name throws. databasePath and Isar::open also call it only for this check.
QByteArray quoted(const QString& identifier)
{
    static const QRegularExpression valid(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!valid.match(identifier).hasMatch())
        throw IsarError(QStringLiteral("Invalid name for the object database: %1").arg(identifier));
    return '"' + identifier.toUtf8() + '"';
}

// The lower-case form that case-insensitive indexes keep (ASCII without decoding).
QByteArray foldCase(const IsarObjectReader::Span& bytes)
{
    // Texts of pure ASCII, where every byte is below 0x80, are folded byte by byte: "Ab1" gives
    // "ab1". One byte of 0x80 or more sends the whole text through decoding, since such a letter
    // spans several bytes.
    const auto* p = reinterpret_cast<const char*>(bytes.data);
    if (std::all_of(p, p + bytes.size, [](char c) { return quint8(c) < 0x80; })) {
        QByteArray out(p, qsizetype(bytes.size));
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z')
                c = char(c + ('a' - 'A'));
        }
        return out;
    }
    // The index columns and the filter values both pass through this function and must fold alike.
    // Another folding rule would not change the index signature, so columns filled under the old
    // rule would stay and look-ups would miss their rows.
    return Utf8::encode(isarUtf8::decode(bytes.data, bytes.size).toLower());
}

// A view without a copy: `bytes` must outlive the span.
IsarObjectReader::Span spanOf(const QByteArray& bytes)
{
    return {reinterpret_cast<const quint8*>(bytes.constData()), bytes.size()};
}

qint64 hashBytes(const quint8* data, qint64 size)
{
    // fromRawData wraps the bytes without copying them, which is enough because the array lives
    // only for this call. Index columns keep the result in the file, so the hash has to stay the
    // same from one run to the next.
    return hashId(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)));
}

// One declared index, resolved against the file. For a property price of a collection Item the
// column is x_price and the SQL index c_Item_x_price. The offset comes from the stored layout of
// the type, so it may differ between two files.
struct IndexColumn {
    IsarIndexSchema index;
    QString column;
    QString sqlIndex;
    int propertyId;
    int offset;
    IsarType type;
    // The index's settings as one text; setUpTable compares it with the one in isar_index to see
    // whether the column still holds the right values.
    QString signature;
};

// Binds the index column value of `object` (NULL when the property has no value).
void bindIndexValue(sqlite3_stmt* stmt, int param, const IndexColumn& c, const IsarObjectReader& object)
{
    // Each branch binds something, NULL included. fillIndexColumn uses one statement for many rows
    // without clearing it, so a parameter left alone would keep the value of the row before. A
    // unique index in SQLite takes any number of NULLs, so objects without a value do not collide.
    switch (c.type) {
    case IsarType::Bool: {
        const auto v = object.readBoolOrNull(c.offset);
        if (v)
            sqlite3_bind_int64(stmt, param, *v ? 1 : 0);
        else
            sqlite3_bind_null(stmt, param);
        return;
    }
    case IsarType::Long:
    case IsarType::DateTime: {
        const qint64 v = object.readLong(c.offset);
        if (v == isarNullLong)
            sqlite3_bind_null(stmt, param);
        else
            sqlite3_bind_int64(stmt, param, v);
        return;
    }
    case IsarType::Double: {
        const double v = object.readDouble(c.offset);
        // NaN stands for "no value" in a stored double, as isarNullLong does in a stored integer.
        if (std::isnan(v))
            sqlite3_bind_null(stmt, param);
        else
            sqlite3_bind_double(stmt, param, v);
        return;
    }
    default:
        break;
    }
    // The types not handled above are read as text bytes; nothing returned means no value.
    const auto bytes = object.stringBytes(c.offset);
    if (!bytes) {
        sqlite3_bind_null(stmt, param);
        return;
    }
    // Four ways to keep a text: its hash or the text itself, each taken from the stored bytes or
    // from their lower-case form. indexTerms has to build its look-up values by the same four
    // rules.
    if (c.index.caseSensitive) {
        if (c.index.type == IsarIndexType::Hash)
            sqlite3_bind_int64(stmt, param, hashBytes(bytes->data, bytes->size));
        else
            sqlite3_bind_text64(stmt, param, reinterpret_cast<const char*>(bytes->data), sqlite3_uint64(bytes->size),
                                SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    // `folded` ends with this function, so the text is bound with SQLITE_TRANSIENT, which makes
    // SQLite copy it.
    const QByteArray folded = foldCase(*bytes);
    if (c.index.type == IsarIndexType::Hash)
        sqlite3_bind_int64(stmt, param, hashId(folded));
    else
        sqlite3_bind_text64(stmt, param, folded.constData(), sqlite3_uint64(folded.size()), SQLITE_TRANSIENT,
                            SQLITE_UTF8);
}

// The watchers of one collection by number. Numbers only rise, so a cancelled watcher's number is
// not given to a later one, and the map runs callbacks in the order they were added.
struct WatchRegistry {
    std::map<int, std::function<void()>> callbacks;
    int next = 0;
};

quint64 nextCollectionVersion()
{
    // One counter for the whole process: two collections do not share a version, and neither do
    // two openings of the same file. The first version handed out is 1.
    static std::atomic<quint64> last{0};
    return ++last;
}

} // namespace

// ---------------------------------------------------------------------------

struct Isar::Impl {
    // Opened by Isar::open and closed in ~Isar; null until then, and also when SQLite had no
    // memory for a handle.
    sqlite3* db = nullptr;
    QString name;
    QString path;
    Options options;
    IsarOffsetTable table;
    std::vector<std::unique_ptr<IsarCollectionBase>> collections;
    // Looked up by the address of the schema object, not by its name.
    QHash<const IsarSchemaBase*, IsarCollectionBase*> bySchema;
    bool inTxn = false;
    KeptStatement begin{"BEGIN IMMEDIATE"};
    KeptStatement commit{"COMMIT"};
    // Set by the first failed write of the transaction. From then on commitWriteTxn refuses, even
    // when the caller swallowed the exception, so that a half-done write cannot be committed.
    bool failed = false;
    // The failed write met a full disk.
    bool failedFull = false;
    QString failure;
    // Collections written in the running transaction; a commit renews their versions and queues
    // their watchers, an abort just empties the set.
    QSet<IsarCollectionBase*> changed;
    // The highest new key handed out per table in the running transaction,
    // and those of abandoned transactions not yet saved: SQLite's key
    // sequence rolls back with the transaction, and a key that a caller saw
    // must never be handed out again.
    QHash<QByteArray, qint64> newKeys;
    // Table name (unquoted) to the highest key to hold on to. Emptied only after a commit that has
    // saved it, so a failed try is repeated later.
    QHash<QByteArray, qint64> keysToKeep;
    // The context object of the queued watcher calls: Qt drops calls still waiting for it when it
    // is destroyed, so none arrives after the database is gone.
    std::unique_ptr<QObject> notifier;
    std::unique_ptr<LogCopier> copier; // before db is closed
    // Ends with the handle: work that awaited meanwhile asks it first.
    std::shared_ptr<const int> alive = std::make_shared<const int>(0);

    void keepKeys();
};

std::weak_ptr<const void> isarLifetime(Isar& isar)
{
    // The weak pointer expires when the Isar object's Impl is destroyed; it does not keep the
    // database open.
    return isar.impl().alive;
}

struct IsarCollectionBase::Impl {
    sqlite3* db = nullptr;
    QByteArray table;
    QByteArray tableName; // unquoted, as SQLite's key sequence names it
    // Keys already reported as unreadable, so that a query repeated often does not report the same
    // row each time. Kept as long as the collection object lives.
    QSet<qint64> reportedCorrupt;
    IsarOffsets offsets;
    std::vector<IndexColumn> indexes;
    QByteArray insertSql; // put with a new key
    QByteArray upsertSql; // put under a given key
    // Idle prepared statements by SQL text. One text can have several: a query that runs inside
    // the visit of an equal query finds the first one leased and gets another.
    QHash<QByteArray, std::vector<sqlite3_stmt*>> freeStatements;
    std::shared_ptr<WatchRegistry> watchers = std::make_shared<WatchRegistry>();
    quint64 version = nextCollectionVersion();

    // Only idle statements are in the map, so every lease must have ended before this runs, and
    // ~Isar runs it before closing the connection.
    ~Impl()
    {
        for (auto& list : freeStatements) {
            for (sqlite3_stmt* s : list)
                sqlite3_finalize(s);
        }
    }

    // A cached statement for the duration of one use.
    struct Lease {
        // Not to be copied: each copy's destructor would put the same statement on the free list
        // again, and two uses would then share it. Returning it directly from lease() makes no
        // copy.
        Impl* owner;
        QByteArray sql;
        sqlite3_stmt* stmt;
        ~Lease()
        {
            // Reset ends the read and drops the current row, so pointers from sqlite3_column_blob
            // are dead after this. Clearing the bindings lets go of buffers bound with
            // SQLITE_STATIC, which may be freed once the use is over.
            sqlite3_reset(stmt);
            sqlite3_clear_bindings(stmt);
            owner->freeStatements[sql].push_back(stmt);
        }
    };
    // Takes an idle statement for this text or prepares one; the Lease gives it back at the end of
    // the caller's scope. The text is the cache key, so values belong in parameters: a value
    // written into the text would make a new entry for each one.
    Lease lease(const QByteArray& sql)
    {
        auto& list = freeStatements[sql];
        if (!list.empty()) {
            sqlite3_stmt* s = list.back();
            list.pop_back();
            return Lease{this, sql, s};
        }
        return Lease{this, sql, prepare(db, sql)};
    }
};

// ---------------------------------------------------------------------------
// Slot placement: kept per type name in the file, so that it stays the same
// from one open to the next. A property keeps its slot as long as its name
// and stored type stay; a new property gets a new slot at the end; the slot
// of a removed property is never given to another one.

namespace {

// One reserved place in the static part of an object: a property's name, its stored type and its
// byte offset.
struct Slot {
    QString name;
    QString type;
    int offset;
};

IsarOffsets placeSlots(sqlite3* db, const IsarSchemaBase& schema)
{
    std::vector<Slot> slots;
    // The first slot of a new type begins at offset 2, the next one at 2 plus the size of the
    // first slot, and so on. A stored layout brings its own size.
    int size = 2;
    bool known = false;
    {
        OneShot q(db, "SELECT layout FROM isar_layout WHERE name = ?");
        const QByteArray name = schema.name().toUtf8();
        sqlite3_bind_text(q.stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(q.stmt) == SQLITE_ROW) {
            known = true;
            const Json layout = json::parse(QString::fromUtf8(
                reinterpret_cast<const char*>(sqlite3_column_text(q.stmt, 0)), sqlite3_column_bytes(q.stmt, 0)));
            size = layout.at("size").get<int>();
            for (const Json& s : layout.at("slots"))
                slots.push_back({QString::fromStdString(s.at("name").get<std::string>()),
                                 QString::fromStdString(s.at("type").get<std::string>()), s.at("offset").get<int>()});
        }
    }
    // A type seen for the first time is saved even when it has no properties.
    bool grown = !known;
    IsarOffsets offsets;
    for (const IsarPropertySchema& p : schema.properties()) {
        const QString type = QLatin1String(isarTypeName(p.type));
        // Name and type must both match. A property whose type changed finds no slot and gets a
        // new one at the end, so the old bytes are not read as the new type. A property that was
        // dropped and comes back with the same type gets its old slot again.
        const auto it = std::find_if(slots.begin(), slots.end(),
                                     [&](const Slot& s) { return s.name == p.name && s.type == type; });
        if (it != slots.end()) {
            offsets.push_back(it->offset);
            continue;
        }
        slots.push_back({p.name, type, size});
        offsets.push_back(size);
        size += isarSlotSize(p.type);
        grown = true;
    }
    if (size >= 65536)
        throw IsarError(QStringLiteral("Type %1 has a static part of 64 KiB or more").arg(schema.name()));
    // One entry more than there are properties: entry i is the offset of property i, the last one
    // the size of the whole static part.
    offsets.push_back(size);
    // An unchanged layout is not written again. Slots of dropped properties are written along with
    // the rest; leaving them out would let find_if forget them.
    if (grown) {
        Json layout = Json::object();
        layout["size"] = size;
        Json list = Json::array();
        for (const Slot& s : slots)
            list.push_back(Json{{"name", s.name.toStdString()}, {"type", s.type.toStdString()}, {"offset", s.offset}});
        layout["slots"] = std::move(list);
        OneShot q(db, "INSERT INTO isar_layout(name, layout) VALUES(?, ?) "
                      "ON CONFLICT(name) DO UPDATE SET layout = excluded.layout");
        const QByteArray name = schema.name().toUtf8();
        const std::string text = layout.dump();
        sqlite3_bind_text(q.stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(q.stmt, 2, text.data(), int(text.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(q.stmt) != SQLITE_DONE)
            failSql(db, QStringLiteral("Saving the layout of %1").arg(schema.name()));
    }
    return offsets;
}

QString indexSignature(const IsarIndexSchema& index, IsarType type)
{
    // A case-sensitive unique value index gives "value|unique|cs|", then the type name, then
    // "|keep". Whatever changes in this text makes setUpTable fill the column again, so a setting
    // that alters the column's values has to be part of it.
    return QStringLiteral("%1|%2|%3|%4|%5")
        .arg(index.type == IsarIndexType::Hash ? "hash" : "value", index.unique ? "unique" : "multi",
             index.caseSensitive ? "cs" : "ci", QLatin1String(isarTypeName(type)))
        .arg(index.replace ? "replace" : "keep");
}

QSet<QString> tableColumns(sqlite3* db, const QByteArray& table)
{
    QSet<QString> out;
    OneShot q(db, "PRAGMA table_info(" + table + ")");
    // Column 1 of a table_info row is the column's name. A table that does not exist gives no rows
    // and so an empty set.
    while (sqlite3_step(q.stmt) == SQLITE_ROW)
        out.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q.stmt, 1))));
    return out;
}

// The rows the index fills of one opening have read, out of the rows of
// every table they fill (an estimate from the tables' keys).
struct FillProgress {
    // May be empty; then the rows are counted but not reported.
    std::function<void(qint64 done, qint64 total)> report;
    qint64 total = 0;
    qint64 done = 0;
};

// Fills an index column from the stored objects.
void fillIndexColumn(sqlite3* db, const QByteArray& table, const IndexColumn& c, FillProgress* progress)
{
    // Walks the table while updating it. The updates touch only the index column and leave id and
    // data alone. setUpTable has dropped the SQL index on this column before and creates it
    // afterwards, so it is built once instead of being kept current row by row.
    OneShot read(db, "SELECT id, data FROM " + table);
    OneShot write(db, "UPDATE " + table + " SET " + quoted(c.column) + " = ? WHERE id = ?");
    while (sqlite3_step(read.stmt) == SQLITE_ROW) {
        const qint64 id = sqlite3_column_int64(read.stmt, 0);
        const auto* data = static_cast<const quint8*>(sqlite3_column_blob(read.stmt, 1));
        const IsarObjectReader object(data, sqlite3_column_bytes(read.stmt, 1));
        bindIndexValue(write.stmt, 1, c, object);
        sqlite3_bind_int64(write.stmt, 2, id);
        if (sqlite3_step(write.stmt) != SQLITE_DONE)
            failSql(db, QStringLiteral("Filling index %1").arg(c.index.name()));
        // Without the reset the next bind on this statement would be refused.
        sqlite3_reset(write.stmt);
        // Reports after every 2048th row counted over all tables, so a fill of 5000 rows reports
        // at 2048 and 4096. The count is capped because the total is an estimate.
        if (progress && ++progress->done % 2048 == 0 && progress->report)
            progress->report(std::min(progress->done, progress->total), progress->total);
    }
}

bool tableExists(sqlite3* db, const QByteArray& name)
{
    OneShot q(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?");
    sqlite3_bind_text(q.stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    return sqlite3_step(q.stmt) == SQLITE_ROW;
}

// The index signatures the file keeps for a collection.
QHash<QString, QString> storedIndexes(sqlite3* db, const IsarSchemaBase& schema)
{
    QHash<QString, QString> stored;
    OneShot q(db, "SELECT name, signature FROM isar_index WHERE collection = ?");
    const QByteArray name = schema.name().toUtf8();
    sqlite3_bind_text(q.stmt, 1, name.constData(), int(name.size()), SQLITE_TRANSIENT);
    while (sqlite3_step(q.stmt) == SQLITE_ROW)
        stored.insert(QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q.stmt, 0))),
                      QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(q.stmt, 1))));
    return stored;
}

// The indexes opening has to fill, with the rows of their tables (from the
// tables' keys: no table is read). A table the file does not have yet is
// made empty: nothing to fill.
QList<QPair<QString, qint64>> pendingFills(sqlite3* db, const QList<const IsarSchemaBase*>& collections)
{
    QList<QPair<QString, qint64>> out;
    // A file from before its first set-up has no isar_index yet, and a query on it would fail; its
    // indexes then all count as not stored.
    const bool indexTable = tableExists(db, "isar_index");
    for (const IsarSchemaBase* c : collections) {
        const QByteArray tableName = (QStringLiteral("c_") + c->name()).toUtf8();
        if (c->indexes().isEmpty() || !tableExists(db, tableName))
            continue;
        const QByteArray table = quoted(QStringLiteral("c_") + c->name());
        // Only reads, unlike setUpTable, but must decide by the same rule: an index is current
        // when both its signature matches and its column exists. A difference between the two
        // would make isarPrepare announce other work than it does.
        const QHash<QString, QString> stored = indexTable ? storedIndexes(db, *c) : QHash<QString, QString>();
        const QSet<QString> columns = tableColumns(db, table);
        // Asked at most once per collection, and only when one of its indexes needs filling.
        std::optional<qint64> rows;
        for (const IsarIndexSchema& index : c->indexes()) {
            const IsarType type = c->property(c->propertyId(index.property)).type;
            if (stored.value(index.property) == indexSignature(index, type)
                && columns.contains(QStringLiteral("x_") + index.property))
                continue;
            if (!rows) {
                // Each bound alone is read off the end of the key tree.
                OneShot q(db, "SELECT (SELECT max(id) FROM " + table + ") - (SELECT min(id) FROM " + table + ") + 1");
                // Keys 5 to 104 give 100, even if some between them were deleted. For an empty
                // table the difference is NULL, which sqlite3_column_int64 returns as 0; its index
                // is still listed, with 0 rows.
                rows = sqlite3_step(q.stmt) == SQLITE_ROW ? sqlite3_column_int64(q.stmt, 0) : 0;
            }
            out.append({c->name() + QLatin1Char('.') + index.property, *rows});
        }
    }
    return out;
}

void setUpTable(sqlite3* db, const IsarSchemaBase& schema, IsarCollectionBase::Impl& d, FillProgress* progress)
{
    // The same name in two forms: quoted for SQL text, bare for the look-up in sqlite_sequence.
    d.table = quoted(QStringLiteral("c_") + schema.name());
    d.tableName = (QStringLiteral("c_") + schema.name()).toUtf8();
    exec(db, "CREATE TABLE IF NOT EXISTS " + d.table
                 + " (id INTEGER PRIMARY KEY AUTOINCREMENT, data BLOB NOT NULL)");

    // The indexes the file had.
    const QHash<QString, QString> stored = storedIndexes(db, schema);
    QSet<QString> columns = tableColumns(db, d.table);
    const QString tableName = QStringLiteral("c_") + schema.name();

    QSet<QString> declared;
    for (const IsarIndexSchema& index : schema.indexes()) {
        // Resolved anew at every opening, since property number and offset depend on the declared
        // type and on the file's layout. d.offsets must therefore be set before this function is
        // called.
        IndexColumn c;
        c.index = index;
        c.propertyId = schema.propertyId(index.property);
        c.offset = d.offsets[size_t(c.propertyId)];
        c.type = schema.property(c.propertyId).type;
        c.column = QStringLiteral("x_") + index.property;
        c.sqlIndex = tableName + QStringLiteral("_x_") + index.property;
        c.signature = indexSignature(index, c.type);
        declared.insert(index.property);

        // The signature alone is not enough: the column must really be there too.
        const bool current = stored.value(index.property) == c.signature && columns.contains(c.column);
        if (!current) {
            // The old index goes before the column changes: its unique rule could otherwise refuse
            // values while the column is half refilled.
            exec(db, "DROP INDEX IF EXISTS " + quoted(c.sqlIndex));
            if (!columns.contains(c.column)) {
                exec(db, "ALTER TABLE " + d.table + " ADD COLUMN " + quoted(c.column));
                // Keeps the set true to the table for the tests further down.
                columns.insert(c.column);
            }
            fillIndexColumn(db, d.table, c, progress);
            // Saved in the same transaction as the fill, so a signature cannot be on file without
            // the column it describes.
            OneShot q(db, "INSERT INTO isar_index(collection, name, signature) VALUES(?, ?, ?) "
                          "ON CONFLICT(collection, name) DO UPDATE SET signature = excluded.signature");
            const QByteArray a = schema.name().toUtf8(), b = index.property.toUtf8(), s = c.signature.toUtf8();
            sqlite3_bind_text(q.stmt, 1, a.constData(), int(a.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(q.stmt, 2, b.constData(), int(b.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(q.stmt, 3, s.constData(), int(s.size()), SQLITE_TRANSIENT);
            if (sqlite3_step(q.stmt) != SQLITE_DONE)
                failSql(db, QStringLiteral("Saving index %1").arg(index.property));
        }
        // Runs for current indexes as well, where IF NOT EXISTS makes it do nothing. For a
        // refilled unique index this is where duplicates among the stored rows come to light: the
        // creation fails, exec throws and setUpFile rolls everything back.
        exec(db, QByteArray("CREATE ") + (index.unique ? "UNIQUE " : "") + "INDEX IF NOT EXISTS "
                     + quoted(c.sqlIndex) + " ON " + d.table + " (" + quoted(c.column) + ")");
        d.indexes.push_back(std::move(c));
    }
    // Indexes the type no longer declares.
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        // What remains is an index the file has and the type has dropped. SQLite refuses to drop a
        // column that an index still uses, so the index goes first, then the column, then the
        // entry in isar_index.
        if (declared.contains(it.key()))
            continue;
        exec(db, "DROP INDEX IF EXISTS " + quoted(tableName + QStringLiteral("_x_") + it.key()));
        if (columns.contains(QStringLiteral("x_") + it.key()))
            exec(db, "ALTER TABLE " + d.table + " DROP COLUMN " + quoted(QStringLiteral("x_") + it.key()));
        OneShot q(db, "DELETE FROM isar_index WHERE collection = ? AND name = ?");
        const QByteArray a = schema.name().toUtf8(), b = it.key().toUtf8();
        sqlite3_bind_text(q.stmt, 1, a.constData(), int(a.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(q.stmt, 2, b.constData(), int(b.size()), SQLITE_TRANSIENT);
        sqlite3_step(q.stmt);
    }
}

} // namespace

// ---------------------------------------------------------------------------

Isar::Isar() : _d(std::make_unique<Impl>()) {}

Isar::~Isar()
{
    // Plain sqlite3_exec with its result ignored, because the throwing exec has no place in a
    // destructor.
    if (_d->inTxn)
        sqlite3_exec(_d->db, "ROLLBACK", nullptr, nullptr, nullptr);
    _d->collections.clear(); // finalizes their statements
    // The copier works on this connection and has to be gone before it is closed.
    _d->copier.reset();
    // The two kept statements for BEGIN and COMMIT are still prepared here; sqlite3_close_v2
    // accepts that and lets the connection end when _d finalizes them, where sqlite3_close would
    // refuse.
    if (_d->db)
        sqlite3_close_v2(_d->db);
    QMutexLocker lock(&openNamesMutex());
    openNames().remove(_d->name);
}

namespace {

// Every type once: the collections and their embedded types at any depth.
QList<const IsarSchemaBase*> typesOf(const QList<const IsarSchemaBase*>& collections)
{
    QList<const IsarSchemaBase*> types;
    QHash<QString, const IsarSchemaBase*> byName;
    auto addType = [&](const IsarSchemaBase* s) {
        const auto known = byName.constFind(s->name());
        // An embedded type used by several collections is met several times but listed once.
        // Another schema object under the same name is refused, because layouts are stored by name
        // and the two would share one.
        if (known != byName.cend()) {
            if (known.value() != s)
                throw IsarError(QStringLiteral("Two different types are named %1").arg(s->name()));
            return;
        }
        byName.insert(s->name(), s);
        types.append(s);
    };
    for (const IsarSchemaBase* c : collections) {
        if (c->isEmbedded())
            throw IsarError(QStringLiteral("%1 is an embedded type, not a collection").arg(c->name()));
        addType(c);
        for (const IsarSchemaBase* e : c->embeddedSchemas())
            addType(e);
    }
    return types;
}

void setConnectionOptions(sqlite3* db, const Isar::Options& options)
{
    // The log mode has to be set outside a transaction, so this runs before setUpFile. The file
    // remembers it, but the other settings belong to the connection and are needed at each
    // opening.
    exec(db, "PRAGMA journal_mode = WAL");
    // With the write-ahead log, NORMAL does not sync at every commit: a power cut can take the
    // last commits with it but leaves the file sound. FULL syncs each one.
    exec(db, options.relaxedDurability ? "PRAGMA synchronous = NORMAL" : "PRAGMA synchronous = FULL");
    exec(db, "PRAGMA temp_store = MEMORY");
    // A negative size counts in KiB, so this is a page cache of 16 MiB.
    exec(db, "PRAGMA cache_size = -16384");
}

// Makes the tables and layouts of the collections current, in one
// transaction: the layouts of every type, then each collection's table and
// indexes (filling those it gains). `made` gets each collection's
// description as it is set up.
void setUpFile(sqlite3* db, const QList<const IsarSchemaBase*>& collections, IsarOffsetTable& table,
               FillProgress* progress, const std::function<void(const IsarSchemaBase&)>& made,
               const std::function<IsarCollectionBase::Impl&(const IsarSchemaBase&)>& implOf)
{
    // Before BEGIN, so a refused list of types leaves no transaction open.
    const QList<const IsarSchemaBase*> types = typesOf(collections);
    // IMMEDIATE takes the write lock at the start, so the layouts and signatures read below cannot
    // be changed by another connection before they are written.
    exec(db, "BEGIN IMMEDIATE");
    try {
        // Both tables come first: placeSlots reads isar_layout and setUpTable reads isar_index.
        exec(db, "CREATE TABLE IF NOT EXISTS isar_layout (name TEXT PRIMARY KEY, layout TEXT NOT NULL)");
        exec(db, "CREATE TABLE IF NOT EXISTS isar_index (collection TEXT NOT NULL, name TEXT NOT NULL, "
                 "signature TEXT NOT NULL, PRIMARY KEY(collection, name))");
        // All layouts before the first table, embedded types included: filling an index reads
        // stored objects by these offsets.
        for (const IsarSchemaBase* t : types)
            table.set(*t, placeSlots(db, *t));
        for (const IsarSchemaBase* c : collections) {
            // The reference is used until the collection is finished, so implOf must return an
            // object that stays in place while its container grows; both callers hold theirs by
            // unique_ptr.
            IsarCollectionBase::Impl& cd = implOf(*c);
            cd.db = db;
            cd.offsets = table.of(*c);
            setUpTable(db, *c, cd, progress);
            made(*c);
        }
        exec(db, "COMMIT");
    } catch (...) {
        // Undoes tables, layouts and fills together. The error being handled is the one to pass
        // on, so a failing rollback is not looked at.
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        throw;
    }
}

// Takes a name for the time of one use, as an open does.
struct NameHold {
    QString name;
    explicit NameHold(const QString& n) : name(n)
    {
        // Test and insert under one lock, so two threads cannot both take the name. If the name is
        // taken the constructor throws, the destructor does not run and the holder keeps its name.
        QMutexLocker lock(&openNamesMutex());
        if (openNames().contains(name))
            throw IsarError(QStringLiteral("Instance has already been opened: %1").arg(name));
        openNames().insert(name);
    }
    ~NameHold()
    {
        QMutexLocker lock(&openNamesMutex());
        openNames().remove(name);
    }
    NameHold(const NameHold&) = delete;
    NameHold& operator=(const NameHold&) = delete;
};

// An existing database file opened for one use, without making it.
struct ExistingFile {
    sqlite3* db = nullptr;
    explicit ExistingFile(const QString& path)
    {
        const QByteArray native = QDir::toNativeSeparators(path).toUtf8();
        // Without SQLITE_OPEN_CREATE a missing file is an error, not a new empty database.
        if (sqlite3_open_v2(native.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, sqliteFiles())
            != SQLITE_OK) {
            // SQLite usually gives a handle even when opening fails, and the reason is read from
            // it; null means there was no memory for one. Everything is read before the handle is
            // closed, and it is closed here because a throwing constructor gets no destructor
            // call.
            const QString message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory");
            const int rc = db ? sqlite3_extended_errcode(db) : SQLITE_NOMEM;
            const bool noRoom = sqliteNoRoom(rc, db, path);
            sqlite3_close_v2(db);
            const QString text = QStringLiteral("Cannot open %1: %2").arg(path, message);
            if (noRoom)
                throw IsarDiskFullError(text);
            throw IsarError(text);
        }
        sqlite3_extended_result_codes(db, 1);
    }
    ~ExistingFile() { sqlite3_close_v2(db); }
    ExistingFile(const ExistingFile&) = delete;
    ExistingFile& operator=(const ExistingFile&) = delete;
};

QString databasePath(const QString& directory, const Isar::Options& options)
{
    quoted(options.name); // a plain name: it becomes a file name
    return QDir(directory).filePath(options.name + QStringLiteral(".sqlite"));
}

} // namespace

IsarPendingWork isarPendingWork(const QString& directory, const QList<const IsarSchemaBase*>& collections,
                                const Isar::Options& options)
{
    IsarPendingWork work;
    const QString path = databasePath(directory, options);
    if (!QFileInfo::exists(path))
        return work;
    // The log counts too, since it may hold much that is not copied into the file yet. A log that
    // does not exist has size 0.
    work.storeBytes = QFileInfo(path).size() + QFileInfo(path + QStringLiteral("-wal")).size();
    // Called only for its checks: an embedded type in the list, or two types of one name, throws
    // here as it would when opening.
    typesOf(collections);
    ExistingFile file(path);
    for (const auto& [index, rows] : pendingFills(file.db, collections)) {
        work.indexes.append(index);
        work.rows += rows;
    }
    return work;
}

void isarPrepare(const QString& directory, const QList<const IsarSchemaBase*>& collections,
                 const Isar::Options& options, const std::function<void(qint64 done, qint64 total)>& progress)
{
    const QString path = databasePath(directory, options);
    if (!QFileInfo::exists(path))
        return;
    // Declared before the file, so it is destroyed after it: the name is free again only when the
    // file is closed.
    NameHold hold(options.name);
    ExistingFile file(path);
    setConnectionOptions(file.db, options);
    FillProgress fill;
    fill.report = progress;
    const QList<QPair<QString, qint64>> fills = pendingFills(file.db, collections);
    // With nothing to fill, the layouts are left for the next open and progress is not called.
    if (fills.isEmpty())
        return;
    for (const auto& pending : fills)
        fill.total += pending.second;
    IsarOffsetTable table;
    // Descriptions that setUpFile needs while it runs; no collection objects are made from them.
    std::vector<std::unique_ptr<IsarCollectionBase::Impl>> impls;
    setUpFile(
        file.db, collections, table, &fill, [](const IsarSchemaBase&) {},
        [&](const IsarSchemaBase&) -> IsarCollectionBase::Impl& {
            impls.push_back(std::make_unique<IsarCollectionBase::Impl>());
            return *impls.back();
        });
    impls.clear();
    // A final report of the full total: where keys have gaps the estimate is above the rows really
    // read, and the count would stop short of it.
    if (progress)
        progress(fill.total, fill.total);
    // Closing copies the log of the fills into the file and removes it.
}

std::unique_ptr<Isar> Isar::open(const QString& directory, const QList<const IsarSchemaBase*>& collections,
                                 const Options& options)
{
    {
        // This throws before an Isar object exists. The destructor removes its name from the set,
        // so an object made for a refused opening would free the name of the database that is
        // open.
        QMutexLocker lock(&openNamesMutex());
        if (openNames().contains(options.name))
            throw IsarError(QStringLiteral("Instance has already been opened: %1").arg(options.name));
        openNames().insert(options.name);
    }
    std::unique_ptr<Isar> isar(new Isar());
    Impl& d = *isar->_d;
    // Set before the steps that can throw, because from here on the destructor is what releases
    // the name.
    d.name = options.name;
    d.options = options;
    // Made on the opening thread, and queued watcher calls run on the thread of this object.
    d.notifier = std::make_unique<QObject>();
    quoted(options.name); // a plain name: it becomes a file name

    if (!QDir().mkpath(directory))
        throw IsarError(QStringLiteral("Cannot create the folder %1").arg(directory));
    d.path = QDir(directory).filePath(options.name + QStringLiteral(".sqlite"));
    const QByteArray path = QDir::toNativeSeparators(d.path).toUtf8();
    // NOMUTEX leaves out SQLite's lock on the connection: two threads must not use this database
    // at the same time.
    if (sqlite3_open_v2(path.constData(), &d.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        sqliteFiles())
        != SQLITE_OK) {
        const QString message = d.db ? QString::fromUtf8(sqlite3_errmsg(d.db)) : QStringLiteral("out of memory");
        // The handle is kept in d.db even after a failure; ~Isar closes it while the exception
        // passes.
        throwSqlError(d.db ? sqlite3_extended_errcode(d.db) : SQLITE_NOMEM,
                      QStringLiteral("Cannot open %1: %2").arg(d.path, message), d.db, d.path);
    }
    // From here on results carry detail in their higher bits, so a test for a kind of failure has
    // to mask them, as putRaw does with 0xFF.
    sqlite3_extended_result_codes(d.db, 1);

    setConnectionOptions(d.db, options);
    // On a store of years the rows of one save land on leaves all over its
    // indexes, and each copy of the log writes and syncs every page met
    // since the last: it is copied while the till is idle, not by a save.
    d.copier = std::make_unique<LogCopier>(
        d.db, LogCopier::Limits{options.logCopyPages, options.logCopyOnCommitPages, options.logCopyIdleMs});

    // Declared after `isar`, so if the set-up throws, the collections and their statements go
    // before the connection closes.
    std::vector<std::unique_ptr<IsarCollectionBase>> made;
    setUpFile(
        d.db, collections, d.table, nullptr,
        [&](const IsarSchemaBase& c) {
            // setUpFile calls this right after setting up the collection that the other function
            // added last, so back() belongs to `c`.
            d.bySchema.insert(&c, made.back().get());
        },
        [&](const IsarSchemaBase& c) -> IsarCollectionBase::Impl& {
            made.push_back(std::make_unique<IsarCollectionBase>(*isar, c));
            return made.back()->impl();
        });
    d.collections = std::move(made);
    return isar;
}

const QString& Isar::name() const
{
    return _d->name;
}

QString Isar::path() const
{
    return _d->path;
}

const IsarOffsetTable& Isar::offsetTable() const
{
    return _d->table;
}

IsarCollectionBase& Isar::collectionBase(const IsarSchemaBase& schema)
{
    // Found by address: the caller must pass the very schema object given to open; an equal one of
    // the same name is not found.
    IsarCollectionBase* c = _d->bySchema.value(&schema);
    if (!c)
        throw IsarError(QStringLiteral("Collection %1 is not part of this database").arg(schema.name()));
    return *c;
}

// Walks the collections in the order they were given to open; null for an unknown name, where
// collectionBase throws.
IsarCollectionBase* Isar::collectionByName(const QString& name)
{
    for (const auto& c : _d->collections) {
        if (c->name() == name)
            return c.get();
    }
    return nullptr;
}

QList<IsarCollectionBase*> Isar::collections() const
{
    QList<IsarCollectionBase*> out;
    for (const auto& c : _d->collections)
        out.append(c.get());
    return out;
}

bool Isar::isInWriteTxn() const
{
    return _d->inTxn;
}

// Starts the transaction and clears what the last one left. The caller has to end it with
// commitWriteTxn or abortWriteTxn, and with abortWriteTxn also when the commit throws.
void Isar::beginWriteTxn()
{
    if (_d->inTxn)
        throw IsarError("Write transactions do not nest");
    _d->begin.run(_d->db);
    _d->inTxn = true;
    _d->failed = false;
    _d->failure.clear();
    _d->changed.clear();
    _d->newKeys.clear();
    // Keys that could not be saved after an abort are raised now, before this transaction can hand
    // out new ones. If that fails the transaction is given up, and keysToKeep stays for the next
    // try.
    if (!_d->keysToKeep.isEmpty()) {
        try {
            _d->keepKeys();
        } catch (...) {
            sqlite3_exec(_d->db, "ROLLBACK", nullptr, nullptr, nullptr);
            _d->inTxn = false;
            throw;
        }
    }
}

void Isar::commitWriteTxn()
{
    // Throws with the transaction still open; abortWriteTxn has to follow. The kept reason tells a
    // full disk from other failures, although the write that met it failed earlier.
    if (_d->failed)
        throwSqlError(_d->failedFull ? SQLITE_FULL : SQLITE_ERROR,
                      QStringLiteral("Write transaction abandoned after a failed write: %1").arg(_d->failure));
    // When COMMIT itself fails, inTxn stays true and the noted changes remain, so an abort can
    // still clean up.
    _d->commit.run(_d->db);
    _d->inTxn = false;
    _d->newKeys.clear();
    _d->keysToKeep.clear(); // raised at the start of this transaction
    // Taken out of the member before any watcher is queued, so the set is empty for the next
    // transaction.
    const QSet<IsarCollectionBase*> changed = std::exchange(_d->changed, {});
    for (IsarCollectionBase* c : changed) {
        // Renewed only once the data is committed, and before a watcher can run, so a watcher that
        // compares versions already sees the new one.
        c->impl().version = nextCollectionVersion();
        std::weak_ptr<WatchRegistry> registry = c->impl().watchers;
        if (registry.lock()->callbacks.empty())
            continue;
        // Queued, not called directly: watchers run later from the event loop, outside this
        // commit, and may open transactions of their own. Each changed collection gets one queued
        // call per commit, however many objects were written. Only a weak pointer travels along,
        // so a registry that is gone by then is passed over.
        QMetaObject::invokeMethod(
            _d->notifier.get(),
            [registry] {
                const auto r = registry.lock();
                if (!r)
                    return;
                // Runs over a copy, because a callback may add or cancel watchers and so change
                // the map. The test for the number skips one that an earlier callback has just
                // cancelled.
                const auto callbacks = r->callbacks;
                for (const auto& [id, callback] : callbacks) {
                    if (r->callbacks.count(id))
                        callback();
                }
            },
            Qt::QueuedConnection);
    }
}

// Ends the running transaction without its changes and then protects the keys it gave out. If key
// 101 was handed out, the rollback sets the sequence back to 100; raising it to 101 makes the next
// new object 102. Without a running transaction it does nothing, so it may be called after a
// completed commit.
void Isar::abortWriteTxn()
{
    if (!_d->inTxn)
        return;
    sqlite3_exec(_d->db, "ROLLBACK", nullptr, nullptr, nullptr);
    _d->inTxn = false;
    _d->failed = false;
    _d->changed.clear();
    // Merged by the maximum, since an earlier abort may still have a higher key waiting.
    for (auto it = _d->newKeys.cbegin(); it != _d->newKeys.cend(); ++it)
        _d->keysToKeep[it.key()] = std::max(_d->keysToKeep.value(it.key()), it.value());
    _d->newKeys.clear();
    if (_d->keysToKeep.isEmpty())
        return;
    // Saved now in a transaction of its own; when that fails, at the start of
    // the next write transaction.
    if (sqlite3_exec(_d->db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return;
    try {
        _d->keepKeys();
        exec(_d->db, "COMMIT");
        // Only after the COMMIT: if anything before it fails, the keys stay for beginWriteTxn.
        _d->keysToKeep.clear();
    } catch (const std::exception& e) {
        // An abort often runs while another error is being handled, so a failure here is reported
        // instead of thrown.
        sqlite3_exec(_d->db, "ROLLBACK", nullptr, nullptr, nullptr);
        Async::reportError(QStringLiteral("Isar"),
                           QStringLiteral("Keeping the keys of an abandoned transaction: %1").arg(QString::fromUtf8(e.what())));
    }
}

// Raises SQLite's key sequences to the keys handed out by abandoned
// transactions. Runs inside a write transaction.
void Isar::Impl::keepKeys()
{
    for (auto it = keysToKeep.cbegin(); it != keysToKeep.cend(); ++it) {
        {
            // max() keeps a sequence that is already higher, so running this twice does no harm.
            OneShot q(db, "UPDATE sqlite_sequence SET seq = max(seq, ?2) WHERE name = ?1");
            sqlite3_bind_text(q.stmt, 1, it.key().constData(), int(it.key().size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(q.stmt, 2, it.value());
            if (sqlite3_step(q.stmt) != SQLITE_DONE)
                failSql(db, QStringLiteral("Keeping the key sequence"));
        }
        // An UPDATE counts the rows it matches even when the value stays. Zero therefore means the
        // table has no entry: SQLite makes one at the first insert, and a rollback of that insert
        // removes it again. The key is then entered as a new row.
        if (sqlite3_changes(db) > 0)
            continue;
        OneShot q(db, "INSERT INTO sqlite_sequence(name, seq) VALUES(?1, ?2)");
        sqlite3_bind_text(q.stmt, 1, it.key().constData(), int(it.key().size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(q.stmt, 2, it.value());
        if (sqlite3_step(q.stmt) != SQLITE_DONE)
            failSql(db, QStringLiteral("Keeping the key sequence"));
    }
}

// Called by write methods before they pass an error on, so that the commit is refused later. Only
// the first failure is kept, as later ones may just follow from it; outside a transaction nothing
// is noted.
void isarMarkWriteFailed(Isar& isar, const std::exception& failure)
{
    Isar::Impl& d = isar.impl();
    if (d.inTxn && !d.failed) {
        d.failed = true;
        d.failure = QString::fromUtf8(failure.what());
        d.failedFull = dynamic_cast<const IsarDiskFullError*>(&failure) != nullptr;
    }
}

void isarRequireWriteTxn(Isar& isar)
{
    if (!isar.isInWriteTxn())
        throw IsarError("Write operations need a write transaction (Isar::writeTxn)");
}

// ---------------------------------------------------------------------------

IsarCollectionBase::IsarCollectionBase(Isar& isar, const IsarSchemaBase& schema)
    : _isar(&isar), _schema(&schema), _d(std::make_unique<Impl>())
{
}

IsarCollectionBase::~IsarCollectionBase() = default;

// Changes with each commit that wrote to this collection, not while the transaction runs. Until
// the commit, changedInWriteTxn tells whether results read earlier may be out of date.
quint64 IsarCollectionBase::version() const
{
    return _d->version;
}

bool IsarCollectionBase::changedInWriteTxn() const
{
    return _isar->impl().changed.contains(const_cast<IsarCollectionBase*>(this));
}

const IsarOffsets& IsarCollectionBase::offsets() const
{
    return _d->offsets;
}

const QString& IsarCollectionBase::name() const
{
    return _schema->name();
}

qint64 IsarCollectionBase::count()
{
    auto l = _d->lease("SELECT count(*) FROM " + _d->table);
    if (sqlite3_step(l.stmt) != SQLITE_ROW)
        failSql(_d->db, QStringLiteral("Counting %1").arg(name()));
    return sqlite3_column_int64(l.stmt, 0);
}

bool IsarCollectionBase::contains(qint64 key)
{
    auto l = _d->lease("SELECT 1 FROM " + _d->table + " WHERE id = ?");
    sqlite3_bind_int64(l.stmt, 1, key);
    const int rc = sqlite3_step(l.stmt);
    // A step that is neither a row nor the end is a failure and throws; it must not pass for "not
    // stored".
    if (rc != SQLITE_ROW && rc != SQLITE_DONE)
        failSql(_d->db, QStringLiteral("Reading from %1").arg(name()));
    return rc == SQLITE_ROW;
}

bool IsarCollectionBase::remove(qint64 key)
{
    return removeAll({key}) > 0;
}

// Deletes key by key and returns how many rows really went: an unknown key, or a key listed twice,
// adds nothing the second time. An empty list returns 0 but still needs the write transaction.
qint64 IsarCollectionBase::removeAll(const QList<qint64>& keys)
{
    isarRequireWriteTxn(*_isar);
    qint64 removed = 0;
    try {
        auto l = _d->lease("DELETE FROM " + _d->table + " WHERE id = ?");
        for (qint64 key : keys) {
            sqlite3_bind_int64(l.stmt, 1, key);
            if (sqlite3_step(l.stmt) != SQLITE_DONE)
                failSql(_d->db, QStringLiteral("Deleting from %1").arg(name()));
            removed += sqlite3_changes64(_d->db);
            sqlite3_reset(l.stmt);
        }
    } catch (const std::exception& e) {
        // Keys before the failing one are already deleted in this transaction; marking it failed
        // keeps that part from being committed.
        isarMarkWriteFailed(*_isar, e);
        throw;
    }
    // Watchers and version are left alone when no row went.
    if (removed > 0)
        _isar->impl().changed.insert(this);
    return removed;
}

void IsarCollectionBase::clear()
{
    isarRequireWriteTxn(*_isar);
    try {
        // The table's key sequence stays: keys are never given out twice.
        auto l = _d->lease("DELETE FROM " + _d->table);
        if (sqlite3_step(l.stmt) != SQLITE_DONE)
            failSql(_d->db, QStringLiteral("Clearing %1").arg(name()));
    } catch (const std::exception& e) {
        isarMarkWriteFailed(*_isar, e);
        throw;
    }
    // Noted without looking at the number of rows, so clearing an empty collection also renews its
    // version and calls its watchers.
    _isar->impl().changed.insert(this);
}

// Registers a callback that runs after commits which changed this collection; it is told nothing
// about what changed. It stays registered until the function handed to the IsarSubscription runs.
IsarSubscription IsarCollectionBase::watchLazy(std::function<void()> onChange)
{
    const int id = _d->watchers->next++;
    _d->watchers->callbacks.emplace(id, std::move(onChange));
    // Weak, so a subscription may outlive the collection; cancelling then does nothing.
    std::weak_ptr<WatchRegistry> registry = _d->watchers;
    return IsarSubscription([registry, id] {
        if (const auto r = registry.lock())
            r->callbacks.erase(id);
    });
}

// Hands the stored bytes of one object to `read` and returns false, without calling it, when the
// key is not stored. The reader points into SQLite's own memory, which is valid only until the
// lease ends, so `read` must copy what it wants to keep.
bool IsarCollectionBase::getRaw(qint64 key, const std::function<void(const IsarObjectReader&)>& read)
{
    auto l = _d->lease("SELECT data FROM " + _d->table + " WHERE id = ?");
    sqlite3_bind_int64(l.stmt, 1, key);
    const int rc = sqlite3_step(l.stmt);
    if (rc == SQLITE_DONE)
        return false;
    if (rc != SQLITE_ROW)
        failSql(_d->db, QStringLiteral("Reading from %1").arg(name()));
    const auto* data = static_cast<const quint8*>(sqlite3_column_blob(l.stmt, 0));
    read(IsarObjectReader(data, sqlite3_column_bytes(l.stmt, 0)));
    return true;
}

// Stores objects that lie one after another in `buffer` and returns their keys in the same order.
// Must run in a write transaction; a failure part-way leaves the earlier objects in it, so the
// transaction has to be given up and not committed.
std::vector<qint64> IsarCollectionBase::putRaw(const quint8* buffer, const std::vector<IsarRawObject>& objects)
{
    isarRequireWriteTxn(*_isar);
    Impl& d = *_d;
    // Both texts are built at the first put and kept, as the indexes no longer change after
    // opening. The order of columns here fixes the order of parameters below: the key if given,
    // the bytes, then one value per index.
    if (d.insertSql.isEmpty()) {
        QByteArray columns, values, updates;
        for (const IndexColumn& c : d.indexes) {
            columns += ", " + quoted(c.column);
            values += ", ?";
            updates += ", " + quoted(c.column) + " = excluded." + quoted(c.column);
        }
        d.insertSql = "INSERT INTO " + d.table + " (data" + columns + ") VALUES (?" + values + ")";
        // Only a conflict on id turns the insert into an update. A clash in a unique index still
        // fails, whereas INSERT OR REPLACE would silently delete the other object.
        d.upsertSql = "INSERT INTO " + d.table + " (id, data" + columns + ") VALUES (?, ?" + values
                    + ") ON CONFLICT(id) DO UPDATE SET data = excluded.data" + updates;
    }

    std::vector<qint64> keys;
    keys.reserve(objects.size());
    for (const IsarRawObject& o : objects) {
        const IsarObjectReader object(buffer + o.position, o.size);
        // A unique index that replaces: the object holding the value goes.
        for (const IndexColumn& c : d.indexes) {
            if (!c.index.unique || !c.index.replace)
                continue;
            // The object's own row is spared by the id test, so storing it again under its key is
            // an update. A missing value is bound as NULL, which equals nothing in SQL, so it
            // deletes nothing. If two objects of one call share a value, the later removes the
            // earlier, whose key still stands in the result.
            auto l = d.lease("DELETE FROM " + d.table + " WHERE " + quoted(c.column) + " = ? AND id <> ?");
            bindIndexValue(l.stmt, 1, c, object);
            sqlite3_bind_int64(l.stmt, 2, o.key);
            if (sqlite3_step(l.stmt) != SQLITE_DONE)
                failSql(d.db, QStringLiteral("Replacing in %1").arg(name()));
        }
        const bool isNew = o.key == isarAutoIncrement;
        auto l = d.lease(isNew ? d.insertSql : d.upsertSql);
        int param = 1;
        if (!isNew)
            sqlite3_bind_int64(l.stmt, param++, o.key);
        // Bound without a copy: the caller's buffer stays until the step is done, and the lease
        // clears the binding afterwards.
        sqlite3_bind_blob64(l.stmt, param++, buffer + o.position, sqlite3_uint64(o.size), SQLITE_STATIC);
        for (const IndexColumn& c : d.indexes)
            bindIndexValue(l.stmt, param++, c, object);
        const int rc = sqlite3_step(l.stmt);
        if (rc != SQLITE_DONE) {
            const QString message = QString::fromUtf8(sqlite3_errmsg(d.db));
            // The low byte is the plain result code: a unique violation comes as 2067, and 2067 &
            // 0xFF is 19, SQLITE_CONSTRAINT.
            if ((rc & 0xFF) == SQLITE_CONSTRAINT) {
                // SQLite's text ends in table and column, as in "UNIQUE constraint failed:
                // c_Item.x_code". The part after the last dot is x_code, and without its prefix
                // the property name, code, goes into the error.
                QString index = message.section(QLatin1Char('.'), -1);
                if (index.startsWith(QLatin1String("x_")))
                    index = index.mid(2);
                throw IsarUniqueViolationError(
                    QStringLiteral("Unique index %1 of %2 violated: %3").arg(index, name(), message));
            }
            throwSqlError(rc, QStringLiteral("Storing into %1: %2").arg(name(), message), d.db);
        }
        // Read before any other insert on this connection, which would replace it.
        const qint64 key = isNew ? sqlite3_last_insert_rowid(d.db) : o.key;
        if (isNew) {
            // An entry that is not there yet starts at 0. It is noted as soon as the key is given
            // out, so an abort knows about it even if a later object of this call fails.
            qint64& highest = _isar->impl().newKeys[d.tableName];
            highest = std::max(highest, key);
        }
        keys.push_back(key);
    }
    if (!objects.empty())
        _isar->impl().changed.insert(this);
    return keys;
}

// ---------------------------------------------------------------------------
// Queries. Conditions are evaluated on the stored bytes. Conditions on the
// key, and conditions on indexed properties that the index can answer, are
// also handed to SQLite, so it reads only the rows that can match.

namespace {

using Bound = std::variant<qint64, double, QByteArray>;

// The SQL side of a filter. It may let through rows that do not match, since those can still be
// checked by their bytes, but it must not leave out a row that does.
struct SqlTerms {
    QByteArray where;
    std::vector<Bound> values;
    // Tells execute that the rows come by an index column, so that key order has to be made
    // separately.
    bool usesIndexColumn = false;
    // Every condition of the filter is answered by these terms exactly, so
    // SQLite can also count off the offset and the limit.
    bool exact = true;
    // Every condition is decided by these terms alone, so the rows they find
    // need no second look at their stored bytes.
    bool decided = true;

    void add(const QByteArray& term, std::initializer_list<Bound> bound)
    {
        where += where.isEmpty() ? " WHERE " : " AND ";
        where += term;
        // Values are bound by position, so they must be added in the order of the question marks
        // in the text.
        values.insert(values.end(), bound);
    }
};

// The smallest text greater than every text that starts with prefix; empty
// when there is none.
QByteArray prefixEnd(QByteArray prefix)
{
    // "ab" gives "ac". A last byte of 0xFF cannot be raised, so it is cut off and the one before
    // is raised: the bytes 61 FF give 62. An empty prefix, or one of 0xFF bytes only, comes back
    // empty, which the caller takes as no upper bound.
    while (!prefix.isEmpty() && quint8(prefix.back()) == 0xFF)
        prefix.chop(1);
    if (!prefix.isEmpty())
        prefix.back() = char(quint8(prefix.back()) + 1);
    return prefix;
}

void rangeTerms(SqlTerms& t, const QByteArray& column, const IsarFilterNode& n, Bound a, Bound b)
{
    // Between 5 and 9 with only the lower end included gives the two terms >= 5 and < 9. Another
    // operator adds no term, so the rows are then not narrowed and the condition is left to the
    // stored bytes.
    switch (n.op) {
    case IsarFilterCore::Equal:
        t.add(column + " = ?", {a});
        break;
    case IsarFilterCore::Greater:
        t.add(column + (n.includeLower ? " >= ?" : " > ?"), {a});
        break;
    case IsarFilterCore::Less:
        t.add(column + (n.includeUpper ? " <= ?" : " < ?"), {a});
        break;
    case IsarFilterCore::Between:
        t.add(column + (n.includeLower ? " >= ?" : " > ?"), {a});
        t.add(column + (n.includeUpper ? " <= ?" : " < ?"), {b});
        break;
    default:
        break;
    }
}

bool isRangeOp(int op)
{
    return op == IsarFilterCore::Equal || op == IsarFilterCore::Greater || op == IsarFilterCore::Less
        || op == IsarFilterCore::Between;
}

// Collects the terms for one node of the filter. The parts of an And can be translated one by one,
// because leaving one out only lets more rows through. The two flags only ever go from true to
// false: one condition that SQL does not settle is enough to bring back the check of the bytes.
void indexTerms(SqlTerms& t, const IsarFilterNode& n, const std::vector<IndexColumn>& indexes)
{
    if (n.kind == IsarFilterNode::And) {
        for (const auto& child : n.children) {
            if (child)
                indexTerms(t, *child, indexes);
        }
        return;
    }
    if (n.kind == IsarFilterNode::KeyCondition) {
        // A key condition goes to SQLite's own id column and does not set usesIndexColumn: rows
        // found by id can still be streamed in key order.
        rangeTerms(t, "id", n, n.long1, n.long2);
        t.exact = t.exact && isRangeOp(n.op);
        t.decided = t.decided && isRangeOp(n.op);
        return;
    }
    t.exact = false; // the stored bytes decide
    bool decided = false;
    // Runs at each return below, so a path that adds no term also clears t.decided. Only the
    // branch that sets the local flag leaves it standing.
    const auto keepDecided = qScopeGuard([&] { t.decided = t.decided && decided; });
    if (n.propertyId < 0)
        return;
    // A condition on a property without an index adds no term; the stored bytes answer it.
    const auto c = std::find_if(indexes.begin(), indexes.end(),
                                [&](const IndexColumn& i) { return i.propertyId == n.propertyId; });
    if (c == indexes.end())
        return;
    const QByteArray column = quoted(c->column);
    const std::size_t before = t.values.size();
    switch (n.kind) {
    case IsarFilterNode::LongCondition:
        rangeTerms(t, column, n, n.long1, n.long2);
        break;
    case IsarFilterNode::BoolCondition:
        t.add(column + " = ?", {qint64(n.boolValue ? 1 : 0)});
        break;
    case IsarFilterNode::NullCondition:
        // The column is NULL exactly when the property has no value.
        t.add(column + (n.isNull ? " IS NULL" : " IS NOT NULL"), {});
        t.usesIndexColumn = true;
        break;
    case IsarFilterNode::StringCondition: {
        const bool indexFolds = !c->index.caseSensitive;
        if (c->index.type == IsarIndexType::Hash) {
            // A hash keeps no order, so only equality can use it. A filter that ignores case
            // cannot use hashes of the exact text: "AB" and "ab" have different ones. The other
            // way round works, because the hash of the folded text finds every spelling and the
            // stored bytes then pick the right one. They also sort out different texts with an
            // equal hash.
            if (n.op != IsarFilterCore::Equal || (!n.caseSensitive && !indexFolds))
                break;
            const qint64 h = indexFolds ? hashId(foldCase(spanOf(n.bytes1)))
                                        : hashId(n.bytes1);
            t.add(column + " = ?", {h});
            break;
        }
        if (indexFolds) {
            // A folded column helps only with equality. For a case-sensitive filter on "Ab" it
            // finds AB, Ab and ab, and the bytes decide. Ranges are not used, because order among
            // folded texts is not order among the exact ones.
            if (n.op == IsarFilterCore::Equal)
                t.add(column + " = ?", {foldCase(spanOf(n.bytes1))});
            break;
        }
        // The column holds the exact text, so a filter that ignores case would miss the other
        // spellings if it were narrowed by it.
        if (!n.caseSensitive)
            break;
        // A prefix becomes a range: "ab" gives >= "ab" and < "ac".
        if (n.op == IsarFilterCore::StartsWith) {
            t.add(column + " >= ?", {n.bytes1});
            const QByteArray end = prefixEnd(n.bytes1);
            if (!end.isEmpty())
                t.add(column + " < ?", {end});
        } else {
            rangeTerms(t, column, n, n.bytes1, n.bytes2);
            // The column holds the stored UTF-8 bytes whole and SQLite
            // compares texts as the filter compares bytes (memcmp, then
            // the shorter first): a range on it is decided by the index.
            decided = isRangeOp(n.op);
        }
        break;
    }
    default:
        break;
    }
    // Covers the branches that bound a value. The null test binds none and has set the flag
    // itself.
    if (t.values.size() != before)
        t.usesIndexColumn = true;
}

void bindAll(sqlite3_stmt* stmt, const std::vector<Bound>& values)
{
    int i = 1;
    for (const Bound& v : values) {
        if (const auto* l = std::get_if<qint64>(&v))
            sqlite3_bind_int64(stmt, i, *l);
        else if (const auto* d = std::get_if<double>(&v))
            sqlite3_bind_double(stmt, i, *d);
        else {
            const QByteArray& s = std::get<QByteArray>(v);
            // Bound as text and not as a blob: in SQLite a blob never equals a text, so the
            // look-up would find nothing.
            sqlite3_bind_text64(stmt, i, s.constData(), sqlite3_uint64(s.size()), SQLITE_TRANSIENT, SQLITE_UTF8);
        }
        ++i;
    }
}

// One row's value for one sort; which field counts depends on the sort's type. The span points
// into the row's bytes and is valid only while they stay in place.
struct SortValue {
    bool null = true;
    qint64 l = 0;
    double d = 0;
    IsarObjectReader::Span s{nullptr, 0};
};

SortValue sortValue(const IsarQueryPlan::Sort& sort, qint64 key, const IsarObjectReader& r)
{
    SortValue v;
    // A negative property number means the object's key, which always has a value.
    if (sort.propertyId < 0) {
        v.null = false;
        v.l = key;
        return v;
    }
    switch (sort.type) {
    case IsarType::Bool: {
        const auto b = r.readBoolOrNull(sort.offset);
        v.null = !b;
        v.l = b && *b ? 1 : 0;
        break;
    }
    case IsarType::Long:
    case IsarType::DateTime:
        v.l = r.readLong(sort.offset);
        v.null = v.l == isarNullLong;
        break;
    case IsarType::Double:
        v.d = r.readDouble(sort.offset);
        v.null = std::isnan(v.d);
        break;
    case IsarType::String:
        if (const auto s = r.stringBytes(sort.offset)) {
            v.null = false;
            v.s = *s;
        }
        break;
    default:
        break;
    }
    return v;
}

int compareSort(const IsarQueryPlan::Sort& sort, const SortValue& a, const SortValue& b)
{
    // If only `a` has no value the result is 0 - 1 = -1, so it comes first; if neither has one, 0.
    // A descending sort turns the sign, which puts them last. SQLite places NULLs the same way, so
    // both ways of sorting agree.
    if (a.null || b.null)
        return int(b.null) - int(a.null); // no value first
    switch (sort.type) {
    case IsarType::Double:
        return a.d < b.d ? -1 : (a.d > b.d ? 1 : 0);
    case IsarType::String: {
        const qint64 n = std::min(a.s.size, b.s.size);
        // Compares bytes, then lets the shorter text come first: "ab" before "abc". This is
        // SQLite's default order for texts, so an order made here equals one read from an index.
        // memcmp is left out for length 0, where a data pointer may be null.
        const int c = n ? std::memcmp(a.s.data, b.s.data, size_t(n)) : 0;
        if (c != 0)
            return c < 0 ? -1 : 1;
        return a.s.size < b.s.size ? -1 : (a.s.size > b.s.size ? 1 : 0);
    }
    default:
        return a.l < b.l ? -1 : (a.l > b.l ? 1 : 0);
    }
}

} // namespace

// Gives -1 for the key's name and the property number otherwise. Embedded objects have no key, so
// for them the name is looked up like any other. Unknown names throw.
int isarResolvePropertyId(const IsarSchemaBase& schema, const QString& property)
{
    if (!schema.isEmbedded() && property == schema.idName())
        return -1;
    const int id = schema.propertyId(property);
    if (id < 0)
        throw IsarError(QStringLiteral("Unknown property %1 of %2").arg(property, schema.name()));
    return id;
}

int isarResolveSort(const IsarSchemaBase& schema, const IsarOffsets& offsets, const QString& property,
                    IsarQueryPlan::Sort& sort)
{
    sort.propertyId = isarResolvePropertyId(schema, property);
    // The key sorts as an integer; the offset -1 is not read, as sortValue takes the key itself.
    if (sort.propertyId < 0) {
        sort.type = IsarType::Long;
        sort.offset = -1;
        return sort.propertyId;
    }
    sort.type = schema.property(sort.propertyId).type;
    // Of the types with a variable size only a text can be compared as one value.
    if (isarIsDynamic(sort.type) && sort.type != IsarType::String)
        throw IsarError(QStringLiteral("Cannot sort by %1: not a single value").arg(property));
    sort.offset = offsets[size_t(sort.propertyId)];
    return sort.propertyId;
}

namespace {

// The ORDER BY clause that gives the plan's order from SQLite: sorts by the
// key, or by index columns that hold the values themselves (a value index;
// for texts a case-sensitive one), ties broken by the key. Empty when a sort
// needs the stored bytes.
QByteArray sqlOrder(const std::vector<IsarQueryPlan::Sort>& sorts, const std::vector<IndexColumn>& indexes)
{
    QByteArray order;
    for (const IsarQueryPlan::Sort& sort : sorts) {
        QByteArray column = "id";
        if (sort.propertyId >= 0) {
            const auto c = std::find_if(indexes.begin(), indexes.end(), [&](const IndexColumn& i) {
                return i.propertyId == sort.propertyId && i.index.type == IsarIndexType::Value
                    && (i.type != IsarType::String || i.index.caseSensitive);
            });
            // One sort without a suitable column gives up the whole clause, since a partial order
            // from SQLite would not help the sorting in memory. A folded column does not do for
            // texts, as it would order by the lower-case form.
            if (c == indexes.end())
                return {};
            column = quoted(c->column);
        }
        order += order.isEmpty() ? " ORDER BY " : ", ";
        order += column + (sort.descending ? " DESC" : "");
        if (sort.propertyId < 0)
            return order; // the key decides every tie
    }
    // Without sorts this is plain key order. A descending sort on price gives ORDER BY "x_price"
    // DESC, id.
    return order + (order.isEmpty() ? " ORDER BY id" : ", id");
}

} // namespace

// Takes over when a stored object throws while it is read: the first time for a key the error is
// reported, later it is passed over silently.
void IsarCollectionBase::passOverCorrupt(qint64 key, const std::exception& error)
{
    if (_d->reportedCorrupt.contains(key))
        return;
    _d->reportedCorrupt.insert(key);
    Async::reportError(QStringLiteral("Isar"),
                       QStringLiteral("Stored object %1 of %2 cannot be read and is passed over: %3")
                           .arg(QString::number(key), name(), QString::fromUtf8(error.what())));
}

void IsarCollectionBase::execute(const IsarQueryPlan& plan,
                                 const std::function<bool(qint64, const IsarObjectReader&)>& visit)
{
    Impl& d = *_d;
    SqlTerms terms;
    if (plan.filter)
        indexTerms(terms, *plan.filter, d.indexes);
    // Rows come in the final order when SQLite can give it (no sort, or
    // sorts on plain index columns); otherwise they are gathered and sorted
    // here.
    const QByteArray order = sqlOrder(plan.sorts, d.indexes);
    // Three ways follow. Rows are streamed when SQLite gives the order cheaply. Without sorts but
    // with an index column, the keys are read from the index and sorted first. With sorts that
    // SQLite cannot give, rows are gathered and sorted in memory.
    const bool streaming = !order.isEmpty() && (!plan.sorts.empty() || !terms.usesIndexColumn);
    QByteArray sql = "SELECT id, data FROM " + d.table + terms.where + (streaming ? order : QByteArray());
    qint64 skip = std::max<qint64>(0, plan.offset);
    // A negative limit means none, and the largest number stands in for it; a limit of 0 ends
    // before any SQL runs.
    qint64 left = plan.limit < 0 ? std::numeric_limits<qint64>::max() : plan.limit;
    if (left == 0)
        return;
    if (streaming && terms.exact && (skip > 0 || plan.limit >= 0)) {
        // A page of an index order: SQLite skips to it and reads only it.
        // A damaged row in it keeps its place (the page comes one short).
        sql += " LIMIT ? OFFSET ?";
        // Offset 20 and limit 10 become LIMIT 10 OFFSET 20; SQLite takes -1 as no limit. Both are
        // bound after the filter's values, in the order of their question marks.
        terms.values.push_back(plan.limit < 0 ? qint64(-1) : plan.limit);
        terms.values.push_back(skip);
        // SQLite has skipped the rows already; counting them off again in visitRow would lose a
        // second page.
        skip = 0;
    }
    const IsarFilterNode* filter = plan.filter.get();
    const bool decided = filter && terms.decided;

    // A row that cannot be read is reported once and passed over: one
    // damaged object must not hide every other one.
    auto visitRow = [&](qint64 key, const quint8* data, int size) -> int {
        // 1: go on with the next row, 0: stop.
        try {
            const IsarObjectReader object(data, size);
            // The bytes are checked unless SQL has decided every condition. Without a filter
            // `decided` is false, so isarFilterMatches is called with a null filter.
            if (!decided && !isarFilterMatches(filter, key, object))
                return 1;
            if (skip > 0) {
                --skip;
                return 1;
            }
            // Inside the try because the visitor reads the object's fields, and damage may show
            // only then. An IsarError thrown by the visitor for another reason is treated the same
            // way. Such a row does not use up the limit.
            if (!visit(key, object))
                return 0;
        } catch (const IsarError& e) {
            passOverCorrupt(key, e);
            return 1;
        }
        return --left == 0 ? 0 : 1;
    };

    if (plan.sorts.empty() && terms.usesIndexColumn) {
        // Key order over an index range: the keys from the index (it holds
        // them), sorted, then each row read in key order. Outside a write
        // transaction the reads share one read transaction: one snapshot,
        // and the file is locked once instead of once per row.
        struct ReadTxn {
            sqlite3* db = nullptr;
            explicit ReadTxn(sqlite3* handle)
            {
                // Autocommit is off inside a write transaction or inside the visit of another such
                // query; then no transaction is begun, and none is ended by this object. If BEGIN
                // fails the reads go on without a shared snapshot.
                if (sqlite3_get_autocommit(handle) && sqlite3_exec(handle, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK)
                    db = handle;
            }
            ~ReadTxn()
            {
                if (db)
                    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
            }
        } readTxn(d.db);
        // Declared after readTxn, as are the leases below: they end first, so no read is in
        // progress when the transaction is committed.
        std::vector<qint64> keys;
        {
            auto k = d.lease("SELECT id FROM " + d.table + terms.where);
            bindAll(k.stmt, terms.values);
            int rc;
            while ((rc = sqlite3_step(k.stmt)) == SQLITE_ROW)
                keys.push_back(sqlite3_column_int64(k.stmt, 0));
            if (rc != SQLITE_DONE)
                failSql(d.db, QStringLiteral("Querying %1").arg(name()));
        }
        // The index gives keys in the order of its values, not in key order.
        std::sort(keys.begin(), keys.end());
        // Keys 10, 11 and 13 span 3, less than 3 * 2, so one range is read. Keys 1 and 100 span
        // 99, not less than 4, so each is looked up by itself. A single key spans 0 and takes the
        // range.
        if (!keys.empty() && keys.back() - keys.front() < qint64(keys.size()) * 2) {
            // Keys close together (rows written in the index's order, as
            // dated records are): one walk over the key range reads them,
            // passing over the rows between them, instead of one look-up each.
            auto range = d.lease("SELECT id, data FROM " + d.table + " WHERE id >= ? AND id <= ?");
            sqlite3_bind_int64(range.stmt, 1, keys.front());
            sqlite3_bind_int64(range.stmt, 2, keys.back());
            auto next = keys.cbegin();
            int rc;
            while ((rc = sqlite3_step(range.stmt)) == SQLITE_ROW) {
                const qint64 key = sqlite3_column_int64(range.stmt, 0);
                // Both sequences rise, so one pass is enough. With the keys 10, 11, 13 and the row
                // 12, `next` moves on to 13, which is not 12, and the row is passed over without
                // its blob being read.
                while (next != keys.cend() && *next < key)
                    ++next;
                if (next == keys.cend())
                    break;
                if (*next != key)
                    continue;
                const auto* data = static_cast<const quint8*>(sqlite3_column_blob(range.stmt, 1));
                if (visitRow(key, data, sqlite3_column_bytes(range.stmt, 1)) == 0)
                    return;
            }
            if (rc != SQLITE_DONE && rc != SQLITE_ROW)
                failSql(d.db, QStringLiteral("Querying %1").arg(name()));
            return;
        }
        auto row = d.lease("SELECT data FROM " + d.table + " WHERE id = ?");
        for (const qint64 key : keys) {
            sqlite3_bind_int64(row.stmt, 1, key);
            const int rc = sqlite3_step(row.stmt);
            if (rc == SQLITE_ROW) {
                const auto* data = static_cast<const quint8*>(sqlite3_column_blob(row.stmt, 0));
                const int go = visitRow(key, data, sqlite3_column_bytes(row.stmt, 0));
                // Reset after the visit, since the bytes belong to the current row, and before the
                // next key is bound.
                sqlite3_reset(row.stmt);
                if (go == 0)
                    return;
                continue;
            }
            sqlite3_reset(row.stmt);
            // SQLITE_DONE means the row is no longer there, for instance because the visitor
            // deleted it; the next key follows. Anything else is a failure.
            if (rc != SQLITE_DONE)
                failSql(d.db, QStringLiteral("Querying %1").arg(name()));
        }
        return;
    }

    auto l = d.lease(sql);
    bindAll(l.stmt, terms.values);
    if (streaming) {
        int rc;
        while ((rc = sqlite3_step(l.stmt)) == SQLITE_ROW) {
            const auto* data = static_cast<const quint8*>(sqlite3_column_blob(l.stmt, 1));
            if (visitRow(sqlite3_column_int64(l.stmt, 0), data, sqlite3_column_bytes(l.stmt, 1)) == 0)
                return;
        }
        if (rc != SQLITE_DONE)
            failSql(d.db, QStringLiteral("Querying %1").arg(name()));
        return;
    }

    // Sorts that need the stored bytes: the matching rows' bytes one after
    // another in one buffer, then sorted here.
    struct Row {
        // The place of one row's bytes in the common buffer. A position and not a pointer, because
        // the buffer moves while it grows.
        qint64 key;
        qsizetype position;
        int size;
    };
    std::vector<Row> rows;
    std::vector<quint8> bytes;
    const std::size_t sortCount = plan.sorts.size();
    int rc;
    while ((rc = sqlite3_step(l.stmt)) == SQLITE_ROW) {
        const qint64 key = sqlite3_column_int64(l.stmt, 0);
        const auto* data = static_cast<const quint8*>(sqlite3_column_blob(l.stmt, 1));
        const int size = sqlite3_column_bytes(l.stmt, 1);
        try {
            const IsarObjectReader object(data, size);
            if (!isarFilterMatches(filter, key, object))
                continue;
            // The result is thrown away. Reading the sort values here lets a damaged row be passed
            // over alone, where a throw further down, outside a try, would end the whole query.
            for (std::size_t s = 0; s < sortCount; ++s)
                sortValue(plan.sorts[s], key, object); // a damaged sort value fails here, not in the sort
        } catch (const IsarError& e) {
            passOverCorrupt(key, e);
            continue;
        }
        rows.push_back({key, qsizetype(bytes.size()), size});
        bytes.insert(bytes.end(), data, data + size);
    }
    if (rc != SQLITE_DONE)
        failSql(d.db, QStringLiteral("Querying %1").arg(name()));

    std::vector<std::size_t> sequence(rows.size());
    std::iota(sequence.begin(), sequence.end(), std::size_t(0));
    // A flat table, one line of sortCount values per row: with two sorts, the second value of row
    // 3 is at 3 * 2 + 1 = 7. Filled only after all rows are gathered, since text values point into
    // `bytes`, which must not grow any more.
    std::vector<SortValue> values(rows.size() * sortCount);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const IsarObjectReader object(bytes.data() + rows[i].position, rows[i].size);
        for (std::size_t s = 0; s < sortCount; ++s)
            values[i * sortCount + s] = sortValue(plan.sorts[s], rows[i].key, object);
    }
    // Sorts row numbers and not the rows, so that rows and values keep matching places.
    std::sort(sequence.begin(), sequence.end(), [&](std::size_t a, std::size_t b) {
        for (std::size_t s = 0; s < sortCount; ++s) {
            int c = compareSort(plan.sorts[s], values[a * sortCount + s], values[b * sortCount + s]);
            if (plan.sorts[s].descending)
                c = -c;
            if (c != 0)
                return c < 0;
        }
        // Equal rows follow their keys, rising even when the sort descends, as the ", id" of
        // sqlOrder does. Pages taken by offset and limit thus fit together from one query to the
        // next.
        return rows[a].key < rows[b].key;
    });
    for (const std::size_t i : sequence) {
        const Row& row = rows[i];
        try {
            const IsarObjectReader object(bytes.data() + row.position, row.size);
            if (skip > 0) {
                --skip;
                continue;
            }
            if (!visit(row.key, object))
                return;
        } catch (const IsarError& e) {
            passOverCorrupt(row.key, e);
            continue;
        }
        // Counts only rows that were visited: a skipped or unreadable one does not reach this
        // line.
        if (--left == 0)
            return;
    }
}

qint64 IsarCollectionBase::executeCount(const IsarQueryPlan& plan)
{
    // A plain count needs no object read. Otherwise the matches are walked, and offset and limit
    // apply: 25 matches with offset 20 and limit 10 count 5.
    if (!plan.filter && plan.offset <= 0 && plan.limit < 0)
        return count();
    IsarQueryPlan unsorted = plan;
    // Without sorts execute need not gather and sort the rows' bytes; that is worth the copy of
    // the plan.
    unsorted.sorts.clear(); // order does not change a count
    qint64 n = 0;
    execute(unsorted, [&](qint64, const IsarObjectReader&) {
        ++n;
        return true;
    });
    return n;
}

// ---------------------------------------------------------------------------

IsarPropertyQuery::IsarPropertyQuery(IsarCollectionBase& collection, IsarQueryPlan plan, int propertyId)
    : _collection(&collection), _plan(std::move(plan)), _propertyId(propertyId)
{
}

QList<std::any> IsarPropertyQuery::findAllAny()
{
    QList<std::any> out;
    const IsarSchemaBase& schema = _collection->schema();
    const IsarOffsetTable& table = _collection->isar().offsetTable();
    // Offsets of this file's layout, not of the declared type alone, so they come from the
    // collection.
    const IsarOffsets& own = _collection->offsets();
    _collection->execute(_plan, [&](qint64 key, const IsarObjectReader& object) {
        // The key is not part of the stored bytes; it is returned as a qint64 inside the std::any.
        if (_propertyId < 0)
            out.append(std::any(key));
        else
            out.append(schema.readProperty(object, _propertyId, own[size_t(_propertyId)], table));
        return true;
    });
    return out;
}

// Adds up as a double, for integers too: whole numbers are exact up to 2^53 and may be rounded
// beyond. Objects without a value add nothing, and no match at all gives 0. Other types, such as
// Bool or DateTime, are refused before the query runs.
double IsarPropertyQuery::sum()
{
    const IsarSchemaBase& schema = _collection->schema();
    const IsarType type = _propertyId < 0 ? IsarType::Long : schema.property(_propertyId).type;
    if (type != IsarType::Long && type != IsarType::Double)
        throw IsarError("Only 64-bit integer and double properties can be summed");
    const int offset = _propertyId < 0 ? -1 : _collection->offsets()[size_t(_propertyId)];
    double total = 0;
    _collection->execute(_plan, [&](qint64 key, const IsarObjectReader& object) {
        if (_propertyId < 0) {
            total += double(key);
        } else if (type == IsarType::Long) {
            const qint64 v = object.readLong(offset);
            if (v != isarNullLong)
                total += double(v);
        } else {
            const double v = object.readDouble(offset);
            if (!std::isnan(v))
                total += v;
        }
        return true;
    });
    return total;
}

qint64 IsarPropertyQuery::count()
{
    // Counts the matching objects, whether or not they have a value for this property.
    return _collection->executeCount(_plan);
}
