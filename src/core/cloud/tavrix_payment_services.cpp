/*
 * Turns payment operations into authorised HTTP exchanges and opens the event channel.
 * createInvoice, checkPaymentStatus and refund build a method, path and body for call, which
 * fetches a token, sends the request and turns the reply into a CloudResponse. pollPaymentStatus
 * wraps checkPaymentStatus in a repeating poll, while connectSSE returns a stream and lets
 * openChannel attach a channel to it once a token is there. The poll and the stream can outlive
 * the client, so their code tests a weak reference to _alive.
 */
#include "core/cloud/tavrix_payment_services.h"

#include "core/cloud/cloud_config.h"
#include "core/cloud/tavrix_cloud_services.h"
#include "core/utils/async.h"

#include <QDebug>
#include <QTimer>
#include <QUrl>

namespace {

const QString kBase = QStringLiteral("/payment/api/v1/pos/");

QString encoded(const QString& part)
{
    // A slash is encoded too, so an id such as "a/b" becomes "a%2Fb" and stays one path segment.
    return QString::fromUtf8(QUrl::toPercentEncoding(part));
}

} // namespace

TavrixPaymentServices::TavrixPaymentServices() : TavrixPaymentServices(Options{}) {}

TavrixPaymentServices::TavrixPaymentServices(Options options) : _options(std::move(options))
{
    if (_options.baseUrl.isEmpty())
        _options.baseUrl = CloudConfig::apiBaseUrl();
    // kBase begins with a slash, so the base must end without one or the joined address would hold
    // two. The loop takes off a whole run of them and stops on an empty text.
    while (_options.baseUrl.endsWith(QLatin1Char('/')))
        _options.baseUrl.chop(1);
}

TavrixPaymentServices::~TavrixPaymentServices()
{
    *_alive = false;
    disconnectSSE();
}

QString TavrixPaymentServices::invoiceStatusPath(const QString& invoiceUuid)
{
    return kBase + encoded(invoiceUuid);
}

QString TavrixPaymentServices::refundPath(const QString& invoiceUuid)
{
    return kBase + encoded(invoiceUuid) + QStringLiteral("/refund");
}

QUrl TavrixPaymentServices::url(const QString& path) const
{
    return QUrl(_options.baseUrl + path, QUrl::StrictMode);
}

Json TavrixPaymentServices::invoiceBody(qint64 amount, const QList<OfdItem>& items, const QString& orderId)
{
    Json body = Json::object();
    body["orderId"] = orderId;
    body["amount"] = amount;
    Json lines = Json::array();
    for (const OfdItem& item : items)
        lines.push_back(item.toJson());
    body["ofdItems"] = lines;
    body["lang"] = "uz";
    return body;
}

QCoro::Task<std::optional<QString>> TavrixPaymentServices::getValidToken()
{
    if (_options.token)
        co_return co_await _options.token();
    TavrixCloudServices::Options cloud;
    cloud.baseUrl = _options.baseUrl;
    cloud.timeouts = _options.timeouts;
    TavrixCloudServices client(cloud);
    const std::optional<CloudToken> token = co_await client.getTokenData();
    if (!token)
        co_return std::nullopt;
    co_return std::move(token->token);
}

QCoro::Task<CloudResponse> TavrixPaymentServices::call(QByteArray method, QString path,
                                                       std::optional<QByteArray> body, const char* errorLine)
{
    CloudResponse result;
    const std::optional<QString> token = co_await getValidToken();
    if (!token) {
        result.unauthorized = true;
        co_return result;
    }
    QList<PeerHttp::Header> headers = {{"Authorization", "Bearer " + token->toUtf8()}};
    // checkPaymentStatus passes no body and refund an empty one; neither gets a content type, as
    // there is no JSON to describe.
    if (body && !body->isEmpty())
        headers.append(PeerHttp::Header("Content-Type", "application/json"));
    const PeerHttp http(_options.timeouts, headers);
    const QUrl address = url(path);
    const PeerHttpReply reply = co_await http.send(method, address, body);
    if (!reply.ok()) {
        qInfo().noquote() << QString::fromLatin1(errorLine) + QStringLiteral(": ") + reply.errorText();
        // Only 401 marks the credentials as refused; a 403 or 500 comes back as a plain failure
        // with the answer's text, if there is any.
        result.unauthorized = reply.status == 401;
        if (reply.hasAnswer() && !reply.body.isEmpty())
            result.error = reply.bodyText();
        co_return result;
    }
    // Refunds and status reads come through here as well as new invoices, so their 2xx answers
    // must also be invoice objects.
    const Json answer = json::parse(reply.body);
    if (!answer.is_object())
        throw JsonReadError("the payment service's answer is not an invoice");
    result.invoice = PaymentInvoice::fromJson(answer);
    result.success = true;
    co_return result;
}

QCoro::Task<CloudResponse> TavrixPaymentServices::createInvoice(qint64 amount, QList<OfdItem> items, QString orderId)
{
    const QByteArray body = json::dump(invoiceBody(amount, items, orderId));
    qInfo().noquote() << QStringLiteral("ofd request body: ") + QString::fromUtf8(body);
    const QByteArray method("POST");
    const QString path = kBase + QStringLiteral("invoice");
    const char* line = "Payment: create invoice error";
    co_return co_await call(method, path, body, line);
}

QCoro::Task<CloudResponse> TavrixPaymentServices::checkPaymentStatus(QString invoiceUuid)
{
    const QByteArray method("GET");
    const QString path = invoiceStatusPath(invoiceUuid);
    const std::optional<QByteArray> none;
    const char* line = "Payment: check status error";
    CloudResponse result = co_await call(method, path, none, line);
    if (result.success && result.invoice) {
        // The card number stays out of the console.
        Json shown = result.invoice->toJson();
        // Only the logged copy is masked; the caller's result keeps the number.
        if (result.invoice->cardPan)
            shown["cardPan"] = "****";
        qInfo().noquote() << QStringLiteral("\ninvoice:\n") + json::dumpString(shown) + QStringLiteral("\n\n");
    }
    co_return result;
}

QCoro::Task<CloudResponse> TavrixPaymentServices::refund(QString invoiceUuid)
{
    const QByteArray method("POST");
    const QString path = refundPath(invoiceUuid);
    const std::optional<QByteArray> empty = QByteArray();
    const char* line = "Payment: refund error";
    co_return co_await call(method, path, empty, line);
}

std::unique_ptr<PaymentStatusPoll> TavrixPaymentServices::pollPaymentStatus(QString invoiceUuid)
{
    std::weak_ptr<bool> alive = _alive;
    auto check = [this, alive, invoiceUuid]() -> QCoro::Task<std::optional<PaymentInvoice>> {
        if (alive.expired())
            co_return std::nullopt;
        const CloudResponse r = co_await checkPaymentStatus(invoiceUuid);
        if (r.success && r.invoice)
            co_return r.invoice;
        co_return std::nullopt;
    };
    auto poll = std::make_unique<PaymentStatusPoll>(check, _options.poll);
    // Starting from the event loop gives the caller time to connect to the poll first. With the
    // poll as context, the start is dropped if the poll is deleted before then.
    QTimer::singleShot(0, poll.get(), &PaymentStatusPoll::start);
    return poll;
}

std::unique_ptr<PaymentEventStream> TavrixPaymentServices::connectSSE()
{
    auto stream = std::make_unique<PaymentEventStream>();
    Async::unawaited(openChannel(QPointer<PaymentEventStream>(stream.get())), QStringLiteral("payment sse"));
    return stream;
}

QCoro::Task<> TavrixPaymentServices::openChannel(QPointer<PaymentEventStream> stream)
{
    std::weak_ptr<bool> alive = _alive;
    const std::optional<QString> token = co_await getValidToken();
    // The client or the stream may have been destroyed during the wait for the token. expired()
    // turns true when the client's _alive member is gone, and the QPointer becomes null with its
    // stream.
    if (alive.expired() || !stream)
        co_return;
    if (!token) {
        stream->attach(nullptr);
        co_return;
    }
    // A channel made before is closed first: two would follow one till.
    disconnectSSE();
    SseChannel::Options o;
    o.url = url(kBase + QStringLiteral("events"));
    o.headers = {{"Authorization", "Bearer " + token->toUtf8()}};
    o.retry = _options.sseRetry;
    o.giveUp = _options.sseGiveUp;
    o.timeouts = _options.sseTimeouts;
    auto* channel = new SseChannel(o);
    // The channel has no parent, so this connection is what frees it; _sseChannel is a QPointer
    // and then turns null by itself.
    QObject::connect(channel, &SseChannel::closed, channel, &QObject::deleteLater);
    _sseChannel = channel;
    // Attached before opening, so that the stream misses nothing the channel reports while it
    // opens.
    stream->attach(channel);
    channel->open();
}

void TavrixPaymentServices::disconnectSSE()
{
    if (SseChannel* channel = _sseChannel) {
        // Cleared before close(), so that hasChannel() is already false for code that runs in
        // answer to the closing.
        _sseChannel = nullptr;
        channel->close();
    }
}
