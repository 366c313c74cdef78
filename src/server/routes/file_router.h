#pragma once
// GET "/api/v1/image/<path>": the image file named by request header "path",
// served only from inside the images folder.

#include "core/network/api.h"
#include "server/app_response.h"
#include "server/http_types.h"

#include <qcoro/qcorotask.h>

class FileRouter {
public:
    static QCoro::Task<AppResponse> getImage(RequestPtr request, QString imagesFolder);
    static ApiRequest docs();
};
