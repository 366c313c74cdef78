#include "core/services/telegram/telegram_bot_service.h"

#include "core/utils/async.h"

TelegramBotService& TelegramBotService::instance()
{
    static TelegramBotService holder;
    return holder;
}

void TelegramBotService::notify(const QString& html)
{
    if (!_sink)
        return;
    try {
        _sink(html);
    } catch (...) {
        Async::reportError(QStringLiteral("telegram"), Async::describeCurrentException());
    }
}

void TelegramBotService::setSink(Sink sink)
{
    _sink = std::move(sink);
}

QString TelegramBotService::escapeHtml(const QString& text)
{
    return text.toHtmlEscaped();
}
