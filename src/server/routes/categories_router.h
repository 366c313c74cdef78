#pragma once
// GET "/api/v1/categories", and the category list the paged route cuts.

#include "core/network/api.h"
#include "server/app_response.h"

#include <qcoro/qcorotask.h>

class CategoriesRouter {
public:
    // Every stored map of box "categories" as stored, in box order.
    static QCoro::Task<AppResponse> getCategories();
    static ApiRequest docs();
};
