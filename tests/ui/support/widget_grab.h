#pragma once
// Saves a picture of a widget as a PNG, to look at what a screen shows. The
// picture goes to the folder in TILL_SCREENSHOT_DIR; without it nothing is
// written.

#include <QString>

class QWidget;

// Returns the file written, or an empty text.
QString grabWidgetToPng(QWidget* widget, const QString& name);

// When pictures are being saved, screens show their texts in the till's
// own language (uz-UZ) instead of as keys, so the pictures read as a
// cashier sees them. Does nothing otherwise: tests compare keys.
void useTranslatedTextsForPictures();
