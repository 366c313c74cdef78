#pragma once
// The documented first-version requests, in the order the documentation
// page shows them.

#include "core/network/api.h"

#include <QList>

QList<ApiRequest> serverRequestsList();
