#pragma once
// A fiscal module that registers receipts, on a FakePeerServer: the Rahmat
// module (operations, registration data, receipt list) or the Qpos module
// (Z-report, state, sale and refund). Every receipt request that reaches it
// is registered, whether or not its answer reaches the till: a client that
// gave up, or a till killed while the module answered, leaves a receipt
// here that the till never saw.
//
// Its state is plain data, so a test (or a test that kills child tills) can
// ask afterwards how many receipts each order got.

#include "fake_peer_server.h"

#include <QList>
#include <QString>

#include <functional>

class FakeFiscalModule {
public:
    enum class Type { rahmat, qpos };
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
    // Receipt requests are registered and never answered.
    bool holdAnswers = false;
    // Receipt requests are registered and their connection is closed
    // without an answer (a connection lost while the module answered).
    bool dropAnswers = false;
    // Receipt requests are held before the module takes them (its counter
    // has not moved) until releaseHeld().
    bool holdUnregistered = false;
    // Takes the held receipt requests now and answers them.
    void releaseHeld();
    int heldCount() const { return server.stalledCount(); }
    // The receipt list is refused (a module that cannot list them).
    bool refuseList = false;

private:
    FakePeerServer::Answer receiptAnswer(const Json& body, int index);
    FakePeerServer::Answer rahmat(const FakePeerServer::Request& r);
    FakePeerServer::Answer qpos(const FakePeerServer::Request& r);

    Type _type;
};
