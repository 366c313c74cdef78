#pragma once
// The paged customer list.

#include "server/app_response.h"

#include <qcoro/qcorotask.h>

class CustomersRouter {
public:
    // Customers of box "customer" in box order, read and written again by
    // the customer record.
    static QCoro::Task<AppResponse> getCustomersPaginated(qint64 limit, qint64 page);
};
