#pragma once
// A terminal's write that the main till did not take: no answer, or an
// answer other than 2xx. The caller shows it and keeps its state; nothing
// was changed on the main till as far as this device knows.

#include <QString>

#include <stdexcept>

class RemoteWriteError : public std::runtime_error {
public:
    // `statusCode` 0: no answer came.
    RemoteWriteError(QString path, int statusCode)
        : std::runtime_error(describe(path, statusCode).toStdString()), _path(std::move(path)), _statusCode(statusCode)
    {
    }

    const QString& path() const { return _path; }
    int statusCode() const { return _statusCode; }

private:
    static QString describe(const QString& path, int statusCode)
    {
        return statusCode == 0 ? QStringLiteral("No answer from the main till for %1").arg(path)
                               : QStringLiteral("The main till answered %1 for %2").arg(statusCode).arg(path);
    }

    QString _path;
    int _statusCode;
};
