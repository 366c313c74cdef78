#pragma once
// The till's object database as the version before the date indexes of the
// money transactions and the ingredient movements left it: the same
// collections and rows, without those two indexes (their columns, SQLite
// indexes and recorded signatures). Opening it with today's collections
// fills both from every stored row.

#include "core/database/isar_database.h"
#include "core/database/sqlite_files.h"
#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/transaction_model/transaction_isar.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <stdexcept>

namespace test {

namespace detail {

inline void runSql(sqlite3* db, const QString& sql)
{
    char* message = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "unknown";
        sqlite3_free(message);
        throw std::runtime_error(sql.toStdString() + ": " + text);
    }
}

} // namespace detail

// Makes "default.sqlite" in `appDir` with `transactions` money transactions
// and `movements` ingredient movements, one per minute from 2023-01-01, and
// closes it.
inline void makePreviousLayoutStore(const QString& appDir, int transactions, int movements)
{
    {
        auto isar = Isar::open(appDir, IsarDatabase::collectionSchemas(), IsarDatabase::options());
        const QDateTime first(QDate(2023, 1, 1), QTime(8, 0));
        QList<TransactionIsar> money;
        for (int i = 0; i < transactions; ++i) {
            TransactionIsar t;
            t.id = QStringLiteral("t%1").arg(i);
            t.createdDate = first.addSecs(60LL * i).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
            t.paymentType = QStringLiteral("cash");
            t.note = QStringLiteral("sale %1").arg(i);
            t.value = 1000 + i;
            t.category = QStringLiteral("Buyurtma");
            money.append(std::move(t));
        }
        QList<IngredientTransaction> moved;
        for (int i = 0; i < movements; ++i) {
            IngredientTransaction m;
            m.id = QStringLiteral("ing%1").arg(i % 40);
            m.createdDate = first.addSecs(60LL * i).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
            m.updatedDate = *m.createdDate;
            m.amount = 0.25;
            m.product = ProductIsar();
            m.fromShopping = false;
            moved.append(std::move(m));
        }
        isar->writeTxn([&] {
            isar->collection<TransactionIsar>().putAll(money);
            isar->collection<IngredientTransaction>().putAll(moved);
        });
    }
    sqlite3* db = nullptr;
    const QByteArray path = QDir(appDir).filePath(QStringLiteral("default.sqlite")).toUtf8();
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, sqliteFiles()) != SQLITE_OK)
        throw std::runtime_error("cannot open the store");
    for (const QString& collection : {TransactionIsar::schema().name(), IngredientTransaction::schema().name()}) {
        detail::runSql(db, QStringLiteral("DROP INDEX \"c_%1_x_createdDate\"").arg(collection));
        detail::runSql(db, QStringLiteral("ALTER TABLE \"c_%1\" DROP COLUMN \"x_createdDate\"").arg(collection));
        detail::runSql(db, QStringLiteral("DELETE FROM isar_index WHERE collection = '%1' AND name = 'createdDate'")
                       .arg(collection));
    }
    sqlite3_close(db);
}

// Every byte of the database's files in `appDir` (the file and its log), to
// see that nothing changed.
inline QByteArray databaseFilesBytes(const QString& appDir)
{
    QByteArray out;
    for (const QString& name : {QStringLiteral("default.sqlite"), QStringLiteral("default.sqlite-wal")}) {
        QFile file(QDir(appDir).filePath(name));
        out += name.toUtf8() + ':';
        if (file.open(QIODevice::ReadOnly))
            out += file.readAll();
    }
    return out;
}

} // namespace test
