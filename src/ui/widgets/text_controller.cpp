#include "ui/widgets/text_controller.h"

TextController::TextController(const QString& text, QObject* parent) : QObject(parent), _text(text) {}

void TextController::setText(const QString& text)
{
    setValue(text, -1, -1);
}

void TextController::setSelection(int base, int extent)
{
    setValue(_text, base, extent);
}

void TextController::setValue(const QString& text, int base, int extent)
{
    auto clamp = [&](int v) { return v < 0 ? -1 : std::min(v, int(text.size())); };
    base = clamp(base);
    extent = clamp(extent);
    if (base < 0 || extent < 0)
        base = extent = -1;
    if (text == _text && base == _base && extent == _extent)
        return;
    _text = text;
    _base = base;
    _extent = extent;
    Q_EMIT changed();
}
