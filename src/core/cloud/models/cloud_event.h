#pragma once
// What the till sends to the cloud's ingest route: one batch of events, each
// an outbox entry joined with the record's current data.

#include "core/utils/json.h"

#include <QString>

struct Change;

struct CloudEvent {
    QString entityType;
    QString eventType;
    QString entityId;
    qint64 entityVersion = 0;
    QString payloadVersion = QStringLiteral("1.0.0");
    Json data = Json::object(); // {} for a record that no longer exists
    QString deviceTimestamp;    // local ISO-8601 text
    qint64 eventSeq = 0;
    QString id;

    static CloudEvent fromChange(const Change& change, Json data);
    // Keys in the order the cloud reads them.
    Json toJson() const;
};

struct CloudEventIngestion {
    QString batchId;
    bool ack = true;
    qint64 lastAckedSeq = 0;
    Json events = Json::array(); // CloudEvent JSON objects

    Json toJson() const;
};
