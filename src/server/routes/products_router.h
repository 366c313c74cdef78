#pragma once
// GET "/api/v1/products" and the paged product list.

#include "core/network/api.h"
#include "server/app_response.h"

#include <qcoro/qcorotask.h>

class ProductsRouter {
public:
    // Every product of box "products", read and written again by the
    // product record.
    QCoro::Task<AppResponse> getProducts();
    QCoro::Task<AppResponse> getProductsPaginated(qint64 limit, qint64 page);
    static ApiRequest docs();
};
