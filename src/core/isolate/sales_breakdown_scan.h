#pragma once
// Workers that break a period's sales down by product, by category and by
// place, reading the stored orders of the period straight from the order
// file (see order_file_reader.h). A year of a busy till is read in one worker
// run; the event loop never holds the orders.
//
// Every message carries the file layout (SalesScanLayout::addTo) and the
// period as "from" (included) and "to" (excluded), ISO-8601 texts of local
// times compared with the stored `createdDate`. Every order counts, whatever
// its status.

#include <QString>
#include <QVariantMap>

class Isar;

// Where the stored bytes of an order keep the fields these workers read.
// Taken on the thread that owns the database.
struct SalesScanLayout {
    QString path;
    QVariantMap slots;
    static SalesScanLayout of(Isar& isar);
    void addTo(QVariantMap& message) const;
};

// Answer: "products": product id -> {"amount": the sum of every line of the
// product, "count": the number of orders holding it (once per order)};
// "ordersCount" and "ordersTotal" (sum of `price`) of the whole period.
// Lines without a product snapshot or without a product id are passed over.
QVariantMap scanProductSalesIsolate(const QVariantMap& message);

// Message also: "othersName", the name of the group of products sold without
// a category. Answer: "categories", a list in the order first met walking
// the orders newest first, each {"id" (the category id, "others" for none),
// "name" (as stored with its newest sale), "products": a list in the order
// first met, each {"id", "name", "price", "measure" (empty when none),
// "amount" (the sum of every line)}}. A product's name, price and measure are
// those of its newest sale.
QVariantMap scanCategorySalesIsolate(const QVariantMap& message);

// Answer: "places", a list of {"id", "name", "father" (the direct father's
// name; absent when the place has none), "count", "sum" (of `price`)}, one per
// place id, highest sum first (equal sums in the order first met, oldest
// first). Names are those stored with the place's first order of the period.
QVariantMap scanPlaceSalesIsolate(const QVariantMap& message);
