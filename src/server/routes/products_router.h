#pragma once
// GET "/api/v1/products" and the paged product list.

#include "core/network/api.h"
#include "server/app_response.h"

#include <QByteArray>

#include <qcoro/qcorotask.h>

class ProductsRouter {
public:
    // Every product of box "products", read and written again by the
    // product record.
    QCoro::Task<AppResponse> getProducts();
    // The same list as JSON text, made on a worker: the loop's share does
    // not grow with the catalogue. One text is made at a time and shared by
    // every reader waiting for it.
    static QCoro::Task<QByteArray> productsText();
    // How many whole-list texts were made so far.
    static qint64 listTextBuilds();
    QCoro::Task<AppResponse> getProductsPaginated(qint64 limit, qint64 page);
    static ApiRequest docs();
};
