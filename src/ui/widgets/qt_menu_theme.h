#pragma once
// Qt's own popup menus (the edit menu of a text field, the menus of a spin
// box, a scroll bar and the save dialog) are windows of their own: they do
// not take the colours of the screen they open over. This gives each one,
// as it opens, the colours of the current theme: the card colour behind,
// the text colour for its rows, the secondary colour for rows that cannot
// be chosen now, and the primary green under the row pointed at.

#include "core/config/app_colors.h"

#include <QPalette>

namespace QtMenuTheme {

// Installs the process's one filter on the application (once).
void install();

// The palette a menu of Qt's takes in the theme of `colors`.
QPalette paletteFor(const AppColors& colors);

} // namespace QtMenuTheme
