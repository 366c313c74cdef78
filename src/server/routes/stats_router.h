#pragma once
// GET "/api/v1/state": the shop's name and address, for the administrator PIN.

#include "core/network/api.h"
#include "server/app_response.h"
#include "server/http_types.h"

#include <qcoro/qcorotask.h>

class PinAccess;

class StatsRouter {
public:
    StatsRouter(RequestPtr request, PinAccess& access) : _request(std::move(request)), _access(&access) {}
    QCoro::Task<AppResponse> getState();
    static ApiRequest docs();

private:
    // Header "pin" of at least four characters that is the administrator PIN.
    QCoro::Task<bool> _authState();

    RequestPtr _request;
    PinAccess* _access;
};
