#pragma once
// The product store: box "products", each product's map under its own `id`
// (a product keeps the id its caller gave it). On a terminal `get` reads the
// main till's list; every write acts on this device's own box.

#include "core/database/app_database.h"
#include "core/database/order_database_repository.h"
#include "core/model/product_models/product_model.h"

#include <QList>
#include <QString>

#include <optional>

struct ChangeRequest;

class ProductDatabase : public AppDatabase, public OrderDatabaseRepository {
public:
    static inline const QString kBoxName = QStringLiteral("products");

    explicit ProductDatabase(QString boxName = kBoxName, ApiBase api = ApiBase(),
                             OfflineQueueService* offlineQueue = nullptr);

    // "/api/v2/products"
    QString endpoint() const { return QStringLiteral("/api/v2/") + _boxName; }

    // Terminal: the main till's list (empty without an answer); otherwise
    // getAll.
    QCoro::Task<QList<Product>> get();
    // Every stored product in key order.
    QCoro::Task<QList<Product>> getAll();
    // What get gives, with the revision of this device's box it was read
    // at (none when it came from the main till).
    struct Listing {
        QList<Product> products;
        std::optional<quint64> revision;
        // The same products ascending by `index` (equal indexes in key
        // order), when this device's box was read; empty otherwise.
        QList<Product> byIndex;
    };
    QCoro::Task<Listing> getListing();
    // The revision of this device's open product box "products" now (see
    // KeyValueBox::revision); none when that box is not open.
    static std::optional<quint64> localRevision();
    QCoro::Task<std::optional<Product>> getProductById(QString id);
    // How many stored products the reads of this process have decoded (a
    // read decodes only the products written since the read before it).
    static qint64 productsDecoded();
    // Of those, how many were decoded on the event loop's thread: a read of
    // the whole box decodes on a worker, only a few changed products since
    // the read before are decoded on the loop.
    static qint64 productsDecodedOnLoop();

    // Stores the product under its id and records PRODUCT_CREATED with its
    // first image.
    QCoro::Task<> set(Product product);
    // Stores the product under `id` and records PRODUCT_UPDATED with the
    // image the caller names (the product editor names the first image it
    // copied; stock and price updates none).
    QCoro::Task<> update(Product product, QString id, std::optional<QString> imagePath = std::nullopt);
    // A product written from a copy its caller holds (a route's body, the
    // product editor, a dialog), as set and update write it, except its
    // stock: a product stored already keeps the stock the store holds
    // (stock changes only by stock movements, ProductStock; a sale made
    // while the copy was out stays sold), a new one brings its first stock.
    // Under the product's stock lock, so that no movement falls between the
    // read of the stock and the write. A price, or a new product's first
    // stock, that no screen gives is refused (RecordRequestCheck).
    QCoro::Task<> setCopy(Product product);
    QCoro::Task<> updateCopy(Product product, QString id, std::optional<QString> imagePath = std::nullopt);
    // Writes several products under their ids with one box write, then
    // records PRODUCT_UPDATED for each with one batch of change records, or
    // appends those entries to `batch` when one is given (its caller
    // records them).
    QCoro::Task<> updateAll(QList<Product> products, QList<ChangeRequest>* batch = nullptr);
    // When stored: records PRODUCT_DELETED, then removes it.
    QCoro::Task<> delete_(QString id);
    // A new order of the list, in one write: each product the till keeps
    // takes the copy's `index` and nothing else (its name, price, stock and
    // dates stay as stored); a copy of a product it does not keep is left
    // out. Records nothing.
    QCoro::Task<> updateIndexes(QList<Product> products);
    // Empties the box; records nothing.
    QCoro::Task<> clear();

private:
    // A copy of the product stored under `id` takes the stock stored for it
    // (none stored: the copy's own, a new product's first stock). True when
    // none is stored.
    QCoro::Task<bool> keepStoredStock(Product& copy, const QString& id);
};
