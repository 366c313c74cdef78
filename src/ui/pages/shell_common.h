#pragma once
// Small pieces shared by the pages.

#include <QColor>
#include <QFont>
#include <QString>

#include <QMargins>

class QLabel;
class QScrollArea;
class QVBoxLayout;
class QWidget;

namespace Shell {
// The support line of the start and PIN pages.
inline const QString kSupportPhone = QStringLiteral("+998 71 200 00 00");
// A label in `font` and `color`.
QLabel* label(const QString& text, const QFont& font, const QColor& color);
// Fills `widget`'s background with `color`.
void fillBackground(QWidget* widget, const QColor& color);

// A frameless scroll area that grows its content to its width, holding one
// column with `margins` and `spacing`; the column is filled by the caller.
// `seeThrough`: neither the area nor the column paints a background, so the
// sheet's own colour shows.
struct ScrollColumn {
    QScrollArea* scroll = nullptr;
    QVBoxLayout* column = nullptr;
};
ScrollColumn scrollColumn(const QMargins& margins, int spacing, bool seeThrough = false);
} // namespace Shell
