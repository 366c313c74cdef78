#pragma once
// GET "/api/v1/me": the employee whose PIN the request carries.

#include "core/network/api.h"
#include "server/app_response.h"
#include "server/http_types.h"

#include <qcoro/qcorotask.h>

class PinAccess;

class EmployeeRouter {
public:
    EmployeeRouter(RequestPtr request, PinAccess& access) : _request(std::move(request)), _access(&access) {}
    // 200 with the employee (its "pincode" empty); 403 unauthorized when the
    // PIN is no employee's.
    QCoro::Task<AppResponse> getMe();
    static ApiRequest docs();

private:
    RequestPtr _request;
    PinAccess* _access;
};
