/*
 * Queries the classifier over HTTP and turns its JSON answers into lists of products, barcode hits
 * and packages. A query awaits its reply, gives an empty list if that failed, and otherwise reads
 * the "data" array element by element. The universal search combines the text and barcode queries,
 * then follows newly found codes with further text searches. The service address and the shared
 * client live in function-level statics, so a change through the setters affects later queries
 * throughout the process.
 */
#include "core/tax/tax_controller.h"

#include "core/tax/fiscal_values.h"

#include <QDebug>
#include <QSet>
#include <QUrl>

namespace {

QString& address()
{
    static QString value = TaxController::kDefaultServiceAddress;
    return value;
}

std::unique_ptr<PeerHttp>& clientSlot()
{
    static std::unique_ptr<PeerHttp> client;
    return client;
}

// Form encoding of a query component: a blank becomes "+".
QString formEncoded(const QString& text)
{
    // Blanks are left out of the percent-encoding so that the next step can turn them into "+". A
    // "+" in the text has become "%2B" by then, so the two stay apart: "a b+c" gives "a+b%2Bc".
    QByteArray bytes = QUrl::toPercentEncoding(text, " ");
    bytes.replace(' ', '+');
    return QString::fromLatin1(bytes);
}

bool isDigitsOnly(const QString& text)
{
    // Compares with ASCII "0" to "9", because QChar::isDigit would also accept the digits of other
    // scripts. Empty text gives false.
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return !text.isEmpty();
}

// The result points into `body`, so the caller must keep that optional alive and unchanged while
// it reads the array. An absent body, a body that is not an object and a "data" that is not an
// array give null.
const Json* dataArray(const std::optional<Json>& body)
{
    if (!body || !body->is_object())
        return nullptr;
    const auto it = body->find("data");
    return it != body->end() && it->is_array() ? &*it : nullptr;
}

} // namespace

PeerHttp::Timeouts TaxController::defaultTimeouts()
{
    return PeerHttp::Timeouts{std::chrono::milliseconds(8000), std::chrono::milliseconds(8000),
                              std::chrono::milliseconds(15000)};
}

void TaxController::setServiceAddress(QString value)
{
    // The request paths begin with "/", so a slash left at the end would be doubled. "host//" is
    // stored as "host".
    while (value.endsWith(QLatin1Char('/')))
        value.chop(1);
    address() = std::move(value);
}

QString TaxController::serviceAddress()
{
    return address();
}

void TaxController::setTimeouts(PeerHttp::Timeouts timeouts)
{
    // The former client is destroyed here, so a reference taken from client() before this call is
    // no longer valid.
    clientSlot() = std::make_unique<PeerHttp>(timeouts);
}

PeerHttp::Timeouts TaxController::timeouts()
{
    return client().timeouts();
}

PeerHttp& TaxController::client()
{
    // The client is made at first use, unless setTimeouts has filled the slot already. Since
    // timeouts() goes through here, merely asking for the time-outs creates it too.
    if (!clientSlot())
        clientSlot() = std::make_unique<PeerHttp>(defaultTimeouts());
    return *clientSlot();
}

QCoro::Task<QList<TaxProduct>> TaxController::onUniversalSearch(QString lang, QString query,
                                                                std::shared_ptr<CancelToken> cancel)
{
    const QString q = query.trimmed();
    if (q.isEmpty())
        co_return {};
    // A 13-digit query goes on to both searches; one of 7 digits, or one holding a letter, gets
    // the text search alone.
    if (!isDigitsOnly(q) || q.size() < 8 || q.size() > 14)
        co_return co_await onSearchProduct(cancel, lang, 20, q);

    // Both start now and run together.
    auto barcodeTask = onSearchByBarcode(QStringList{q}, cancel);
    auto textTask = onSearchProduct(cancel, lang, 20, q);
    const QList<TaxBarcodeHit> hits = co_await std::move(barcodeTask);
    const QList<TaxProduct> text = co_await std::move(textTask);
    if (hits.isEmpty())
        co_return text;

    // Codes the text search has already found are not searched again, nor is a code repeated among
    // the barcode hits. With text codes 11 and 12 and barcode codes 12, 13 and 13, `codes` ends up
    // holding just 13.
    QSet<QString> known;
    for (const auto& p : text)
        known.insert(p.mxikCode);
    QStringList codes;
    for (const auto& hit : hits) {
        if (!hit.mxikCode.isEmpty() && !known.contains(hit.mxikCode) && !codes.contains(hit.mxikCode))
            codes << hit.mxikCode;
    }
    if (codes.isEmpty())
        co_return text;

    std::vector<QCoro::Task<QList<TaxProduct>>> searches;
    // QCoro tasks start as soon as they are created, so these searches overlap. Awaiting them in
    // list order keeps the result in the order of `codes`, whichever reply arrives first.
    searches.reserve(size_t(codes.size()));
    for (const auto& code : codes)
        searches.push_back(onSearchProduct(cancel, lang, 5, code));
    QList<TaxProduct> out;
    for (auto& search : searches)
        out += co_await std::move(search);
    out += text;
    co_return out;
}

QCoro::Task<QList<TaxProduct>> TaxController::onSearchProduct(std::shared_ptr<CancelToken> cancel, QString lang,
                                                              int size, QString query)
{
    const QString url = address() + QStringLiteral("/api/cls-api/elasticsearch/search?lang=") + formEncoded(lang)
        + QStringLiteral("&search=") + formEncoded(query) + QStringLiteral("&page=0&size=") + QString::number(size);
    const PeerHttpReply reply = co_await client().get(QUrl(url, QUrl::TolerantMode), cancel);
    // Tested before ok(), so that a search cancelled by its caller leaves no console line.
    if (reply.isCancelled())
        co_return {};
    if (!reply.ok()) {
        if (reply.failure == PeerHttpReply::Failure::badResponse) {
            qInfo().noquote() << QStringLiteral("tasnif search non-2xx: status=%1 body=%2").arg(reply.status).arg(reply.bodyText());
        } else {
            qInfo().noquote() << QStringLiteral("tasnif search %1: %2 status=%3 body=%4")
                                     .arg(PeerHttpReply::failureName(reply.failure), reply.errorMessage)
                                     .arg(reply.status)
                                     .arg(reply.bodyText());
        }
        co_return {};
    }
    const std::optional<Json> body = reply.jsonBody();
    const Json* data = dataArray(body);
    if (!data || data->empty()) {
        // The key is checked before it is indexed because `body` is const: indexing a missing key
        // cannot insert a null there.
        const QString reason = body && body->is_object() && body->contains("reason")
            ? json::dumpString((*body)["reason"]) : QStringLiteral("null");
        qInfo().noquote() << QStringLiteral("tasnif search empty: status=%1 reason=%2").arg(reply.status).arg(reason);
        co_return {};
    }
    QList<TaxProduct> out;
    int failures = 0;
    for (const auto& element : *data) {
        if (!element.is_object())
            continue;
        try {
            out.append(TaxProduct::fromJson(element));
        } catch (const std::exception& e) {
            // An unreadable element is skipped and the rest are still read. The first two errors
            // are written out and the others are just counted, so 20 bad elements give three
            // console lines, the summary included.
            if (++failures <= 2)
                qInfo().noquote() << "tasnif search parse error: " + QString::fromUtf8(e.what());
        }
    }
    if (failures > 0)
        qInfo().noquote() << QStringLiteral("tasnif search: parsed=%1 errors=%2").arg(out.size()).arg(failures);
    co_return out;
}

QCoro::Task<QList<TaxBarcodeHit>> TaxController::onSearchByBarcode(QStringList barcodes,
                                                                   std::shared_ptr<CancelToken> cancel)
{
    if (barcodes.isEmpty())
        co_return {};
    Json body = Json::array();
    for (const auto& b : barcodes)
        body.push_back(b);
    // This request sends JSON, so it uses a client of its own that carries the content type, with
    // the same time-outs as the shared one.
    const PeerHttp http(client().timeouts(), {{"Content-Type", "application/json"}});
    const PeerHttpReply reply = co_await http.post(
        QUrl(address() + QStringLiteral("/api/cl-api/integration-mxik/barcode")), json::dump(body), cancel);
    if (reply.isCancelled())
        co_return {};
    if (!reply.ok()) {
        qInfo().noquote() << "error on barcode lookup: " + reply.bodyText();
        co_return {};
    }
    const std::optional<Json> answer = reply.jsonBody();
    const Json* data = dataArray(answer);
    if (!data)
        co_return {};
    QList<TaxBarcodeHit> hits;
    for (const auto& element : *data) {
        if (!element.is_object())
            continue;
        TaxBarcodeHit hit{fiscal::textAt(element, "barcode"), fiscal::textAt(element, "mxikCode")};
        // A hit without a classification code would give the universal search nothing to look for.
        if (!hit.mxikCode.isEmpty())
            hits.append(hit);
    }
    co_return hits;
}

QCoro::Task<QList<TaxPackage>> TaxController::onProductPackages(QString mxikCode)
{
    // Asks for page 0 with a page size of 50; no further page is requested.
    const QString url = address()
        + QStringLiteral("/api/cl-api/integration-mxik/get/package?pageNo=0&pagesize=50&mxikCode=")
        + QString::fromLatin1(QUrl::toPercentEncoding(mxikCode))
        + QStringLiteral("&check_user=0");
    const PeerHttpReply reply = co_await client().get(QUrl(url, QUrl::TolerantMode));
    if (!reply.ok()) {
        qInfo().noquote() << "error on fetch tax_package: " + reply.bodyText();
        co_return {};
    }
    const std::optional<Json> body = reply.jsonBody();
    const Json* data = dataArray(body);
    QList<TaxPackage> out;
    if (!data)
        co_return out;
    for (const auto& element : *data) {
        try {
            out.append(TaxPackage::fromJson(element));
        } catch (const std::exception&) {
            // An incomplete entry is left out.
        }
    }
    co_return out;
}
