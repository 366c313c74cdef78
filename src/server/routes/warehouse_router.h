#pragma once
// The warehouse routes: ingredients, purchases, product markings, stock
// movements, suppliers and inventory counts. Every one asks for the PIN.
// Each handler decodes the request, calls one store operation and answers
// JSON; a body that cannot be read fails the request (500) before anything
// is stored.

#include "core/model/product_models/product_marking_model.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "core/utils/json.h"

class HttpRouter;

void registerWarehouseRoutes(HttpRouter& router);

// The answer form of a stock movement and of a marking.
Json transactionToMap(const WarehouseTransaction& t);
Json markingToMap(const ProductMarking& m);
// The request form of a stock movement; throws JsonReadError on a bad body.
WarehouseTransaction transactionFromMap(const Json& j);
