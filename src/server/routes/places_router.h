#pragma once
// GET "/api/v1/places".

#include "core/network/api.h"
#include "server/app_response.h"

#include <qcoro/qcorotask.h>

class PlacesRouter {
public:
    // Every stored map of box "places" as stored (children nested).
    QCoro::Task<AppResponse> getPlaces();
    static ApiRequest docs();
};
