/*
 * Cuts incoming bytes into lines and gathers lines into messages. feed() keeps an unfinished line
 * in _pending and remembers a closing CR in _skipLf, so a chunk may end anywhere; each whole line
 * goes to line(), which fills the fields until a blank line ends the message. restart() drops what
 * is half read and returns to the last completed id.
 */
#include "core/network/sse_parser.h"

QList<SseMessage> SseParser::feed(const QByteArray& chunk)
{
    QList<SseMessage> out;
    qsizetype i = 0;
    // The CR already ended the line, so a leading LF must be dropped; kept, it would count as a
    // blank line and end the message early. An empty chunk leaves the flag set.
    if (_skipLf && !chunk.isEmpty()) {
        if (chunk.front() == '\n')
            i = 1;
        _skipLf = false;
    }
    for (; i < chunk.size(); ++i) {
        const char c = chunk[i];
        if (c == '\r' || c == '\n') {
            line(_pending, out);
            _pending.clear();
            if (c == '\r') {
                if (i + 1 < chunk.size()) {
                    if (chunk[i + 1] == '\n')
                        ++i;
                } else {
                    _skipLf = true;
                }
            }
        } else {
            _pending.append(c);
        }
    }
    return out;
}

void SseParser::line(const QByteArray& raw, QList<SseMessage>& out)
{
    QByteArray text = raw;
    if (_bom) {
        _bom = false;
        if (text.startsWith("\xEF\xBB\xBF"))
            text.remove(0, 3);
    }
    if (text.isEmpty()) {
        // The id counts once its message is whole: a stream cut inside a
        // message resumes before it, not after it.
        _lastEventId = _idBuffer;
        if (_hasData || _hasEvent) {
            SseMessage m;
            m.event = _event;
            if (_hasData)
                m.data = _data;
            m.lastEventId = _lastEventId;
            out.append(m);
        }
        _event.clear();
        _data.clear();
        _hasData = _hasEvent = false;
        return;
    }
    if (text.front() == ':')
        return;
    const qsizetype colon = text.indexOf(':');
    QByteArray field = colon < 0 ? text : text.left(colon);
    QByteArray value = colon < 0 ? QByteArray() : text.mid(colon + 1);
    if (value.startsWith(' '))
        value.remove(0, 1);
    // Decoding waits for the whole line, so a character split between two chunks stays intact.
    const QString v = QString::fromUtf8(value);
    if (field == "event") {
        _event = v;
        _hasEvent = true;
    } else if (field == "data") {
        // The flag, not the text, decides on the line break: an empty data line followed by "a"
        // gives "\na".
        if (_hasData)
            _data.append(QLatin1Char('\n'));
        _data.append(v);
        _hasData = true;
    } else if (field == "id") {
        if (!value.contains('\0'))
            _idBuffer = v;
    } else if (field == "retry") {
        bool digits = !value.isEmpty();
        for (const char c : value)
            digits = digits && c >= '0' && c <= '9';
        if (digits)
            _retry = value.toLongLong();
    }
}

void SseParser::restart()
{
    _pending.clear();
    _skipLf = false;
    _bom = true;
    _event.clear();
    _data.clear();
    _hasData = _hasEvent = false;
    _idBuffer = _lastEventId;
}
