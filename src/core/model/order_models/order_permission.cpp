/*
 * The result is built inside the try block, so a read that throws midway drops it and grants
 * nothing, even if an earlier switch was already read as true.
 */
#include "core/model/order_models/order_permission.h"

OrderPermission OrderPermission::fromJson(const Json& j)
{
    try {
        OrderPermission p;
        p.canCahierDecrease = json::boolOr(j, "canCahierDecrease", false);
        p.canWaiterDecrease = json::boolOr(j, "canWaiterDecrease", false);
        p.canClose = json::boolOr(j, "canClose", false);
        return p;
    } catch (const std::exception&) {
        return none();
    }
}
