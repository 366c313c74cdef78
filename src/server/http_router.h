#pragma once
// The local server's own router and middleware chain.
//
// A route is a method and a path pattern whose segments are literal or a
// parameter in angle brackets ("/api/v2/order/<placeId>"), which matches one
// segment. Routes match in the order they were added; a HEAD request takes
// the GET route of its path. A route is open or asks for the employee PIN;
// before the handler of a PIN route the router runs the access check it was
// given, and a refusal is the check's answer.
//
// The chain runs the middleware outermost first; each gets the request and
// the rest of the chain. Handlers, middleware and the access check are
// coroutines that take the request by shared pointer, so nothing they read
// goes away while they await.

#include "server/http_types.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <vector>

enum class RouteAccess { Open, Pin };

using RouteHandler = std::function<QCoro::Task<HttpAnswer>(RequestPtr)>;
// An answer refuses the request; none lets it through.
using AccessCheck = std::function<QCoro::Task<std::optional<HttpAnswer>>(RequestPtr)>;

class HttpRouter {
public:
    void add(const QByteArray& method, const QString& pattern, RouteAccess access, RouteHandler handler);
    void setAccessCheck(AccessCheck check) { _check = std::move(check); }
    // Runs around every handler, after the access check (a terminal's
    // repeated writes are answered there).
    using Guard = std::function<QCoro::Task<HttpAnswer>(RequestPtr, RouteHandler)>;
    void setGuard(Guard guard) { _guard = std::move(guard); }
    // Runs after the access check of a PIN route, with the route's method
    // and pattern as registered: an answer refuses the request.
    using RightCheck =
        std::function<QCoro::Task<std::optional<HttpAnswer>>(RequestPtr, QByteArray method, QString pattern)>;
    void setRightCheck(RightCheck check) { _rightCheck = std::move(check); }

    // Runs the matching route; 404 "Route not found" when none matches.
    QCoro::Task<HttpAnswer> route(RequestPtr request) const;

    struct Route {
        QByteArray method;
        QStringList pattern;
        QString patternText;
        RouteAccess access;
        RouteHandler handler;
    };
    // The first route that serves the method and path, with its parameters.
    std::optional<std::pair<const Route*, QHash<QString, QString>>> match(const QByteArray& method,
                                                                          const QStringList& segments) const;
    qsizetype size() const { return qsizetype(_routes.size()); }
    const std::vector<Route>& routes() const { return _routes; }

private:
    std::vector<Route> _routes;
    AccessCheck _check;
    Guard _guard;
    RightCheck _rightCheck;
};

class HttpPipeline {
public:
    using Next = std::function<QCoro::Task<HttpAnswer>(RequestPtr)>;
    using Middleware = std::function<QCoro::Task<HttpAnswer>(RequestPtr, Next)>;

    // Adds a layer inside the ones added before.
    void use(Middleware middleware) { _layers.push_back(std::move(middleware)); }
    // The innermost handler (the router).
    void setHandler(Next handler) { _handler = std::move(handler); }

    QCoro::Task<HttpAnswer> handle(RequestPtr request) const { return run(0, std::move(request)); }

private:
    QCoro::Task<HttpAnswer> run(size_t layer, RequestPtr request) const;

    std::vector<Middleware> _layers;
    Next _handler;
};
