#pragma once
// Reading stored objects of one collection straight from the object database
// file, for the workers that sum a period off the event loop. A worker opens
// its own read-only connection (WAL: readers never block the till's writes)
// and reads only the fields it needs from each object's stored bytes, at the
// slots the owning thread looked up in the file's layout beforehand.
//
// The orders are read through their createdDate index column; a collection
// without such a column (the ingredient movement log) is read whole and its
// period told apart by the createdDate in the stored bytes.

#include "core/database/object_db/isar.h"

#include <QByteArray>
#include <QString>

#include <sqlite3.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// The slot of property `name` of `schema` in a layout; -1 when the schema has
// no such property.
inline int scanSlotOf(const IsarOffsets& offsets, const IsarSchemaBase& schema, const char* name)
{
    const int id = schema.propertyId(QString::fromLatin1(name));
    return id < 0 ? -1 : offsets[size_t(id)];
}

// A number or a text at a slot; 0 or "" when absent or unknown.
inline double scanNumber(const IsarObjectReader& r, int slot)
{
    if (slot < 0)
        return 0;
    return r.readDoubleOrNull(slot).value_or(0);
}

inline QString scanText(const IsarObjectReader& r, int slot)
{
    if (slot < 0)
        return {};
    return r.readStringOrNull(slot).value_or(QString());
}

// Whether the text at a slot lies in [from, to), compared as stored (UTF-8
// bytes, which order ISO-8601 date texts as their characters do) without
// building a string; an absent text lies in no range.
inline bool scanTextWithin(const IsarObjectReader& r, int slot, std::string_view from, std::string_view to)
{
    if (slot < 0)
        return false;
    const std::optional<IsarObjectReader::Span> bytes = r.stringBytes(slot);
    if (!bytes)
        return false;
    const std::string_view text(reinterpret_cast<const char*>(bytes->data), size_t(bytes->size));
    return text >= from && text < to;
}

// One read-only connection to the database file, reading one collection's
// table, used by one worker only.
class ObjectFileReader {
public:
    // `table`: the collection's table ("c_" + the collection's name);
    // `dateColumn`: its createdDate index column, when it has one.
    explicit ObjectFileReader(const QString& path, QByteArray table = QByteArrayLiteral("c_OrderIsar"),
                              QByteArray dateColumn = QByteArrayLiteral("x_createdDate"))
        : _table(std::move(table)), _dateColumn(std::move(dateColumn))
    {
        const QByteArray file = path.toUtf8();
        if (sqlite3_open_v2(file.constData(), &_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            fail("open");
        sqlite3_busy_timeout(_db, 5000);
    }
    ~ObjectFileReader()
    {
        sqlite3_finalize(_stmt);
        sqlite3_close(_db);
    }
    ObjectFileReader(const ObjectFileReader&) = delete;
    ObjectFileReader& operator=(const ObjectFileReader&) = delete;

    // Calls visit(createdDate, object) for every stored object of [from, to)
    // by the date column, oldest first (or newest first); an object that
    // cannot be read is passed over.
    template <typename F>
    void scan(const QString& from, const QString& to, F&& visit, bool newestFirst = false)
    {
        const QByteArray column = "\"" + _dateColumn + "\"";
        const QByteArray sql = "SELECT " + column + ", data FROM \"" + _table + "\" WHERE " + column + " >= ?1 AND "
                               + column + " < ?2" + (newestFirst ? " ORDER BY " + column + " DESC" : QByteArray());
        prepare(sql);
        bindPeriod(from, to);
        step([&](const IsarObjectReader& object) {
            const auto* created = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, 0));
            const int createdSize = sqlite3_column_bytes(_stmt, 0);
            visit(QLatin1String(created ? created : "", createdSize), object);
        });
    }

    // Calls visit(key, object) for every stored object of [from, to) by the
    // date column, oldest first; an object that cannot be read is passed over.
    template <typename F>
    void scanKeyed(const QString& from, const QString& to, F&& visit)
    {
        const QByteArray column = "\"" + _dateColumn + "\"";
        prepare("SELECT id, data FROM \"" + _table + "\" WHERE " + column + " >= ?1 AND " + column + " < ?2 ORDER BY "
                + column);
        bindPeriod(from, to);
        step([&](const IsarObjectReader& object) { visit(qint64(sqlite3_column_int64(_stmt, 0)), object); });
    }

    // Calls visit(key, object) for every stored object of [from, to) by the
    // date column, newest first (equal dates: the highest key first); an
    // object that cannot be read is passed over.
    template <typename F>
    void scanKeyedNewestFirst(const QString& from, const QString& to, F&& visit)
    {
        const QByteArray column = "\"" + _dateColumn + "\"";
        prepare("SELECT id, data FROM \"" + _table + "\" WHERE " + column + " >= ?1 AND " + column + " < ?2 ORDER BY "
                + column + " DESC, id DESC");
        bindPeriod(from, to);
        step([&](const IsarObjectReader& object) { visit(qint64(sqlite3_column_int64(_stmt, 0)), object); });
    }

    // Calls visit(key, object) for every stored object of the table by the
    // date column, newest first (equal dates: the highest key first; those
    // without a date last); an object that cannot be read is passed over.
    template <typename F>
    void scanEveryNewestFirst(F&& visit)
    {
        const QByteArray column = "\"" + _dateColumn + "\"";
        prepare("SELECT id, data FROM \"" + _table + "\" ORDER BY " + column + " DESC, id DESC");
        step([&](const IsarObjectReader& object) { visit(qint64(sqlite3_column_int64(_stmt, 0)), object); });
    }

    // Calls visit(key, object) for every stored object of the table, in key
    // order; an object that cannot be read is passed over.
    template <typename F>
    void scanEvery(F&& visit)
    {
        prepare("SELECT id, data FROM \"" + _table + "\"");
        step([&](const IsarObjectReader& object) { visit(qint64(sqlite3_column_int64(_stmt, 0)), object); });
    }

    // The number of stored objects of [from, to) by the date column, counted
    // off its index without reading an object.
    qint64 countWithin(const QString& from, const QString& to)
    {
        const QByteArray column = "\"" + _dateColumn + "\"";
        prepare("SELECT count(*) FROM \"" + _table + "\" WHERE " + column + " >= ?1 AND " + column + " < ?2");
        bindPeriod(from, to);
        return preparedCount();
    }

    // The number of stored objects of the table (it reads the whole key
    // index: its time grows with the table).
    qint64 count()
    {
        prepare("SELECT count(*) FROM \"" + _table + "\"");
        return preparedCount();
    }

    // The smallest and the largest key of the table; {0, -1} when it is
    // empty.
    std::pair<qint64, qint64> keySpan()
    {
        prepare("SELECT min(id), max(id) FROM \"" + _table + "\"");
        std::pair<qint64, qint64> span{0, -1};
        if (sqlite3_step(_stmt) == SQLITE_ROW && sqlite3_column_type(_stmt, 0) != SQLITE_NULL)
            span = {sqlite3_column_int64(_stmt, 0), sqlite3_column_int64(_stmt, 1)};
        sqlite3_finalize(_stmt);
        _stmt = nullptr;
        return span;
    }

    // Part `part` (0 the lowest keys) of `parts` about equal runs of keys
    // between the table's smallest and largest: its first and last key.
    // Empty (last < first) when the table or the part is.
    std::pair<qint64, qint64> keyPart(int part, int parts)
    {
        const auto [low, high] = keySpan();
        if (high < low)
            return {0, -1};
        const qint64 span = high - low + 1;
        return {low + span * part / parts, low + span * (part + 1) / parts - 1};
    }

    // Calls visit(key, object) for the stored objects whose keys lie in
    // [first, last], highest key first; an object that cannot be read is
    // passed over.
    template <typename F>
    void scanKeysDescending(qint64 first, qint64 last, F&& visit)
    {
        prepare("SELECT id, data FROM \"" + _table + "\" WHERE id >= ?1 AND id <= ?2 ORDER BY id DESC");
        sqlite3_bind_int64(_stmt, 1, first);
        sqlite3_bind_int64(_stmt, 2, last);
        step([&](const IsarObjectReader& object) { visit(qint64(sqlite3_column_int64(_stmt, 0)), object); });
    }

private:
    // The count the prepared statement answers; the statement is done with.
    qint64 preparedCount()
    {
        qint64 n = 0;
        if (sqlite3_step(_stmt) == SQLITE_ROW)
            n = sqlite3_column_int64(_stmt, 0);
        else
            fail("count");
        sqlite3_finalize(_stmt);
        _stmt = nullptr;
        return n;
    }

    void prepare(const QByteArray& sql)
    {
        if (sqlite3_prepare_v2(_db, sql.constData(), int(sql.size()), &_stmt, nullptr) != SQLITE_OK)
            fail("prepare");
    }

    void bindPeriod(const QString& from, const QString& to)
    {
        const QByteArray lower = from.toUtf8();
        const QByteArray upper = to.toUtf8();
        sqlite3_bind_text(_stmt, 1, lower.constData(), int(lower.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(_stmt, 2, upper.constData(), int(upper.size()), SQLITE_TRANSIENT);
    }

    // Steps the prepared statement, whose last column is the object's bytes.
    template <typename F>
    void step(F&& visit)
    {
        const int dataColumn = sqlite3_column_count(_stmt) - 1;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(_stmt)) == SQLITE_ROW) {
            const auto* data = static_cast<const quint8*>(sqlite3_column_blob(_stmt, dataColumn));
            const int size = sqlite3_column_bytes(_stmt, dataColumn);
            if (!data)
                continue;
            try {
                visit(IsarObjectReader(data, size));
            } catch (const std::exception&) {
                continue; // a damaged object: the stores report it when they read it
            }
        }
        if (rc != SQLITE_DONE)
            fail("read");
        sqlite3_finalize(_stmt);
        _stmt = nullptr;
    }

    [[noreturn]] void fail(const char* step)
    {
        throw std::runtime_error(std::string(_table.constData()) + " " + step + ": "
                                 + (_db ? sqlite3_errmsg(_db) : "no connection"));
    }

    QByteArray _table;
    QByteArray _dateColumn;
    sqlite3* _db = nullptr;
    sqlite3_stmt* _stmt = nullptr;
};

// The order file's reader: the stored orders by their createdDate column.
using OrderFileReader = ObjectFileReader;
