#pragma once
// Base of the key-value stores: the store's box name and new record ids.
// Boxes are opened and kept open by the process-wide BoxStore, the one
// place that caches them. Stores with a terminal mode add the remote mode
// (OrderDatabaseRepository) themselves.

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class KeyValueBox;

class AppDatabase {
public:
    explicit AppDatabase(QString boxName) : _boxName(std::move(boxName)) {}
    virtual ~AppDatabase() = default;

    const QString& boxName() const { return _boxName; }

    // The open box of that name, through the process-wide box store.
    static QCoro::Task<std::shared_ptr<KeyValueBox>> openBox(QString name);
    // openBox of this store's own box.
    QCoro::Task<std::shared_ptr<KeyValueBox>> box() const { return openBox(_boxName); }

    // A new time-based (version 1) UUID, 36 lower-case characters.
    QString generateID() const;

protected:
    QString _boxName;
};
