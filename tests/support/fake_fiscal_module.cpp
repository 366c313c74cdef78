/*
 * Answers HTTP requests as one of three fiscal modules, chosen at construction. A request goes
 * from the server's responder through answerOf to the handler of that type. A receipt request
 * passes the hold check and the refusal check, then takes the next number, joins `receipts` and
 * goes to receiptAnswer, which drops, holds or delays the answer. Held requests wait stalled on
 * the server: releaseHeld sends them through answerOf again to be registered, while releaseAnswers
 * writes the answers already kept in _held.
 */
#include "fake_fiscal_module.h"

namespace {

// Target and body together find a held answer again. Two requests with the same bytes share a key,
// and releaseAnswers then hands out their answers in the order they were held.
QByteArray keyOf(const FakePeerServer::Request& r)
{
    return r.target + '\n' + r.body;
}

Json rahmatListEntry(const FakeFiscalModule::Receipt& r, const QString& time)
{
    // The details travel as JSON text inside JSON: dump() makes a string, so a reader has to parse
    // "Receipt" a second time. The whole sum is listed as cash because the Rahmat handler records
    // no split between cash and card.
    const Json inner{{"Time", time.toStdString()}, {"ReceivedCash", r.sum}, {"ReceivedCard", 0},
                     {"Items", Json::array()}};
    return Json{{"OrderId", r.orderId},
                {"ModuleOperationType", r.operation},
                {"FiscalSign", r.sign},
                {"ReceiptSeq", r.seq},
                {"QRCodeURL", "https://ofd/" + r.sign.toStdString()},
                {"Receipt", inner.dump()}};
}

} // namespace

FakeFiscalModule::FakeFiscalModule(Type type) : _type(type)
{
    // The responder keeps `this`, so the module has to stay at the address where it was built
    // while the server can call it.
    server.setResponder([this](const FakePeerServer::Request& r) -> std::optional<FakePeerServer::Answer> {
        return answerOf(r);
    });
}

QString FakeFiscalModule::rahmatTime() const
{
    const QString& t = receiptTime;
    // Cuts by fixed positions: "20250131140509" becomes "2025-01-31 14:05:09".
    return t.mid(0, 4) + '-' + t.mid(4, 2) + '-' + t.mid(6, 2) + ' ' + t.mid(8, 2) + ':' + t.mid(10, 2) + ':' + t.mid(12, 2);
}

void FakeFiscalModule::releaseAnswers()
{
    // Cleared before the release, so that a stalled request with no kept answer, which falls
    // through to answerOf, does not have its new answer held again.
    holdAnswers = false;
    // An answer held is written as it was given, never registered again.
    server.releaseStalled([this](const FakePeerServer::Request& r) {
        for (qsizetype i = 0; i < _held.size(); ++i) {
            // takeAt removes the entry, so a second request with the same key gets the next answer
            // rather than this one again.
            if (_held[i].first == keyOf(r))
                return _held.takeAt(i).second;
        }
        return answerOf(r);
    });
}

FakePeerServer::Answer FakeFiscalModule::answerOf(const FakePeerServer::Request& r)
{
    switch (_type) {
    case Type::rahmat:
        return rahmat(r);
    case Type::qpos:
        return qpos(r);
    case Type::fds:
        return fds(r);
    }
    return FakePeerServer::Answer::drop();
}

// A refusal follows holdAnswers and the delay as a receipt does, but dropAnswers does not touch
// it. Neither `seq` nor `receipts` changes.
FakePeerServer::Answer FakeFiscalModule::refusal(const FakePeerServer::Request& r, const Json& body, int status)
{
    FakePeerServer::Answer a = FakePeerServer::Answer::json(body, status);
    if (holdAnswers) {
        // Kept before the delay is set, so neither delay setting applies to a held answer once it
        // is released.
        _held.append({keyOf(r), a});
        return FakePeerServer::Answer::stall();
    }
    a.delayMs = answerDelay ? answerDelay() : answerDelayMs;
    return a;
}

void FakeFiscalModule::releaseHeld()
{
    // Has to be cleared first: answerOf runs into the same check and would stall the requests
    // again. The other switches apply as they stand at the release.
    holdUnregistered = false;
    server.releaseStalled([this](const FakePeerServer::Request& r) { return answerOf(r); });
}

// An order registered twice under one operation gives 2, which is how a test sees a doubled
// receipt.
int FakeFiscalModule::receiptsOf(const QString& orderId, int operation) const
{
    int n = 0;
    for (const Receipt& r : receipts)
        n += r.orderId == orderId && r.operation == operation ? 1 : 0;
    return n;
}

// Gives the first match, or null when there is none. The pointer leads into `receipts`, so it may
// dangle once another receipt is appended.
const FakeFiscalModule::Receipt* FakeFiscalModule::receipt(const QString& orderId, int operation) const
{
    for (const Receipt& r : receipts) {
        if (r.orderId == orderId && r.operation == operation)
            return &r;
    }
    return nullptr;
}

FakePeerServer::Answer FakeFiscalModule::receiptAnswer(const FakePeerServer::Request& r, const Json& body, int index)
{
    // Dropping wins over holding: with both set the connection closes, nothing goes into _held,
    // and the receipt stays with `answered` false.
    if (dropAnswers)
        return FakePeerServer::Answer::drop();
    FakePeerServer::Answer a = FakePeerServer::Answer::json(body);
    // Holds an index and not a pointer, since `receipts` may grow and move before the answer is
    // written. The range check covers a list that has been shortened meanwhile.
    a.written = [this, index] {
        if (index < receipts.size())
            receipts[index].answered = true;
    };
    if (holdAnswers) {
        _held.append({keyOf(r), a});
        return FakePeerServer::Answer::stall();
    }
    a.delayMs = answerDelay ? answerDelay() : answerDelayMs;
    return a;
}

FakePeerServer::Answer FakeFiscalModule::rahmat(const FakePeerServer::Request& r)
{
    using Answer = FakePeerServer::Answer;
    if (r.method == "GET" && r.path == QLatin1String("/api/v1/contragents"))
        return Answer::json(Json{{"module_gnk_terminalid", "T1"}, {"module_terminalid", "SN1"}});
    if (r.method == "GET" && r.path == QLatin1String("/api/v1/receipts")) {
        if (refuseList)
            return Answer::json(Json{{"error", "not available"}}, 500);
        // A missing or unreadable number reads as 0, so a request without a limit gets an empty
        // page. Start 2 with limit 2 lists the receipts at indexes 2 and 3, oldest first.
        const int start = r.query.queryItemValue(QStringLiteral("start")).toInt();
        const int limit = r.query.queryItemValue(QStringLiteral("limit")).toInt();
        Json items = Json::array();
        for (int i = start; i < receipts.size() && i < start + limit; ++i)
            items.push_back(rahmatListEntry(receipts[i], rahmatTime()));
        return Answer::json(Json{{"items", items}});
    }
    if (r.method != "POST" || r.path != QLatin1String("/api/v1/operations"))
        return Answer::json(Json{{"error", "not found"}}, 404);
    const Json body = r.json();
    const int code = body.value("module_operation_type", 0);
    // Reports the last number used without moving it, and is answered even while receipts are held
    // or refused.
    if (code == 7)
        return Answer::json(Json{{"receipt_gnk_receiptseq", seq}, {"module_gnk_terminalid", "T1"}});
    if (code != 3 && code != 4 && code != 8 && code != 10)
        return Answer::json(Json{{"success", false}, {"code", 1}, {"message", "unknown operation"}});
    // Comes before the refusal check, so with both set the request waits, and refuseReceipts
    // counts as it stands at the release.
    if (holdUnregistered)
        return Answer::stall();
    if (refuseReceipts)
        return refusal(r, Json{{"success", false}, {"code", 9}, {"message", "refused"}});
    Receipt receipt;
    receipt.orderId = QString::fromStdString(body.value("queue_number", std::string()));
    receipt.operation = code;
    // From the initial 100, the first receipt gets number 101 and sign "S101".
    receipt.seq = ++seq;
    receipt.sign = QStringLiteral("S%1").arg(receipt.seq);
    receipt.sum = body.value("receipt_sum", qint64(0));
    receipts.append(receipt);
    // The receipt number is sent as text here, but as a JSON number in the answer to operation 7.
    return receiptAnswer(r, Json{{"receipt_id", "R" + std::to_string(receipt.seq)},
                              {"receipt_gnk_terminalid", "T1"},
                              {"receipt_gnk_receiptseq", std::to_string(receipt.seq)},
                              {"receipt_gnk_fiscalsign", receipt.sign.toStdString()},
                              {"receipt_gnk_datetime", rahmatTime().toStdString()},
                              {"receipt_gnk_qrcodeurl", "https://ofd/" + receipt.sign.toStdString()}},
                         int(receipts.size() - 1));
}

FakePeerServer::Answer FakeFiscalModule::qpos(const FakePeerServer::Request& r)
{
    using Answer = FakePeerServer::Answer;
    const Json body = r.json();
    const std::string method = body.value("method", std::string());
    // The body's "method" alone picks the call; the HTTP method and path are not looked at.
    if (method == "Api.ZReportInfo")
        return Answer::json(Json{{"result", {{"OpenTime", "2025-01-31 08:00:00"}, {"CloseTime", ""}}}});
    if (method == "Api.GetInfo")
        return Answer::json(Json{{"result", {{"TerminalID", "UZ1"}, {"CurrentReceiptSeq", std::to_string(seq)}}}});
    if (method != "SaleReceipt" && method != "RefundReceipt")
        return Answer::json(Json{{"code", 7}, {"message", "UNKNOWN_METHOD"}});
    if (holdUnregistered)
        return Answer::stall();
    if (refuseReceipts)
        return refusal(r, Json{{"code", 9}, {"message", "REFUSED"}});
    const Json params = body.value("params", Json::object());
    Receipt receipt;
    receipt.orderId = QString::fromStdString(params.value("ReceiptNumber", std::string()));
    receipt.operation = method == "SaleReceipt" ? 3 : 4;
    // "A1-refund" is filed under "A1", so a sale and its refund share an order id and differ by
    // operation. chop cuts seven characters whatever they are, so a refund's number has to end in
    // "-refund".
    if (receipt.operation == 4)
        receipt.orderId.chop(QStringLiteral("-refund").size());
    receipt.seq = ++seq;
    receipt.sign = QStringLiteral("Q%1").arg(receipt.seq);
    receipt.cash = params.value("ReceivedCash", qint64(0));
    receipt.card = params.value("ReceivedCard", qint64(0));
    receipt.sum = receipt.cash + receipt.card;
    // Adds each price as it stands, with no quantity read: prices 3000 and 2000 give 5000.
    for (const Json& item : params.value("Items", Json::array()))
        receipt.items += item.value("Price", qint64(0));
    receipts.append(receipt);
    return receiptAnswer(r, Json{{"result",
                               {{"ReceiptSeq", receipt.seq},
                                {"FiscalSign", receipt.sign.toStdString()},
                                {"TerminalID", "UZ1"},
                                {"DateTime", receiptTime.toStdString()}}}},
                         int(receipts.size() - 1));
}

FakePeerServer::Answer FakeFiscalModule::fds(const FakePeerServer::Request& r)
{
    using Answer = FakePeerServer::Answer;
    if (r.method != "POST")
        return Answer::empty(404);
    if (r.path == QLatin1String("/FiscalDrive/List"))
        return Answer::json(Json::array({Json{{"FactoryID", "FM1"}}}));
    if (r.path == QLatin1String("/FiscalDrive/Info/FM1"))
        return Answer::json(Json{{"TerminalID", "UZ7"}, {"Locked", false}});
    if (r.path == QLatin1String("/FiscalDrive/ZReport/Info/FM1"))
        return Answer::json(Json{{"OpenTime", "2025-01-31 08:00:00"}, {"CloseTime", ""}});
    if (r.path == QLatin1String("/FiscalDrive/FiscalMemory/Info/FM1"))
        return Answer::json(Json{{"TerminalID", "UZ7"}, {"ReceiptSeq", seq}, {"ReceiptsCount", seq}});
    if (r.path == QLatin1String("/FiscalDrive/Receipt/GetTXID/FM1")) {
        const QString id = QStringLiteral("TX-%1").arg(_transactions.size() + 1);
        // Only the body is kept at this step; `seq` moves when the second request brings the id
        // back.
        _transactions.insert(id, r.json());
        return Answer::text(id.toUtf8());
    }
    if (r.path != QLatin1String("/FiscalDrive/Receipt/RegisterTXID/FM1"))
        return Answer::empty(404);
    const QString id = r.query.queryItemValue(QStringLiteral("TXID"));
    // Checked before the hold and the refusal, so an id that is not open gets its 400 under those
    // switches too.
    if (!_transactions.contains(id))
        return Answer::text("unknown transaction", 400);
    if (holdUnregistered)
        return Answer::stall();
    if (refuseReceipts)
        return refusal(r, Json{{"error", "refused"}}, 500);
    // Taken out after the checks above, so a held or refused transaction stays open and can still
    // be registered.
    const Json body = _transactions.take(id);
    Receipt receipt;
    // Operation 1 becomes 4 and anything else, a missing field included, becomes 3, which lets
    // receiptsOf use the same codes for the three modules. A refund of the sale signed "D101" is
    // found by receiptsOf("D101", 4).
    receipt.operation = body.value("Operation", 0) == 1 ? 4 : 3;
    if (receipt.operation == 4)
        receipt.orderId = QString::fromStdString(body.value("RefundInfo", Json::object()).value("FiscalSign", std::string()));
    receipt.seq = ++seq;
    receipt.sign = QStringLiteral("D%1").arg(receipt.seq);
    receipt.cash = body.value("ReceivedCash", qint64(0));
    receipt.card = body.value("ReceivedCard", qint64(0));
    receipt.sum = receipt.cash + receipt.card;
    for (const Json& item : body.value("Items", Json::array()))
        receipt.items += item.value("Price", qint64(0));
    receipts.append(receipt);
    return receiptAnswer(r, Json{{"TerminalID", "UZ7"},
                              {"ReceiptSeq", receipt.seq},
                              {"DateTime", receiptTime.toStdString()},
                              {"FiscalSign", receipt.sign.toStdString()},
                              {"QRCodeURL", "https://ofd/" + receipt.sign.toStdString()}},
                         int(receipts.size() - 1));
}
