#pragma once
// The text and selection of one text field, owned by the field's screen. The
// field shows it and the on-screen keyboards edit it directly.

#include <QObject>
#include <QString>

#include <optional>

class TextController : public QObject {
    Q_OBJECT
public:
    explicit TextController(const QString& text = {}, QObject* parent = nullptr);

    QString text() const { return _text; }
    // Replaces the text; the selection becomes invalid (no position).
    void setText(const QString& text);
    void clear() { setText(QString()); }

    // Selection as base (anchor) and extent (cursor) in UTF-16 units; both
    // -1 when the selection is invalid.
    int selectionBase() const { return _base; }
    int selectionExtent() const { return _extent; }
    bool hasValidSelection() const { return _base >= 0 && _extent >= 0; }
    bool isCollapsed() const { return _base == _extent; }
    int selectionStart() const { return std::min(_base, _extent); }
    int selectionEnd() const { return std::max(_base, _extent); }
    void setSelection(int base, int extent);
    // Text and selection at once; offsets are clamped to the text.
    void setValue(const QString& text, int base, int extent);
    // The same as a person's key did it (on the hardware keyboard or on one
    // of the till's own keyboards): the text counts as typed until the
    // screen sets a text itself.
    void type(const QString& text, int base, int extent);
    bool typed() const { return _typed; }

    // The most UTF-16 units the text may hold (none: no limit). Applies to
    // every edit, the on-screen keyboards' included: an edit that makes the
    // text longer is cut to the limit, and one made when the text is full
    // already is refused. A text longer than a new limit is cut.
    void setMaxLength(std::optional<int> maxLength);
    std::optional<int> maxLength() const { return _maxLength; }

Q_SIGNALS:
    void changed();

private:
    QString _text;
    int _base = -1;
    int _extent = -1;
    std::optional<int> _maxLength;
    bool _typed = false;
};
