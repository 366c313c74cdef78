#pragma once
// The first answers of a terminal's writes, kept with what they wrote:
// collection "RequestAnswerIsar" of the object database.
//
// A terminal sends every write with a request id of its own. The main till
// stores the id and the answer it gave in the same write transaction as the
// write itself (the order store takes the record to store from its caller,
// OrderDatabase::markWrite), so after a kill either both are there or
// neither: a retry of a write that happened finds its answer, a retry of one
// that did not runs it. Records survive a restart. Each device keeps the
// records of its last kKeepUs of writes (counted back from its newest
// record, so a terminal that was switched off for a week still finds the
// ids of its last day); what one device sends never pushes out another's.

#include "core/database/object_db/isar_object.h"
#include "core/database/object_db/late.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <optional>

class Isar;
template <class T>
class IsarSchema;

struct RequestAnswerIsar {
    qint64 isarId = isarAutoIncrement;
    // Method, path and request id of the request.
    Late<QString> key;
    // The device that sent it (its address).
    Late<QString> device;
    // Who sent it: "employee:<id>", or "admin" for the settings' PIN.
    std::optional<QString> actor;
    qint64 status = 200;
    // [[name, value], ...] of the answer's own headers.
    std::optional<QString> headersJson;
    std::optional<QString> body;
    // Microseconds since the epoch (UTC) when it was stored.
    qint64 storedAtUs = 0;

    static const IsarSchema<RequestAnswerIsar>& schema();
};

// One answer of a request, as it is stored and given again.
struct RequestAnswer {
    QString key;
    QString device;
    QString actor;
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
};

namespace RequestAnswers {

// How much of a device's writes is kept (two days).
inline constexpr qint64 kKeepUs = 48LL * 3600 * 1000 * 1000;

// The answer stored under `key`, or none.
std::optional<RequestAnswer> find(Isar& isar, const QString& key);
// Stores it inside the write transaction that runs (replacing an earlier
// record of the same key).
void putInWriteTxn(Isar& isar, const RequestAnswer& answer);
// Stores it in a write transaction of its own.
void put(Isar& isar, const RequestAnswer& answer);
// Removes, per device, the records stored more than kKeepUs before that
// device's newest one; gives how many.
qint64 prune(Isar& isar);

} // namespace RequestAnswers
