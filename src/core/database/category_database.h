#pragma once
// The category store: box "categories", each category's map under its `id`.
// Categories are kept flat and linked by `parentId`; `get` builds the tree.
// On a terminal `get` reads the main till's list (flat, no tree); every
// write acts on this device's own box.

#include "core/database/app_database.h"
#include "core/database/order_database_repository.h"
#include "core/model/category_model/category_model.h"

#include <QList>
#include <QString>

#include <optional>

class CategoryDatabase : public AppDatabase, public OrderDatabaseRepository {
public:
    static inline const QString kBoxName = QStringLiteral("categories");

    explicit CategoryDatabase(QString boxName = kBoxName, ApiBase api = ApiBase(),
                              OfflineQueueService* offlineQueue = nullptr);

    // "/api/v2/categories"
    QString endpoint() const { return QStringLiteral("/api/v2/") + _boxName; }

    // Main till: the roots of the tree, each with its sub-categories to any
    // depth; a category whose parent is not stored is left out. The tree's
    // categories hold only id, name, parentId and index (999 when not
    // stored). Terminal: the main till's flat list.
    QCoro::Task<QList<Category>> get();
    // Every stored category, flat, in key order.
    QCoro::Task<QList<Category>> getAll();
    // None when not stored or unreadable.
    QCoro::Task<std::optional<Category>> getOne(QString id);

    // Gives the category a new id and `updatedDate` now, stores it and
    // records CATEGORY_CREATED. Gives the category as stored.
    QCoro::Task<Category> set(Category category);
    // Stamps `updatedDate`, stores it under `id`, records CATEGORY_UPDATED.
    QCoro::Task<Category> update(Category category, QString id);
    // When stored: records CATEGORY_DELETED, then removes it.
    QCoro::Task<> delete_(QString id);
    // Empties the box; records nothing.
    QCoro::Task<> clear();

    // The tree of `get` over stored category maps, each read whole, in
    // their order.
    static QList<Category> buildTree(const QList<Json>& stored);
};
