#pragma once
// A terminal's write happens once on the main till. Every write a terminal
// sends carries a request id (header ApiBase::kRequestIdHeader); the first
// request with an id runs, and a later one with the same method, path and
// id gets the first one's answer and writes nothing.
//
// It runs after the route's PIN check: a request without a right PIN never
// learns an answer, and a refused one (403, 429, 413) takes no place among
// the ids. A repeat under another employee's PIN than the first is refused
// (the first answer was that employee's). The id and its answer are stored
// in the object database (RequestAnswers), for the order writes in the
// same transaction as the write itself (markFor), for other writes right
// after it; they survive a restart and are kept RequestAnswers::kKeepUs.
// Answers of 500 and above are not kept: the write failed on this side,
// so the same id may try again; nor is a question to the terminal's
// cashier (428), which the same id answers. A repeat that arrives while
// the first still runs waits for it.
//
// A write that names a bill (a close: the place and its lines, billOf) is
// the same request only for the same bill: the id used again for another
// bill is refused as a reused id (409 "request_id_reused"), never answered
// with what the first one did.

#include "core/database/order_database.h"
#include "core/database/request_answers.h"
#include "server/http_router.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class PinAccess;

class RepeatedWrites : public QObject {
    Q_OBJECT
public:
    explicit RepeatedWrites(PinAccess& access, QObject* parent = nullptr);

    // The router's guard: runs `next` once per request id.
    QCoro::Task<HttpAnswer> handle(RequestPtr request, RouteHandler next);

    // For a handler whose store write serves `request`: stores the request's
    // id and `answer` inside that write's transaction (a move's result
    // becomes the answer's body). Empty when the request carries no id.
    OrderDatabase::WriteMark markFor(const HttpRequest& request, HttpAnswer answer);

    // Whether an answer of this status is kept for its id.
    static bool keeps(int status);
    // The request's own id as the guard honours it; empty when it carries
    // none (or one too long to keep).
    static QByteArray requestIdOf(const HttpRequest& request);

    // What names the bill a request is for (empty: none, the request is
    // told apart by its id alone).
    using BillOf = std::function<QByteArray(const HttpRequest&)>;
    void setBillOf(BillOf billOf) { _billOf = std::move(billOf); }
    // A write a device kept because its answer never came, settled at the
    // device's asking: the first answer of `method` `path` under `id` when
    // that write ran (waiting while it runs), or, when it never ran,
    // `refusal` stored under that id now, so that the write never runs
    // later. `ran` tells which.
    struct Settled {
        bool ran = false;
        RequestAnswer answer;
    };
    QCoro::Task<Settled> settle(RequestPtr request, QString method, QString path, QString id, HttpAnswer refusal);

Q_SIGNALS:
    void finished(const QString& key);

private:
    struct Running {
        QString key;
        QString device;
        QString actor;
        QByteArray bill;
        bool storedWithWrite = false;
    };
    QCoro::Task<QString> actorOf(RequestPtr request);
    void pruneNow();

    PinAccess* _access;
    BillOf _billOf;
    QHash<QString, std::shared_ptr<Running>> _running;
    QHash<const HttpRequest*, std::shared_ptr<Running>> _byRequest;
    qint64 _lastPruneUs = 0;
};
