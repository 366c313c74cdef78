/*
 * Routes Qt's log messages into the innermost living capture; captures nest as a stack, so they
 * must be destroyed in the reverse order of their creation.
 */
#include "log_capture.h"

namespace {
// The handler is a static function with no object of its own, so it finds its capture here.
LogCapture* g_current = nullptr;
}

LogCapture::LogCapture()
    : _outer(g_current)
{
    g_current = this;
    _previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    qInstallMessageHandler(_previous);
    g_current = _outer;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (g_current)
        g_current->_lines.append(message);
    if (type == QtFatalMsg && g_current && g_current->_previous)
        g_current->_previous(type, context, message);
}

QList<QString> LogCapture::matching(const QString& part) const
{
    QList<QString> out;
    for (const auto& l : _lines)
        if (l.contains(part))
            out.append(l);
    return out;
}

QString LogCapture::text() const
{
    return _lines.join(QLatin1Char('\n'));
}
