/*
 * Holds a field's text and selection. Edits from the screen and from keyboards meet in setValue(),
 * which applies the length limit, clamps the selection and emits changed() only if something
 * differs. The typed mark is set before that, so listeners already see it.
 */
#include "ui/widgets/text_controller.h"

TextController::TextController(const QString& text, QObject* parent) : QObject(parent), _text(text) {}

void TextController::setText(const QString& text)
{
    _typed = false;
    setValue(text, -1, -1);
}

void TextController::type(const QString& text, int base, int extent)
{
    _typed = true;
    setValue(text, base, extent);
}

void TextController::setSelection(int base, int extent)
{
    setValue(_text, base, extent);
}

void TextController::setMaxLength(std::optional<int> maxLength)
{
    _maxLength = maxLength ? std::optional<int>(std::max(0, *maxLength)) : std::nullopt;
    if (_maxLength && _text.size() > *_maxLength)
        setValue(_text.left(*_maxLength), _base, _extent);
}

void TextController::setValue(const QString& input, int base, int extent)
{
    QString text = input;
    // With a limit of 5, "abc" changed to "abcdefg" is cut to "abcde"; "abcde" changed to "abcdef"
    // is refused, selection included.
    if (_maxLength && text.size() > *_maxLength && text.size() > _text.size()) {
        if (_text.size() >= *_maxLength)
            return; // full already: the edit is refused
        text.truncate(*_maxLength);
    } else if (_maxLength && text.size() > *_maxLength) {
        text.truncate(*_maxLength);
    }
    auto clamp = [&](int v) { return v < 0 ? -1 : std::min(v, int(text.size())); };
    base = clamp(base);
    extent = clamp(extent);
    // One invalid end makes both invalid, so a half-set selection is never stored.
    if (base < 0 || extent < 0)
        base = extent = -1;
    if (text == _text && base == _base && extent == _extent)
        return;
    // Text and selection are both stored before the signal, so listeners read a matching pair.
    _text = text;
    _base = base;
    _extent = extent;
    Q_EMIT changed();
}
