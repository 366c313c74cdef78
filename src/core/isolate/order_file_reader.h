#pragma once
// Reading the stored orders of a period straight from the order file, for the
// workers that sum a period off the event loop. A worker opens its own
// read-only connection (WAL: readers never block the till's writes) and reads
// only the fields it needs from each object's stored bytes, at the slots the
// owning thread looked up in the file's layout beforehand.

#include "core/database/object_db/isar.h"

#include <QString>

#include <sqlite3.h>

#include <stdexcept>
#include <string>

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

// One read-only connection to the order file, used by one worker only.
class OrderFileReader {
public:
    explicit OrderFileReader(const QString& path)
    {
        const QByteArray file = path.toUtf8();
        if (sqlite3_open_v2(file.constData(), &_db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK)
            fail("open");
        sqlite3_busy_timeout(_db, 5000);
    }
    ~OrderFileReader()
    {
        sqlite3_finalize(_stmt);
        sqlite3_close(_db);
    }
    OrderFileReader(const OrderFileReader&) = delete;
    OrderFileReader& operator=(const OrderFileReader&) = delete;

    // Calls visit(createdDate, object) for every stored order of [from, to),
    // oldest first (or newest first); an object that cannot be read is
    // passed over.
    template <typename F>
    void scan(const QString& from, const QString& to, F&& visit, bool newestFirst = false)
    {
        const char* sql = newestFirst ? "SELECT x_createdDate, data FROM c_OrderIsar WHERE x_createdDate >= ?1 AND "
                                        "x_createdDate < ?2 ORDER BY x_createdDate DESC"
                                      : "SELECT x_createdDate, data FROM c_OrderIsar WHERE x_createdDate >= ?1 AND "
                                        "x_createdDate < ?2";
        if (sqlite3_prepare_v2(_db, sql, -1, &_stmt, nullptr) != SQLITE_OK)
            fail("prepare");
        const QByteArray lower = from.toUtf8();
        const QByteArray upper = to.toUtf8();
        sqlite3_bind_text(_stmt, 1, lower.constData(), int(lower.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(_stmt, 2, upper.constData(), int(upper.size()), SQLITE_TRANSIENT);
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(_stmt)) == SQLITE_ROW) {
            const auto* created = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, 0));
            const int createdSize = sqlite3_column_bytes(_stmt, 0);
            const auto* data = static_cast<const quint8*>(sqlite3_column_blob(_stmt, 1));
            const int size = sqlite3_column_bytes(_stmt, 1);
            if (!data)
                continue;
            try {
                visit(QLatin1String(created ? created : "", createdSize), IsarObjectReader(data, size));
            } catch (const std::exception&) {
                continue; // a damaged object: the stores report it when they read it
            }
        }
        if (rc != SQLITE_DONE)
            fail("read");
        sqlite3_finalize(_stmt);
        _stmt = nullptr;
    }

    // Calls visit(key, object) for every stored order of [from, to) in
    // the order of their dates; an object that cannot be read is passed over.
    template <typename F>
    void scanKeyed(const QString& from, const QString& to, F&& visit)
    {
        const char* sql = "SELECT id, data FROM c_OrderIsar WHERE x_createdDate >= ?1 AND x_createdDate < ?2 "
                          "ORDER BY x_createdDate";
        if (sqlite3_prepare_v2(_db, sql, -1, &_stmt, nullptr) != SQLITE_OK)
            fail("prepare");
        const QByteArray lower = from.toUtf8();
        const QByteArray upper = to.toUtf8();
        sqlite3_bind_text(_stmt, 1, lower.constData(), int(lower.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(_stmt, 2, upper.constData(), int(upper.size()), SQLITE_TRANSIENT);
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(_stmt)) == SQLITE_ROW) {
            const qint64 key = sqlite3_column_int64(_stmt, 0);
            const auto* data = static_cast<const quint8*>(sqlite3_column_blob(_stmt, 1));
            const int size = sqlite3_column_bytes(_stmt, 1);
            if (!data)
                continue;
            try {
                visit(key, IsarObjectReader(data, size));
            } catch (const std::exception&) {
                continue; // a damaged object: the stores report it when they read it
            }
        }
        if (rc != SQLITE_DONE)
            fail("read");
        sqlite3_finalize(_stmt);
        _stmt = nullptr;
    }

private:
    [[noreturn]] void fail(const char* step)
    {
        throw std::runtime_error(std::string("order file ") + step + ": "
                                 + (_db ? sqlite3_errmsg(_db) : "no connection"));
    }

    sqlite3* _db = nullptr;
    sqlite3_stmt* _stmt = nullptr;
};
