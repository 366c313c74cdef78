/*
 * Looks up the goods behind a barcode and reduces the outcome to a hit, no hit, or no answer from
 * the classifier. The public lookups share one coroutine that awaits a GET and passes the reply
 * through a chain of checks, which throws at the first one that fails. The exception type carries
 * the distinction: GtinUnanswered for a transport failure or a status outside 2xx, another
 * exception for an answer without a usable hit. The lookups turn these into return values. The
 * base address and the time-outs come from TaxController.
 */
#include "core/tax/tasnif_lookup.h"

#include "core/network/peer_http.h"
#include "core/tax/fiscal_values.h"
#include "core/tax/tax_controller.h"

#include <QDebug>
#include <QUrlQuery>

#include <stdexcept>

TasnifResult TasnifResult::fromJson(const Json& hit)
{
    TasnifResult r;
    r.mxikCode = fiscal::textAt(hit, "mxikCode");
    r.mxikName = fiscal::textAt(hit, "mxikName");
    r.brandName = fiscal::textAt(hit, "brandName");
    // Read for their types only; neither is kept.
    (void)fiscal::textAt(hit, "internationalCode");
    (void)fiscal::wholeAt(hit, "label");
    return r;
}

namespace {

// No answer, or an answer other than 2xx: the classifier was not reached.
class GtinUnanswered : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The first hit of an accepted answer; throws with the reason otherwise.
Json gtinHitOf(const PeerHttpReply& reply)
{
    if (!reply.ok())
        throw GtinUnanswered(PeerHttpReply::failureName(reply.failure).toStdString());
    if (reply.status < 200 || reply.status > 299)
        throw GtinUnanswered("status " + std::to_string(reply.status));
    // A 2xx status other than 200, such as 204, throws the plain error: the lookup has no hit but
    // still counts as answered.
    if (reply.status != 200)
        throw std::runtime_error("status " + std::to_string(reply.status));
    const std::optional<Json> body = reply.jsonBody();
    if (!body || !body->is_object())
        throw std::runtime_error("the answer is not a JSON object");
    const auto success = body->find("success");
    // The type is tested before the value is taken, so a "success" of 1 or of the text "true" is
    // refused rather than converted.
    if (success == body->end() || !success->is_boolean() || !success->get<bool>())
        throw std::runtime_error("success is not true");
    const auto data = body->find("data");
    if (data == body->end() || !data->is_object())
        throw std::runtime_error("no data");
    const auto content = data->find("content");
    if (content == data->end() || !content->is_array() || content->empty())
        throw std::runtime_error("no content");
    const Json& hit = content->front();
    if (!hit.is_object())
        throw std::runtime_error("the hit is not an object");
    // Returned as a copy, because `hit` refers into `body`, which ends with this function.
    return hit;
}

QCoro::Task<Json> fetchGtinHit(QString barcode)
{
    const PeerHttp http(TaxController::timeouts());
    const PeerHttpReply reply = co_await http.get(TasnifLookup::gtinSearchUrl(barcode));
    co_return gtinHitOf(reply);
}

} // namespace

QUrl TasnifLookup::gtinSearchUrl(const QString& barcode)
{
    QUrl url(TaxController::serviceAddress() + QStringLiteral("/api/cls-api/mxik/search/by-params"));
    QUrlQuery query;
    // QUrlQuery leaves a "+" as it stands, and servers commonly read that as a blank. Encoded
    // beforehand, it travels as "%2B".
    query.addQueryItem(QStringLiteral("gtin"), QString::fromLatin1(QUrl::toPercentEncoding(barcode)));
    query.addQueryItem(QStringLiteral("size"), QStringLiteral("15"));
    query.addQueryItem(QStringLiteral("page"), QStringLiteral("0"));
    query.addQueryItem(QStringLiteral("lang"), QStringLiteral("uz"));
    url.setQuery(query);
    return url;
}

QCoro::Task<std::optional<Json>> TasnifLookup::searchTasnifByGtin(QString barcode)
{
    try {
        co_return co_await fetchGtinHit(std::move(barcode));
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<std::optional<TasnifResult>> TasnifLookup::searchByGtin(QString barcode)
{
    const GtinLookup lookup = co_await lookUpByGtin(std::move(barcode));
    co_return lookup.hit;
}

QCoro::Task<GtinLookup> TasnifLookup::lookUpByGtin(QString barcode)
{
    GtinLookup lookup;
    try {
        const Json hit = co_await fetchGtinHit(std::move(barcode));
        // When fromJson throws, `hit` stays empty while `answered` stays true, since the
        // classifier did reply.
        lookup.hit = TasnifResult::fromJson(hit);
    } catch (const GtinUnanswered& e) {
        // This handler must stand before the one for std::exception, which also matches
        // GtinUnanswered and would leave `answered` true.
        qInfo().noquote() << QStringLiteral("Tasnif GTIN search error: ") + QString::fromUtf8(e.what());
        lookup.answered = false;
    } catch (const std::exception& e) {
        qInfo().noquote() << QStringLiteral("Tasnif GTIN search error: ") + QString::fromUtf8(e.what());
    }
    co_return lookup;
}
