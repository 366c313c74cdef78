/*
 * Maps request answers to and from rows of the object database, found by their key. Storing looks
 * the key up before it writes, and reading turns the text columns back into bytes. Pruning loads
 * three columns side by side, finds each device's newest time and deletes the rows too far behind
 * it. putInWriteTxn needs a write transaction already running; put opens one around it.
 */
#include "core/database/request_answers.h"

#include "core/database/object_db/isar.h"
#include "core/database/object_db/isar_schema.h"
#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QHash>

#include <algorithm>

const IsarSchema<RequestAnswerIsar>& RequestAnswerIsar::schema()
{
    using T = RequestAnswerIsar;
    static const auto s = isarCollectionSchema<T>(
        QStringLiteral("RequestAnswerIsar"), QStringLiteral("isarId"), &T::isarId,
        {
            isarProperty("actor", &T::actor),
            isarProperty("body", &T::body),
            isarProperty("device", &T::device),
            isarProperty("headersJson", &T::headersJson),
            isarProperty("key", &T::key),
            isarProperty("status", &T::status),
            isarProperty("storedAtUs", &T::storedAtUs),
        },
        {
            {.property = QStringLiteral("key"), .type = IsarIndexType::Hash},
        });
    return s;
}

namespace {

IsarCollection<RequestAnswerIsar> requestAnswers(Isar& isar)
{
    return isar.collection<RequestAnswerIsar>();
}

std::optional<RequestAnswerIsar> recordOf(Isar& isar, const QString& key)
{
    return requestAnswers(isar).filter().stringEqualTo(QStringLiteral("key"), key).findFirst();
}

} // namespace

namespace RequestAnswers {

std::optional<RequestAnswer> find(Isar& isar, const QString& key)
{
    const std::optional<RequestAnswerIsar> r = recordOf(isar, key);
    if (!r)
        return std::nullopt;
    RequestAnswer a;
    a.key = *r->key;
    a.device = *r->device;
    a.actor = r->actor.value_or(QString());
    a.status = int(r->status);
    a.body = r->body.value_or(QString()).toUtf8();
    if (r->headersJson) {
        const Json list = json::parse(r->headersJson->toUtf8());
        for (const Json& h : list.is_array() ? list : Json::array()) {
            // An entry that is not exactly two texts is skipped; the other headers are still read.
            if (h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string())
                a.headers.append({h[0].get<QString>().toUtf8(), h[1].get<QString>().toUtf8()});
        }
    }
    return a;
}

void putInWriteTxn(Isar& isar, const RequestAnswer& answer)
{
    RequestAnswerIsar r;
    // Taking over the earlier row's isarId makes the put below replace that row; with the default
    // auto-increment id, the same key would get a second row.
    if (std::optional<RequestAnswerIsar> earlier = recordOf(isar, answer.key))
        r.isarId = earlier->isarId;
    r.key = answer.key;
    r.device = answer.device;
    // An empty actor is left unset, and find gives unset back as an empty string.
    if (!answer.actor.isEmpty())
        r.actor = answer.actor;
    r.status = answer.status;
    if (!answer.headers.isEmpty()) {
        Json list = Json::array();
        for (const auto& h : answer.headers)
            list.push_back(Json::array({QString::fromUtf8(h.first), QString::fromUtf8(h.second)}));
        r.headersJson = json::dumpString(list);
    }
    r.body = QString::fromUtf8(answer.body);
    r.storedAtUs = DateTime::nowUtc().microsecondsSinceEpoch();
    requestAnswers(isar).put(r);
}

void put(Isar& isar, const RequestAnswer& answer)
{
    isar.writeTxn([&] { putInWriteTxn(isar, answer); });
}

qint64 prune(Isar& isar)
{
    const QList<QString> devices = requestAnswers(isar).filter().property(QStringLiteral("device")).findAll<QString>();
    const QList<qint64> times = requestAnswers(isar).filter().property(QStringLiteral("storedAtUs")).findAll<qint64>();
    const QList<qint64> keys = requestAnswers(isar).filter().property(QStringLiteral("isarId")).findAll<qint64>();
    // The lists are matched by position: with unequal lengths a time could be paired with another
    // row's id, so nothing is removed.
    if (devices.size() != times.size() || keys.size() != times.size())
        return 0;
    QHash<QString, qint64> newest;
    for (qsizetype i = 0; i < devices.size(); ++i)
        newest[devices[i]] = std::max(newest.value(devices[i], 0), times[i]);
    QList<qint64> old;
    // With kKeepUs at 172,800,000,000 and a device's newest record at 200,000,000,000, the limit
    // is 27,200,000,000: a record stored exactly then stays, one a microsecond earlier goes. The
    // newest record is never below its own limit, so each device keeps at least that one.
    for (qsizetype i = 0; i < devices.size(); ++i)
        if (times[i] < newest.value(devices[i]) - kKeepUs)
            old.append(keys[i]);
    if (old.isEmpty())
        return 0;
    return isar.writeTxn([&] { return requestAnswers(isar).removeAll(old); });
}

} // namespace RequestAnswers
