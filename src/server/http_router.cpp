/*
 * Picks the handler for a request and runs the layers around it. A request passes through the
 * middleware by recursion, and the innermost handler can then match it to a route, run that
 * route's checks and call its handler, inside the guard if one is set.
 */
#include "server/http_router.h"

void HttpRouter::add(const QByteArray& method, const QString& pattern, RouteAccess access, RouteHandler handler)
{
    // Empty parts are dropped, so "/a/<id>/" and "/a/<id>" both store the two segments "a" and
    // "<id>".
    _routes.push_back(
        {method, pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts), pattern, access, std::move(handler)});
}

std::optional<std::pair<const HttpRouter::Route*, QHash<QString, QString>>>
HttpRouter::match(const QByteArray& method, const QStringList& segments) const
{
    for (const Route& r : _routes) {
        if (r.method != method || r.pattern.size() != segments.size())
            continue;
        QHash<QString, QString> params;
        bool ok = true;
        for (qsizetype i = 0; i < segments.size() && ok; ++i) {
            const QString& p = r.pattern[i];
            // With pattern "/a/<id>", the segments "a", "7" give params {"id": "7"}; literals
            // compare case-sensitively.
            if (p.startsWith(QLatin1Char('<')) && p.endsWith(QLatin1Char('>')))
                params.insert(p.mid(1, p.size() - 2), segments[i]);
            else
                ok = p == segments[i];
        }
        if (ok)
            return std::make_pair(&r, std::move(params));
    }
    return std::nullopt;
}

QCoro::Task<HttpAnswer> HttpRouter::route(RequestPtr request) const
{
    auto found = match(request->method, request->segments);
    // HEAD is answered as GET; the listener leaves the body out.
    if (!found && request->method == "HEAD")
        found = match("GET", request->segments);
    if (!found)
        co_return HttpAnswer::text("Route not found", 404);
    // Points into _routes and is used after the awaits below, so no route may be added while a
    // request is under way.
    const Route* r = found->first;
    if (!found->second.isEmpty()) {
        // The parameters go into a copy, leaving the request that outer layers share unchanged.
        auto withParams = std::make_shared<HttpRequest>(*request);
        withParams->params = std::move(found->second);
        request = std::move(withParams);
    }
    if (r->access == RouteAccess::Pin && _check) {
        std::optional<HttpAnswer> refusal = co_await _check(request);
        if (refusal)
            co_return std::move(*refusal);
    }
    if (r->access == RouteAccess::Pin && _rightCheck) {
        std::optional<HttpAnswer> refusal = co_await _rightCheck(request, r->method, r->patternText);
        if (refusal)
            co_return std::move(*refusal);
    }
    if (_guard)
        co_return co_await _guard(std::move(request), r->handler);
    co_return co_await r->handler(std::move(request));
}

QCoro::Task<HttpAnswer> HttpPipeline::run(size_t layer, RequestPtr request) const
{
    if (layer >= _layers.size())
        co_return co_await _handler(std::move(request));
    // Captures this, so the pipeline must outlive its requests; a layer that never calls next ends
    // the chain with its own answer.
    const auto next = [this, layer](RequestPtr inner) { return run(layer + 1, std::move(inner)); };
    co_return co_await _layers[layer](std::move(request), next);
}
