#pragma once
// A read-only connection of one worker to the order file (WAL: readers never
// block the till). The stored orders of a period are visited in the order
// of the createdDate index, each with its stored bytes.

#include "core/database/object_db/isar_object.h"

#include <QLatin1String>
#include <QString>

#include <sqlite3.h>

#include <stdexcept>
#include <string>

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
    // oldest first unless `newestFirst`; an object that cannot be read is
    // passed over.
    template <typename F>
    void scan(const QString& from, const QString& to, F&& visit, bool newestFirst = false)
    {
        static const char* oldest =
            "SELECT x_createdDate, data FROM c_OrderIsar WHERE x_createdDate >= ?1 AND x_createdDate < ?2";
        static const char* newest = "SELECT x_createdDate, data FROM c_OrderIsar WHERE x_createdDate >= ?1 AND "
                                    "x_createdDate < ?2 ORDER BY x_createdDate DESC";
        if (sqlite3_prepare_v2(_db, newestFirst ? newest : oldest, -1, &_stmt, nullptr) != SQLITE_OK)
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

private:
    [[noreturn]] void fail(const char* step)
    {
        throw std::runtime_error(std::string("order file ") + step + ": "
                                 + (_db ? sqlite3_errmsg(_db) : "no connection"));
    }

    sqlite3* _db = nullptr;
    sqlite3_stmt* _stmt = nullptr;
};
