/*
 * Writes one receipt line as JSON; empty texts are written too, not left out.
 */
#include "core/cloud/models/ofd_item.h"

Json OfdItem::toJson() const
{
    Json j = Json::object();
    j["qty"] = qty;
    j["price"] = price;
    j["mxik"] = mxik;
    j["total"] = total;
    j["packageCode"] = packageCode;
    j["name"] = name;
    return j;
}
