#pragma once
// Base of the key-value stores: the store's box name, the class-level cache
// of open boxes and new record ids.

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class Box;

class AppDatabase {
public:
    explicit AppDatabase(QString boxName) : _boxName(std::move(boxName)) {}
    virtual ~AppDatabase() = default;

    const QString& boxName() const { return _boxName; }

    // The open box of that name: from the cache while it is open, otherwise
    // opened through the process-wide box store and cached under the name.
    static QCoro::Task<std::shared_ptr<Box>> openBox(QString name);
    // openBox of this store's own box.
    QCoro::Task<std::shared_ptr<Box>> box() const { return openBox(_boxName); }

    // A new time-based (version 1) UUID, 36 lower-case characters.
    QString generateID() const;

protected:
    QString _boxName;

private:
    static inline QHash<QString, std::shared_ptr<Box>> _boxCache;
};
