#pragma once
// Where the asset files (translations, fonts, images) beside the program are.

#include <QString>

namespace AssetPaths {
// The folder "assets" beside the program (or, for test programs in a
// sub-folder of the build, beside their parent folder; else the source tree).
QString root();
// Full path of an asset given relative to the asset folder, e.g.
// "fonts/NotoSansMono-Bold.ttf".
QString file(const QString& relative);
// Replaces the asset folder; an empty text restores the search above.
void setRoot(const QString& folder);
} // namespace AssetPaths
