#pragma once
// Reads one page of a list from the main till's list routes
// ("/api/v2/orders/list" and the like): GET with "page" and "limit" 20, the
// header "pin" of the employee logged in here, and 5-second time-outs.
//
// Never throws: no server address, no answer, a status other than 200, or
// data that is not a list (nor an object whose "data" is a list) gives an
// empty list, which ends the paging of the page that asked.

#include "core/network/api.h"
#include "core/network/terminal_session.h"
#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class RemoteDataService {
public:
    static constexpr int kPageSize = 20;

    explicit RemoteDataService(ApiBase api = ApiBase());

    QCoro::Task<QList<Json>> fetchData(QString path, int page);
    // Why the last fetchData gave an empty list because the request failed
    // (no answer, an error status, unreadable data); empty when it did not.
    const QString& lastFailure() const { return _lastFailure; }

    // "http://" + apiUrl unless it begins with "http", then ":" + port.
    static QString baseAddress(const QString& apiUrl, int port);

private:
    ApiBase _api;
    // The settings read on the first fetch, reused afterwards.
    std::optional<TerminalSession::Address> _settings;
    QString _lastFailure;
};
