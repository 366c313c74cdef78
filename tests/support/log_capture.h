#pragma once
// Collects the console lines written while it lives (qDebug, qInfo,
// qWarning...), so tests can check what was logged and what never is.

#include <QList>
#include <QString>
#include <QtGlobal>

class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const QList<QString>& lines() const { return _lines; }
    // Lines that contain `part`, in the order written.
    QList<QString> matching(const QString& part) const;
    // All lines joined with line breaks.
    QString text() const;
    void clear() { _lines.clear(); }

private:
    static void handler(QtMsgType type, const QMessageLogContext& context, const QString& message);
    QList<QString> _lines;
    QtMessageHandler _previous = nullptr;
    LogCapture* _outer = nullptr;
};
