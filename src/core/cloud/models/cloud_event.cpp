#include "core/cloud/models/cloud_event.h"

#include "core/cloud/local_changes.h"

CloudEvent CloudEvent::fromChange(const Change& change, Json data)
{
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
