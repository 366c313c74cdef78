/*
 * Joins an outbox entry with its record's current JSON to make one cloud event, and writes events
 * and their batch envelope as JSON. Record data passes through the PIN blanking before it enters
 * an event, so code that fills the data field by another path has to blank it itself.
 */
#include "core/cloud/models/cloud_event.h"

#include "core/cloud/local_changes.h"

#include <vector>

namespace {

// A PIN hash is as good as the PIN to anyone who holds it (four digits, one
// salt per till): no "pincode" at any depth leaves the till.
void blankPinsForCloud(Json& data)
{
    // An explicit stack replaces recursion, so deep nesting costs no call depth. The pointers stay
    // valid because values are only overwritten in place, with no key or element added or removed.
    std::vector<Json*> stack{&data};
    while (!stack.empty()) {
        Json* v = stack.back();
        stack.pop_back();
        if (v->is_object()) {
            for (auto it = v->begin(); it != v->end(); ++it) {
                // The key stays and its value becomes empty text, whatever type it had; a null
                // stays null. {"pincode":"1234","a":[{"pincode":null}]} becomes
                // {"pincode":"","a":[{"pincode":null}]}.
                if (it.key() == "pincode" && !it.value().is_null())
                    it.value() = "";
                else if (it.value().is_structured())
                    stack.push_back(&it.value());
            }
        } else if (v->is_array()) {
            for (Json& e : *v) {
                if (e.is_structured())
                    stack.push_back(&e);
            }
        }
    }
}

} // namespace

CloudEvent CloudEvent::fromChange(const Change& change, Json data)
{
    // The data was taken by value, so the caller's record keeps its PIN.
    blankPinsForCloud(data);
    CloudEvent e;
    e.entityType = entityName(change.entityType);
    e.eventType = change.eventType.name();
    e.entityId = change.entityId;
    e.entityVersion = change.entityVersion;
    e.payloadVersion = ChangeVersionsDB::kPayloadVersion;
    e.data = data.is_null() ? Json::object() : std::move(data);
    e.deviceTimestamp = change.deviceTimestamp.toLocal().toIso8601();
    e.eventSeq = change.eventSeq;
    e.id = change.id;
    return e;
}

Json CloudEvent::toJson() const
{
    Json j = Json::object();
    j["entityType"] = entityType;
    j["eventType"] = eventType;
    j["entityId"] = entityId;
    j["entityVersion"] = entityVersion;
    j["payloadVersion"] = payloadVersion;
    j["data"] = data;
    j["deviceTimestamp"] = deviceTimestamp;
    j["eventSeq"] = eventSeq;
    j["id"] = id;
    return j;
}

Json CloudEventIngestion::toJson() const
{
    Json j = Json::object();
    j["batchId"] = batchId;
    j["ack"] = ack;
    j["lastAckedSeq"] = lastAckedSeq;
    j["events"] = events;
    return j;
}
