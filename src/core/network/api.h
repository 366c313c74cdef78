#pragma once
// The terminal's HTTP client for the main till, and the record of one
// documented request of the local server.
//
// `ApiBase` sends one request to a base address joined with a path, with
// the header "pin" of the employee logged in on this device (left out while
// nobody is logged in). A status from 200 to 299 gives the answer; another
// status gives the failed answer and no answer at all (refused or lost
// connection, time-out) gives none; both are logged and never thrown. Only
// an error inside the client itself (an address it cannot send to) is
// thrown, as `ApiError`.
//
// A write may carry a request id of its own (header "Idempotency-Key"): the
// main till answers a repeated id with its first answer and writes nothing
// again, so a resend by the transport or a retry after a lost answer is
// harmless. A retry of the same write passes the same id.

#include "core/utils/json.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <optional>
#include <stdexcept>

class QNetworkReply;
class QUrl;

// An error inside the client, raised before anything was sent.
class ApiError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One answer of the main till.
struct ApiResponse {
    int statusCode = 0;
    // The JSON-decoded body when the answer was JSON, else the body text as
    // a JSON string; null for an empty JSON body.
    Json data;
    QString statusMessage;

    bool isSuccess() const { return statusCode >= 200 && statusCode <= 299; }
};

// What one request came to: the answer, or none; without an answer,
// whether nothing of the request left the device (the main till refused the
// connection or its address was not found), so nothing can have been stored.
struct ApiOutcome {
    std::optional<ApiResponse> response;
    bool nothingSent = false;
};

class ApiBase {
public:
    struct Timeouts {
        std::chrono::milliseconds connect{5000}; // until the request is on the wire
        std::chrono::milliseconds receive{5000}; // between two pieces of the answer
    };

    ApiBase();
    explicit ApiBase(Timeouts timeouts);

    const Timeouts& timeouts() const { return _timeouts; }

    // GET baseUrl + path.
    QCoro::Task<std::optional<ApiResponse>> get(QString baseUrl, QString path) const;
    // POST baseUrl + path; the request body is the JSON encoding of `body`
    // (a JSON text given as a string thus travels as a JSON string literal).
    QCoro::Task<std::optional<ApiResponse>> post(QString baseUrl, Json body, QString path,
                                                 QString requestId = {}) const;
    // PUT baseUrl + path with `body` sent unchanged.
    QCoro::Task<std::optional<ApiResponse>> put(QString baseUrl, std::optional<QString> body, QString path,
                                                QString requestId = {}) const;
    // DELETE baseUrl + path with `body` sent unchanged (nothing when none).
    QCoro::Task<std::optional<ApiResponse>> delete_(QString baseUrl, std::optional<QString> body, QString path,
                                                    QString requestId = {}) const;

    // Any of the above, telling also whether a request without an answer
    // left the device at all.
    QCoro::Task<ApiOutcome> request(QByteArray method, QString baseUrl, QString path,
                                    std::optional<QByteArray> body, QString requestId = {}) const;

    // The header that carries a write's request id.
    static constexpr const char* kRequestIdHeader = "Idempotency-Key";
    // A fresh request id (a random UUID).
    static QString newRequestId();

private:
    QCoro::Task<std::optional<ApiResponse>> send(QByteArray method, QString baseUrl, QString path,
                                                 std::optional<QByteArray> body, QString requestId) const;

    Timeouts _timeouts;
};

// Text safe for a log line: the path or address without its query string
// and fragment (which may carry tokens or personal data).
QString pathForLog(const QString& pathOrUrl);
// The reply's error text without the query string of its address.
QString replyErrorForLog(const QNetworkReply& reply);
// The JSON text of `data` for a log line, every "pincode" and "pin" value
// blanked.
QString dataForLog(const Json& data);

// One documented request of the local server (the request documentation
// page lists them).
struct ApiRequest {
    QString name;
    QString path;
    Json params = Json::object();        // name -> value
    Json headers = Json::object();       // name -> text
    Json errorResponse = Json::object(); // name -> value
    QString method;
    QString body;
    QString contentType;
    Json response; // text or JSON value

    Json toJson() const;
};

// Whether the main till answered the terminal's last request: set by the
// terminal's HTTP client after each request (any HTTP answer counts as an
// answer; a refused connection or a time-out does not). Screens show the
// outage where a cashier looks while it lasts.

#include <QObject>

class MainTillLink : public QObject {
    Q_OBJECT
public:
    static MainTillLink& instance();

    bool reachable() const { return _reachable; }
    // After a request: `answered` false when no answer came.
    void report(bool answered);

Q_SIGNALS:
    void reachableChanged(bool reachable);

private:
    bool _reachable = true;
};
