#pragma once
// Saves a picture of a widget as a PNG, to look at what a screen shows. The
// picture goes to the folder in TILL_SCREENSHOT_DIR; without it nothing is
// written.

#include <QString>

class QWidget;

// Returns the file written, or an empty text.
QString grabWidgetToPng(QWidget* widget, const QString& name);

// When pictures are taken (TILL_SCREENSHOT_DIR set), loads the shipped
// translation tables in `localeTag` so that they show real texts; without
// it nothing changes (the process keeps showing keys).
void useTranslationsForScreenshots(const QString& localeTag = QStringLiteral("uz-UZ"));
