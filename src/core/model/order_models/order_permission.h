#pragma once
// What waiters and cashiers may do with saved orders.

#include "core/utils/json.h"

struct OrderPermission {
    // An employee who is neither administrator nor cashier may lower or
    // delete saved lines.
    bool canWaiterDecrease = false;
    // A cashier may do the same. (The key is spelt "canCahierDecrease".)
    bool canCahierDecrease = false;
    // Waiters may close orders.
    bool canClose = false;

    // Never fails: any failure gives all three switches false.
    static OrderPermission fromJson(const Json& j);
    static OrderPermission none() { return {}; }
};
