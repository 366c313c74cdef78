/*
 * Loads each bundled font file once, keeps it for the life of the process, and hands out copies
 * set to the asked size and weight.
 */
#include "ui/config/app_fonts.h"

#include "core/config/asset_paths.h"
#include "core/config/font_utils.h"

#include <QDebug>

#include <cmath>

namespace {
// The enum's order indexes all four arrays here, so a new family must be added at the same place
// in each.
QFont base(AppFonts::Family family)
{
    static QFont fonts[3];
    static bool loaded[3] = {false, false, false};
    const int i = int(family);
    if (!loaded[i]) {
        // Marked before the attempt: a failed load is not tried again and warns only once.
        loaded[i] = true;
        static const char* files[3] = {"fonts/NotoSans-ExtraBold.ttf", "fonts/NotoSans-Medium.ttf",
                                       "fonts/NotoSans-Regular.ttf"};
        static const QFont::Weight weights[3] = {QFont::ExtraBold, QFont::Medium, QFont::Normal};
        try {
            fonts[i] = loadFontFile(AssetPaths::file(QString::fromLatin1(files[i])), weights[i]);
        } catch (const std::exception& e) {
            // A missing asset leaves the system font; the screen stays usable.
            qWarning().noquote() << e.what();
            fonts[i] = QFont();
            fonts[i].setWeight(weights[i]);
        }
    }
    return fonts[i];
}
} // namespace

QFont AppFonts::font(Family family, double pixelSize)
{
    QFont f = base(family);
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    return f;
}

QFont AppFonts::weighted(int cssWeight, double pixelSize)
{
    // Only 500 takes the medium file; 600 and 700 start from the regular one and rely on setWeight
    // below.
    QFont f = cssWeight >= 800 ? base(Family::extraBold)
            : cssWeight == 500 ? base(Family::medium)
                               : base(Family::regular);
    f.setWeight(QFont::Weight(cssWeight));
    f.setPixelSize(std::max(1, int(std::lround(pixelSize))));
    return f;
}
