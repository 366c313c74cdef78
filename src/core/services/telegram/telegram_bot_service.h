#pragma once
// The owner's chat bot, as the order logic sees it: one call that hands an
// HTML notice to the bot's outgoing queue.
//
//   TelegramBotService::instance().notify(
//       "🗑 <b>Buyurtma o'chirildi</b>\n\n#" + TelegramBotService::escapeHtml(number));
//
// notify never fails to its caller and never waits for the sending. Until
// the bot runs (it installs its queue as the sink when it starts) a notice
// goes nowhere; tests install a recording sink. Every value put into a
// notice is escaped with escapeHtml: a product or place name must never
// become markup.

#include <QString>

#include <functional>

class TelegramBotService {
public:
    static TelegramBotService& instance();

    // Queues one notice for every allowed user; does nothing while no sink
    // is installed. Exceptions of the sink are reported, not passed on.
    void notify(const QString& html);

    using Sink = std::function<void(const QString& html)>;
    // Replaces where notices go (the running bot's queue, or a test's
    // recorder); an empty function makes notify do nothing again.
    void setSink(Sink sink);
    bool hasSink() const { return static_cast<bool>(_sink); }

    // `text` with &, <, > and " written as HTML entities.
    static QString escapeHtml(const QString& text);

private:
    TelegramBotService() = default;
    Sink _sink;
};
