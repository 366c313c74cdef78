#pragma once
// Small pieces shared by the pages.

#include <QColor>
#include <QFont>
#include <QString>

class QLabel;
class QWidget;

namespace Shell {
// The support line of the start and PIN pages.
inline const QString kSupportPhone = QStringLiteral("+998 71 200 00 00");
// A label in `font` and `color`.
QLabel* label(const QString& text, const QFont& font, const QColor& color);
// Fills `widget`'s background with `color`.
void fillBackground(QWidget* widget, const QColor& color);
} // namespace Shell
