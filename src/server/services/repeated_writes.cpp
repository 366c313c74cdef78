#include "server/services/repeated_writes.h"

#include "core/network/api.h"

#include <QDebug>

#include <qcoro/qcorosignal.h>

RepeatedWrites::RepeatedWrites(QObject* parent)
    : QObject(parent)
{
}

void RepeatedWrites::forget(const QString& key)
{
    _answers.remove(key);
}

QCoro::Task<HttpAnswer> RepeatedWrites::handle(RequestPtr request, HttpPipeline::Next next)
{
    const QByteArray id = request->header(ApiBase::kRequestIdHeader).trimmed();
    const bool write = request->method == "POST" || request->method == "PUT" || request->method == "DELETE";
    if (!write || id.isEmpty() || id.size() > 200)
        co_return co_await next(std::move(request));

    const QString key = QString::fromLatin1(request->method) + QLatin1Char(' ') + request->path + QLatin1Char(' ')
                        + QString::fromUtf8(id);
    while (std::shared_ptr<Entry> seen = _answers.value(key)) {
        if (!seen->running) {
            qInfo().noquote() << QStringLiteral("Repeated request %1 %2: first answer given again")
                                     .arg(QString::fromLatin1(request->method), request->path);
            co_return seen->answer;
        }
        // The first one still runs: its answer is this one's too.
        while (seen->running) {
            const QString done = co_await qCoro(this, &RepeatedWrites::finished);
            Q_UNUSED(done);
        }
        if (_answers.value(key) != seen)
            continue; // the first one failed and was forgotten: run again
        co_return seen->answer;
    }

    auto entry = std::make_shared<Entry>();
    _answers.insert(key, entry);
    std::optional<HttpAnswer> answer;
    try {
        answer = co_await next(std::move(request));
    } catch (...) {
        entry->running = false;
        forget(key);
        Q_EMIT finished(key);
        throw;
    }
    entry->running = false;
    entry->answer = *answer;
    if (answer->status >= 500) {
        forget(key);
    } else {
        _order.push_back(key);
        while (qsizetype(_order.size()) > kCapacity) {
            _answers.remove(_order.front());
            _order.pop_front();
        }
    }
    Q_EMIT finished(key);
    co_return std::move(*answer);
}
