#pragma once
// A terminal's write happens once on the main till. Every write a terminal
// sends carries a request id (header ApiBase::kRequestIdHeader); the first
// request with an id runs, and any later request with the same method, path
// and id gets the first one's answer without running again. A repeat that
// arrives while the first still runs waits for it.
//
// Answers of 500 and above are not kept: the write failed on this side
// (nothing stored), so the same id may try again. The last kCapacity
// answers are kept, in memory, for the life of the process.

#include "server/http_router.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <deque>
#include <memory>

class RepeatedWrites : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype kCapacity = 4096;

    explicit RepeatedWrites(QObject* parent = nullptr);

    // The middleware: runs `next` once per request id.
    QCoro::Task<HttpAnswer> handle(RequestPtr request, HttpPipeline::Next next);

    qsizetype size() const { return _answers.size(); }

Q_SIGNALS:
    void finished(const QString& key);

private:
    struct Entry {
        bool running = true;
        HttpAnswer answer;
    };
    void forget(const QString& key);

    QHash<QString, std::shared_ptr<Entry>> _answers;
    std::deque<QString> _order;
};
