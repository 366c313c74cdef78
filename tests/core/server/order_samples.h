#pragma once
// The order store tests' sample records (tables, products, lines, new
// orders) and their recording printer, for the server's order tests.

#include "../database/orders/order_store_fixture.h"

struct OrderSamples : OrderStoreTest {
    using OrderStoreTest::line;
    using OrderStoreTest::newOrder;
    using OrderStoreTest::product;
    using OrderStoreTest::table;
};
