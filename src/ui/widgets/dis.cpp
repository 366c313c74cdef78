/*
 * Builds the bold title labels: each AppText function picks a font and insets and leaves the
 * widget building to one shared helper.
 */
#include "ui/widgets/dis.h"

#include "ui/config/app_fonts.h"

#include <QLabel>
#include <QVBoxLayout>

namespace {
// The insets sit on the holder's layout, not on the label. The holder comes back without a parent,
// so the caller must place it in a layout or otherwise own it.
QWidget* titled(const QString& text, const QFont& font, QMargins padding)
{
    auto* holder = new QWidget;
    auto* layout = new QVBoxLayout(holder);
    layout->setContentsMargins(padding);
    auto* label = new QLabel(text);
    label->setObjectName(QStringLiteral("appText"));
    label->setFont(font);
    layout->addWidget(label);
    return holder;
}
} // namespace

QWidget* AppText::bold14(const QString& text)
{
    return titled(text, AppFonts::extraBold(14), {});
}

QWidget* AppText::bold16(const QString& text)
{
    return titled(text, AppFonts::extraBold(16), {});
}

QWidget* AppText::bold24(const QString& text)
{
    return titled(text, AppFonts::extraBold(24), {});
}

QWidget* AppText::bold18(const QString& text, QMargins padding, std::optional<QFont> font)
{
    return titled(text, font ? *font : AppFonts::extraBold(18), padding);
}
