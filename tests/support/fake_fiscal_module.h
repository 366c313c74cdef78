#pragma once
// A fiscal module that registers receipts, on a FakePeerServer: the Rahmat
// module (operations, registration data, receipt list), the Qpos module
// (Z-report, state, sale and refund) or the FDS drive "FM1" (its list, state,
// Z-report, memory counter and two-step receipts; its receipts name no
// order, so a refund is filed under the fiscal sign of the sale it refunds
// and a sale under ""). Every receipt request that reaches it
// is registered, whether or not its answer reaches the till: a client that
// gave up, or a till killed while the module answered, leaves a receipt
// here that the till never saw.
//
// Its state is plain data, so a test (or a test that kills child tills) can
// ask afterwards how many receipts each order got.

#include "fake_peer_server.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>

class FakeFiscalModule {
public:
    enum class Type { rahmat, qpos, fds };
    explicit FakeFiscalModule(Type type);

    struct Receipt {
        QString orderId;
        // Rahmat operation code (3 sale, 4 refund, 8 advance, 10 credit);
        // Qpos: 3 sale, 4 refund.
        int operation = 3;
        qint64 seq = 0;
        QString sign;
        qint64 sum = 0;
        // Qpos: the sale's "ReceivedCash" and "ReceivedCard", and the sum of
        // its items' "Price" (whole units).
        qint64 cash = 0;
        qint64 card = 0;
        qint64 items = 0;
        // The answer reached the client.
        bool answered = false;
    };

    QString baseUrl() const { return server.baseUrl(); }
    // Receipts of an order and operation.
    int receiptsOf(const QString& orderId, int operation = 3) const;
    const Receipt* receipt(const QString& orderId, int operation = 3) const;

    FakePeerServer server;
    QList<Receipt> receipts;
    // The number of the last receipt.
    qint64 seq = 100;
    // Receipt answers are written this late; a function, when set, picks the
    // delay of each.
    int answerDelayMs = 0;
    std::function<int()> answerDelay;
    // Receipt requests are registered (or refused) and not answered until
    // releaseAnswers().
    bool holdAnswers = false;
    // Writes the answers held so far, each as the module gave it.
    void releaseAnswers();
    // The time its receipts carry, "yyyyMMddhhmmss" (the Rahmat module
    // writes it "yyyy-MM-dd hh:mm:ss").
    QString receiptTime = QStringLiteral("20250131140509");
    // Receipt requests are registered and their connection is closed
    // without an answer (a connection lost while the module answered).
    bool dropAnswers = false;
    // Receipt requests are held before the module takes them (its counter
    // has not moved) until releaseHeld().
    bool holdUnregistered = false;
    // Takes the held receipt requests now and answers them.
    void releaseHeld();
    int heldCount() const { return server.stalledCount(); }
    // Receipt requests are answered (after the delay) with the module's
    // refusal, and nothing is registered.
    bool refuseReceipts = false;
    // The receipt list is refused (a module that cannot list them).
    bool refuseList = false;

private:
    FakePeerServer::Answer receiptAnswer(const FakePeerServer::Request& r, const Json& body, int index);
    QString rahmatTime() const;
    // Answers given and held, by their request.
    QList<QPair<QByteArray, FakePeerServer::Answer>> _held;
    FakePeerServer::Answer rahmat(const FakePeerServer::Request& r);
    FakePeerServer::Answer qpos(const FakePeerServer::Request& r);
    FakePeerServer::Answer fds(const FakePeerServer::Request& r);
    FakePeerServer::Answer answerOf(const FakePeerServer::Request& r);
    // A refusal, written as late as a receipt would be.
    FakePeerServer::Answer refusal(const FakePeerServer::Request& r, const Json& body, int status = 200);
    // FDS transactions opened and not yet registered, by their id.
    QHash<QString, Json> _transactions;

    Type _type;
};
