#pragma once
// A terminal's call that the main till did not serve: no answer, or an
// answer other than 2xx (also a failed read of what the main till holds).
// The caller shows it in the user's words and keeps its state; nothing was
// changed on the main till as far as this device knows. A write that waits
// in the offline queue is not done either: `queued` tells it apart.

#include <QString>

#include <stdexcept>

class RemoteWriteError : public std::runtime_error {
public:
    // `statusCode` 0: no answer came.
    // `reason`: the main till's own words for a refusal ("error" of its
    // answer), when it gave some.
    RemoteWriteError(QString path, int statusCode, bool queued = false, bool nothingSent = false,
                     QString reason = QString())
        : std::runtime_error(describe(path, statusCode).toStdString()), _path(std::move(path)),
          _statusCode(statusCode), _queued(queued), _nothingSent(statusCode == 0 && nothingSent),
          _reason(std::move(reason))
    {
    }

    const QString& path() const { return _path; }
    int statusCode() const { return _statusCode; }
    // The main till gave no answer (refused connection, time-out).
    bool noAnswer() const { return _statusCode == 0; }
    // The write waits in the offline queue for the next connection.
    bool queued() const { return _queued; }
    // No answer, and nothing of the request left the device (the main till
    // refused the connection): nothing can have been stored.
    bool nothingSent() const { return _nothingSent; }
    const QString& reason() const { return _reason; }

private:
    static QString describe(const QString& path, int statusCode)
    {
        return statusCode == 0 ? QStringLiteral("No answer from the main till for %1").arg(path)
                               : QStringLiteral("The main till answered %1 for %2").arg(statusCode).arg(path);
    }

    QString _path;
    int _statusCode;
    bool _queued = false;
    bool _nothingSent = false;
    QString _reason;
};
