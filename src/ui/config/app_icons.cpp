/*
 * Draws the till's icons from SVG fragments held as text. appIconPixmap looks in a cache first; on
 * a miss it takes the fragment from shape, puts real colours in place of the ink letters, wraps it
 * in an svg element and renders it at the device's pixel size. appIcon calls it for a row of sizes
 * and bundles the results into one QIcon. The cache is a plain static without a lock and QPixmap
 * belongs to the GUI thread, so both functions must be called there.
 */
#include "ui/config/app_icons.h"

#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

namespace {
// Each shape is drawn on a 24 x 24 grid; "C" stands for the icon's colour.
const char* shape(AppIcon icon)
{
    // There is no default case, so a compiler that checks switches can point out an enum value
    // without a shape. Besides "C", a fragment may use "K" for marks lying on a filled shape;
    // those come after the fill in the text, since SVG paints in order and the fill would cover
    // them.
    switch (icon) {
    case AppIcon::arrowBack:
        return R"(<g fill="none" stroke="C" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round">
                  <polyline points="11,5 4,12 11,19"/><line x1="4.5" y1="12" x2="20" y2="12"/></g>)";
    case AppIcon::check:
        return R"(<polyline points="4,12.5 9.5,18 20,6.5" fill="none" stroke="C" stroke-width="2.4"
                  stroke-linecap="round" stroke-linejoin="round"/>)";
    case AppIcon::picker:
        return R"(<g fill="none" stroke="C" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round">
                  <polyline points="7.5,9.5 12,5 16.5,9.5"/><polyline points="7.5,14.5 12,19 16.5,14.5"/></g>)";
    case AppIcon::trash:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
                  <line x1="4" y1="7" x2="20" y2="7"/><path d="M9.5 7V4.5h5V7"/>
                  <path d="M6.5 7l1 13h9l1-13"/><line x1="10.2" y1="11" x2="10.2" y2="16.5"/>
                  <line x1="13.8" y1="11" x2="13.8" y2="16.5"/></g>)";
    case AppIcon::warning:
        return R"(<path d="M12 2.5L22.5 21H1.5Z" fill="C"/>
                  <rect x="11" y="9" width="2" height="6.5" rx="1" fill="K"/>
                  <circle cx="12" cy="18" r="1.2" fill="K"/>)";
    // An outlined arrow; capsLock below is the filled one with a bar under it, which keeps the two
    // apart without relying on colour.
    case AppIcon::shift:
        return R"(<path d="M12 4L4 12.5h4.5V20h7v-7.5H20Z" fill="none" stroke="C" stroke-width="2"
                  stroke-linejoin="round"/>)";
    case AppIcon::capsLock:
        return R"(<path d="M12 3L4 11h4.5v6h7v-6H20Z" fill="C" stroke="C" stroke-width="1.5"
                  stroke-linejoin="round"/><rect x="8" y="19" width="8" height="2" fill="C"/>)";
    case AppIcon::backspace:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
                  <path d="M8.5 5H21v14H8.5L2.5 12Z"/><line x1="11.5" y1="9" x2="17.5" y2="15"/>
                  <line x1="17.5" y1="9" x2="11.5" y2="15"/></g>)";
    // The two short parallels stop at x 4.6 and 19.4, underneath the ring's own stroke, so their
    // flat ends do not show.
    case AppIcon::globe:
        return R"(<g fill="none" stroke="C" stroke-width="1.8">
                  <circle cx="12" cy="12" r="9"/><ellipse cx="12" cy="12" rx="4" ry="9"/>
                  <line x1="3" y1="12" x2="21" y2="12"/><path d="M4.6 7.5h14.8M4.6 16.5h14.8"/></g>)";
    // The keys are lines one unit long; with round caps and a 1.8 stroke they come out as short
    // dots. The chevron below the case is what sets this apart from the keyboard icon.
    case AppIcon::keyboardHide:
        return R"(<g fill="none" stroke="C" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">
                  <rect x="2.5" y="3" width="19" height="11" rx="2"/>
                  <path d="M6 6.5h1M9.5 6.5h1M13 6.5h1M16.5 6.5h1M6 10.5h12"/>
                  <polyline points="8.5,17.5 12,21 15.5,17.5"/></g>)";
    case AppIcon::dragHandle:
        return R"(<g stroke="C" stroke-width="2" stroke-linecap="round">
                  <line x1="5" y1="8" x2="19" y2="8"/><line x1="5" y1="12" x2="19" y2="12"/>
                  <line x1="5" y1="16" x2="19" y2="16"/></g>)";
    case AppIcon::close:
        return R"(<g stroke="C" stroke-width="2.2" stroke-linecap="round">
                  <line x1="6" y1="6" x2="18" y2="18"/><line x1="18" y1="6" x2="6" y2="18"/></g>)";
    case AppIcon::toastError:
        return R"(<circle cx="12" cy="12" r="10" fill="C"/><g stroke="K" stroke-width="2.2"
                  stroke-linecap="round"><line x1="8.5" y1="8.5" x2="15.5" y2="15.5"/>
                  <line x1="15.5" y1="8.5" x2="8.5" y2="15.5"/></g>)";
    case AppIcon::toastSuccess:
        return R"(<circle cx="12" cy="12" r="10" fill="C"/><polyline points="7,12.5 10.5,16 17,8.5"
                  fill="none" stroke="K" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)";
    // The same triangle and mark as the warning icon, plus a thin stroke in the ink colour whose
    // round joins soften the corners.
    case AppIcon::toastWarning:
        return R"(<path d="M12 2.5L22.5 21H1.5Z" fill="C" stroke="C" stroke-width="1" stroke-linejoin="round"/>
                  <rect x="11" y="9" width="2" height="6.5" rx="1" fill="K"/>
                  <circle cx="12" cy="18" r="1.2" fill="K"/>)";
    case AppIcon::toastInfo:
        return R"(<circle cx="12" cy="12" r="10" fill="C"/><rect x="11" y="10.5" width="2" height="7" rx="1"
                  fill="K"/><circle cx="12" cy="7.5" r="1.3" fill="K"/>)";
    // The body's outline starts at (7,17), runs round the top and ends at (17,17). It is left open
    // between these points so that no line crosses the lower sheet.
    case AppIcon::printer:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linejoin="round">
                  <path d="M7 8V3h10v5"/><rect x="7" y="13" width="10" height="8"/>
                  <path d="M7 17H5a2 2 0 0 1-2-2v-5a2 2 0 0 1 2-2h14a2 2 0 0 1 2 2v5a2 2 0 0 1-2 2h-2"/></g>
                  <circle cx="17.5" cy="11.5" r="1" fill="C"/>)";
    // The open path from (2,8) down and along to (18,19) shows only the left and bottom edges of a
    // second note, which then seems to lie behind the first.
    case AppIcon::payments:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linejoin="round">
                  <rect x="5" y="4" width="17" height="11" rx="1.5"/><path d="M2 8v11h16"/></g>
                  <circle cx="13.5" cy="9.5" r="2.4" fill="none" stroke="C" stroke-width="2"/>)";
    // Each corner dot sits in the middle of its frame: the first frame spans 3 to 10, its centre
    // is 6.5, and the dot spans 5.5 to 7.5. The five blocks fill the fourth corner from 13 to 21.
    case AppIcon::qrCode:
        return R"(<g fill="none" stroke="C" stroke-width="2"><rect x="3" y="3" width="7" height="7"/>
                  <rect x="14" y="3" width="7" height="7"/><rect x="3" y="14" width="7" height="7"/></g>
                  <g fill="C"><rect x="5.5" y="5.5" width="2" height="2"/><rect x="16.5" y="5.5" width="2" height="2"/>
                  <rect x="5.5" y="16.5" width="2" height="2"/><rect x="13" y="13" width="3" height="3"/>
                  <rect x="18" y="13" width="3" height="3"/><rect x="15.5" y="15.5" width="3" height="3"/>
                  <rect x="13" y="18" width="3" height="3"/><rect x="18" y="18" width="3" height="3"/></g>)";
    // The second arrow is the first turned half round the centre (12,12): the start (19.5,10)
    // becomes (4.5,14), and the relative arc ends at 4.5+13.9, 14+2.6, that is (18.4,16.6),
    // opposite (5.6,7.4). A change to one arrow needs the same turn for the other.
    case AppIcon::sync:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
                  <path d="M19.5 10A7.8 7.8 0 0 0 5.6 7.4"/><polyline points="5,3.5 5,8 9.5,8"/>
                  <path d="M4.5 14a7.8 7.8 0 0 0 13.9 2.6"/><polyline points="19,20.5 19,16 14.5,16"/></g>)";
    case AppIcon::undo:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
                  <polyline points="8.5,4.5 4,9 8.5,13.5"/><path d="M4.5 9H14a6 6 0 0 1 0 12H8"/></g>)";
    case AppIcon::help:
        return R"(<circle cx="12" cy="12" r="10" fill="C"/><path d="M9.2 9.3a2.9 2.9 0 1 1 3.9 2.7
                  c-.8.3-1.1.9-1.1 1.7v.6" fill="none" stroke="K" stroke-width="2"
                  stroke-linecap="round"/><circle cx="12" cy="17.5" r="1.2" fill="K"/>)";
    // Closing the outline with z draws the slanted edge from (20,9) back to (14,3); the second
    // path adds the fold under it.
    case AppIcon::note:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linejoin="round" stroke-linecap="round">
                  <path d="M14 3H6a2 2 0 0 0-2 2v14a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V9z"/>
                  <path d="M14 3v6h6M8 13h8M8 17h5"/></g>)";
    case AppIcon::percent:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linecap="round">
                  <path d="M19 5L5 19"/><circle cx="7" cy="7" r="2.5"/><circle cx="17" cy="17" r="2.5"/></g>)";
    case AppIcon::discount:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linejoin="round">
                  <path d="M3 12V4a1 1 0 0 1 1-1h8l9 9-9 9z"/></g><circle cx="8" cy="8" r="1.6" fill="C"/>)";
    case AppIcon::receipt:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linejoin="round" stroke-linecap="round">
                  <path d="M5 3h14v18l-2.5-1.5L14 21l-2-1.5L10 21l-2.5-1.5L5 21z"/>
                  <path d="M9 8h6M9 12h6"/></g>)";
    case AppIcon::search:
        return R"(<g fill="none" stroke="C" stroke-width="2.2" stroke-linecap="round">
                  <circle cx="10.5" cy="10.5" r="6.5"/><line x1="15.5" y1="15.5" x2="20.5" y2="20.5"/></g>)";
    case AppIcon::pencil:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
                  <path d="M4 20l1-4.5L16 4.5l3.5 3.5L8.5 19Z"/><line x1="13.5" y1="7" x2="17" y2="10.5"/></g>)";
    case AppIcon::plus:
        return R"(<g stroke="C" stroke-width="2.6" stroke-linecap="round">
                  <line x1="12" y1="4.5" x2="12" y2="19.5"/><line x1="4.5" y1="12" x2="19.5" y2="12"/></g>)";
    case AppIcon::reorder:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
                  <polyline points="4,8 8,4 12,8"/><line x1="8" y1="4.5" x2="8" y2="20"/>
                  <polyline points="12,16 16,20 20,16"/><line x1="16" y1="4" x2="16" y2="19.5"/></g>)";
    case AppIcon::diningTable:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
                  <rect x="3" y="7" width="18" height="4" rx="1"/><line x1="6" y1="11" x2="6" y2="20"/>
                  <line x1="18" y1="11" x2="18" y2="20"/><line x1="9" y1="15" x2="15" y2="15"/></g>)";
    case AppIcon::gridView:
        return R"(<g fill="none" stroke="C" stroke-width="2"><rect x="4" y="4" width="6.5" height="6.5" rx="1.5"/>
                  <rect x="13.5" y="4" width="6.5" height="6.5" rx="1.5"/><rect x="4" y="13.5" width="6.5" height="6.5" rx="1.5"/>
                  <rect x="13.5" y="13.5" width="6.5" height="6.5" rx="1.5"/></g>)";
    case AppIcon::keyboard:
        return R"(<g fill="none" stroke="C" stroke-width="1.8" stroke-linecap="round">
                  <rect x="2.5" y="6" width="19" height="12" rx="2"/>
                  <path d="M6 10h1M9.5 10h1M13 10h1M16.5 10h1M7 14h10"/></g>)";
    // The drawing is a framed picture, a sun over a ridge of hills, with no arrow in it.
    case AppIcon::upload:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
                  <rect x="3" y="4" width="18" height="16" rx="2.5"/><circle cx="8.5" cy="9" r="1.8"/>
                  <polyline points="3.5,18 9.5,12.5 13,15.5 16,13 20.5,17"/></g>)";
    // The mirror image of arrowBack: each x becomes 24 minus x, so the tip moves from 4 to 20.
    case AppIcon::arrowForward:
        return R"(<g fill="none" stroke="C" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round">
                  <polyline points="13,5 20,12 13,19"/><line x1="4" y1="12" x2="19.5" y2="12"/></g>)";
    // The same markup as toastSuccess, written out twice; a change meant for both has to be made
    // in both.
    case AppIcon::checkCircle:
        return R"(<circle cx="12" cy="12" r="10" fill="C"/><polyline points="7,12.5 10.5,16 17,8.5"
                  fill="none" stroke="K" stroke-width="2.2" stroke-linecap="round" stroke-linejoin="round"/>)";
    // Radius 9 plus half of the 2-wide stroke reaches 10, the radius of checkCircle's disc, so
    // swapping one for the other does not change the outer size.
    case AppIcon::circleOutline:
        return R"(<circle cx="12" cy="12" r="9" fill="none" stroke="C" stroke-width="2"/>)";
    case AppIcon::drink:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linejoin="round" stroke-linecap="round">
                  <path d="M5 4h14l-2 16H7Z"/><line x1="6" y1="9" x2="18" y2="9"/></g>)";
    case AppIcon::ruler:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linejoin="round" stroke-linecap="round">
                  <rect x="2.5" y="8" width="19" height="8" rx="1.5"/>
                  <path d="M6.5 8v3M10 8v4M13.5 8v3M17 8v4"/></g>)";
    case AppIcon::cancel:
        return R"(<g fill="none" stroke="C" stroke-width="2" stroke-linecap="round">
                  <circle cx="12" cy="12" r="9"/><line x1="5.8" y1="5.8" x2="18.2" y2="18.2"/></g>)";
    }
    // Reached only by a value outside the enum's cases; the icon then comes out as a fully
    // transparent pixmap.
    return "";
}
} // namespace

QPixmap appIconPixmap(AppIcon icon, int size, const QColor& color, qreal devicePixelRatio)
{
    // Size and ratio are separate parts of the key because 16 at ratio 2 and 32 at ratio 1 both
    // give 32 pixels but differ in the ratio set on the pixmap. The colour is written with its
    // alpha, as that changes the picture too.
    const QString key = QStringLiteral("%1/%2/%3/%4").arg(int(icon)).arg(size).arg(color.name(QColor::HexArgb)).arg(devicePixelRatio);
    static QHash<QString, QPixmap> cache;
    auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;

    QString body = QString::fromUtf8(shape(icon));
    // The quotes belong to the search text: only an attribute whose whole value is the letter is
    // replaced, never a letter within path data. HexRgb leaves the alpha out; it is applied once,
    // as the opacity of the whole svg below.
    body.replace(QStringLiteral("\"C\""), QStringLiteral("\"%1\"").arg(color.name(QColor::HexRgb)));
    // What is drawn on a filled shape: white, or dark on a light ink (the
    // dark theme's white text colour), so that it never vanishes.
    body.replace(QStringLiteral("\"K\""), color.lightness() > 200 ? QStringLiteral("\"#121212\"")
                                                                    : QStringLiteral("\"#FFFFFF\""));
    const QString svg = QStringLiteral(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" opacity="%1">%2</svg>)")
                            .arg(color.alphaF())
                            .arg(body);
    QSvgRenderer renderer(svg.toUtf8());
    // Adding 0.5 before the cut rounds to the nearest pixel: 18 at ratio 1.25 is 22.5 and gives
    // 23. The floor of 1 keeps a size of 0 from making a null pixmap, which cannot be painted on.
    const int px = std::max(1, int(size * devicePixelRatio + 0.5));
    QPixmap pixmap(px, px);
    // A new pixmap's content is undefined, so it is cleared before the shape is drawn over it.
    pixmap.fill(Qt::transparent);
    {
        // The block ends the painter before the pixmap is changed, stored and returned below.
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        renderer.render(&painter);
    }
    // Set after painting, so the drawing fills the real pixels; from here 48 pixels at ratio 2
    // count as 24 in a layout.
    pixmap.setDevicePixelRatio(devicePixelRatio);
    // The entry shares its data with the returned copy; a caller that paints on its copy detaches
    // it and leaves the cached one as it was.
    cache.insert(key, pixmap);
    return pixmap;
}

QIcon appIcon(AppIcon icon, const QColor& color)
{
    QIcon result;
    // QIcon shrinks a stored pixmap to the size asked for but does not enlarge one, so 64 is the
    // largest sharp size this list provides.
    for (int size : {16, 20, 24, 32, 48, 64})
        result.addPixmap(appIconPixmap(icon, size, color));
    return result;
}
