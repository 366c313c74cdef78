#pragma once
// GET "/api/v1/state": the shop's name and address, for the administrator PIN
// (checked by the route through PinAccess::checkAdministrator before).

#include "core/network/api.h"
#include "server/app_response.h"
#include "server/http_types.h"

#include <qcoro/qcorotask.h>

class StatsRouter {
public:
    explicit StatsRouter(RequestPtr request) : _request(std::move(request)) {}
    QCoro::Task<AppResponse> getState();
    static ApiRequest docs();

private:
    RequestPtr _request;
};
