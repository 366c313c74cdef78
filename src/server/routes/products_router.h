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
    // The same list as JSON text, in parts (joined, they are the text),
    // made on a worker: the loop's share does not grow with the catalogue.
    // One text is made at a time and shared by every reader waiting for it;
    // a text made after a change shares with the one before it every part
    // whose records did not change, so readers of different versions hold
    // the unchanged parts once.
    static QCoro::Task<QList<QByteArray>> productsText();
    // How many whole-list texts were made so far, and how many parts were
    // written for them (parts taken over from the text before not counted).
    static qint64 listTextBuilds();
    static qint64 listPartsWritten();
    QCoro::Task<AppResponse> getProductsPaginated(qint64 limit, qint64 page);
    static ApiRequest docs();
};
