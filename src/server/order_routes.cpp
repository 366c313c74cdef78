// The order routes of the local server: the terminal order routes under
// "/api/v2/" and the first-version order routes.

#include "server/start.h"

void LocalServer::registerOrderRoutes()
{
}

void LocalServer::registerFirstVersionOrderRoutes()
{
}
