/*
 * Asks the store for the path, then sorts the answer in order: blank answers first, decoding next,
 * the array check last, so an empty text never reaches the decoder or counts as a malformed list.
 */
#include "core/database/remote_list.h"

QCoro::Task<QList<Json>> fetchRemoteList(OrderDatabaseRepository& store, QString path)
{
    const std::optional<Json> answer = co_await store.getRemote(path);
    QList<Json> out;
    if (!answer || answer->is_null() || (answer->is_string() && answer->get<QString>().trimmed().isEmpty()))
        co_return out; // no answer, or an empty body
    const Json list = OrderDatabaseRepository::decodeData(*answer);
    if (!list.is_array())
        throw JsonReadError(QStringLiteral("the main till's %1 answer is not a list").arg(path).toStdString());
    out.reserve(qsizetype(list.size()));
    for (const Json& e : list)
        out.append(e);
    co_return out;
}
