#pragma once
// The screen fonts: the families "Extra-Bold", "Medium" and "Regular" of the
// application's font assets (Noto Sans), loaded on first use.

#include <QFont>

namespace AppFonts {
enum class Family { extraBold, medium, regular };
// A font of `family` at `pixelSize` logical pixels.
QFont font(Family family, double pixelSize);
inline QFont extraBold(double pixelSize) { return font(Family::extraBold, pixelSize); }
inline QFont medium(double pixelSize) { return font(Family::medium, pixelSize); }
inline QFont regular(double pixelSize) { return font(Family::regular, pixelSize); }
// Regular family at the given weight (400 normal, 500 medium, 600, 700 bold).
QFont weighted(int cssWeight, double pixelSize);
} // namespace AppFonts
