#pragma once
// Reads a server-sent event stream as it arrives, in pieces cut anywhere.
// Lines end with CR, LF or CRLF (a CR at the end of one piece and an LF at
// the start of the next are one line end). A line starting with ":" is a
// comment; "field: value" loses one space after the colon; a line without a
// colon is a field with an empty value. "data" lines join with "\n"; "id"
// sets the last event id when its message ends (kept for later messages; an
// id holding NUL is ignored; a message cut off leaves it as it was);
// "retry" takes digits only. A blank line ends a message; a
// message is given out when it had an "event" or a "data" field.

#include <QByteArray>
#include <QList>
#include <QMetaType>
#include <QString>

#include <optional>

struct SseMessage {
    QString event; // empty: the default event name
    std::optional<QString> data; // absent when the message had no data line
    QString lastEventId;

    bool operator==(const SseMessage&) const = default;
};

Q_DECLARE_METATYPE(SseMessage)

class SseParser {
public:
    // The messages that `chunk` completes, in order.
    QList<SseMessage> feed(const QByteArray& chunk);

    // Forgets a half-read message and line (a new connection), keeping the
    // last event id and the retry value.
    void restart();

    const QString& lastEventId() const { return _lastEventId; }
    // The latest valid "retry" value in milliseconds, if any came.
    std::optional<qint64> retry() const { return _retry; }

private:
    void line(const QByteArray& line, QList<SseMessage>& out);

    QByteArray _pending; // an unfinished line
    bool _skipLf = false; // the last piece ended with CR
    bool _bom = true; // a byte order mark may still come first
    QString _event;
    QString _data;
    bool _hasData = false;
    bool _hasEvent = false;
    QString _idBuffer; // the id of the message being read
    QString _lastEventId;
    std::optional<qint64> _retry;
};
