/*
 * Draws the start page, where a user picks who logs in or enters the address of the main till.
 * OnboardPage::build is the hub: whenever the wrapper rebuilds, it looks at the app model, the
 * employee list and the window size, and returns a loading view, an error view, cards, a phone
 * list or the connection form. Taps on a card or row lead to the login page, while the form probes
 * the server, stores the address and then invalidates providers so that they are read again. Cards
 * and top strip share one OnboardBackground, found by walking up the parents, and paint their
 * frosted glass from its cached picture. Work that waits runs in unawaited coroutines, which hold
 * the page through a QPointer because it can be closed meanwhile.
 */
#include "ui/pages/onboard_page.h"

#include "core/config/app_text.h"
#include "core/config/asset_paths.h"
#include "core/database/app_state_database.h"
#include "core/database/employee_database.h"
#include "core/network/api.h"
#include "core/utils/async.h"
#include "core/utils/timers.h"
#include "providers/app_state_provider.h"
#include "providers/catalogue_providers.h"
#include "providers/employee_provider.h"
#include "providers/provider_watcher.h"
#include "ui/app_services.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"
#include "ui/pages/login_page.h"
#include "ui/pages/main_page.h"
#include "ui/pages/shell_common.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"

#include <QDebug>
#include <QImage>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

const QColor kOnboardAccent = QColor::fromRgba(AppColors::primaryRgb);

// The static is handed out by reference, so setProbeTimeout can overwrite it and connectToServer
// reads the current value for each probe. It starts at five seconds.
std::chrono::milliseconds& probeTimeout()
{
    static std::chrono::milliseconds t{5000};
    return t;
}


// Draws a head and shoulders outline scaled by the width of the box alone, so callers pass a
// square. A width of 24 gives a pen of 2 and a head radius of about 4. The painter's state is
// saved and restored, so the caller's pen and brush survive.
void drawPerson(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    p.setPen(QPen(color, box.width() / 12.0, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    const double w = box.width();
    p.drawEllipse(QPointF(box.center().x(), box.top() + w * 0.33), w * 0.17, w * 0.17);
    // Qt counts arc angles in sixteenths of a degree, so this is the upper half of the ellipse.
    // Its square reaches below the box (0.58 + 0.6 of the width), but the drawn half ends at 0.88.
    p.drawArc(QRectF(box.left() + w * 0.2, box.top() + w * 0.58, w * 0.6, w * 0.6), 0, 180 * 16);
    p.restore();
}

// One of the nine backdrops of the start page, drawn to `size`: the photo
// "images/onboard/<n>.jpg" of the asset folder when it is there (cover fit),
// else a painted table top of plates and bowls in warm light.
QImage onboardBackdrop(int n, const QSize& size)
{
    // At least one pixel each way: an empty size would give a null image, on which no painter can
    // start.
    QImage out(size.expandedTo(QSize(1, 1)), QImage::Format_RGB32);
    // The number counts from 0 and the files from 1, so 0 loads "1.jpg" and 8 loads "9.jpg". A
    // file that is absent or can't be decoded leaves the image null, which selects the painted
    // table top.
    const QImage photo(AssetPaths::file(QStringLiteral("images/onboard/%1.jpg").arg(n + 1)));
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!photo.isNull()) {
        // Cover fit: the photo grows until both sides are filled, and the overhang is split
        // evenly. A 1600 x 800 photo on a 1000 x 1000 page becomes 2000 x 1000 and is drawn from x
        // = -500.
        const QSize scaled = photo.size().scaled(out.size(), Qt::KeepAspectRatioByExpanding);
        p.drawImage(QRect(QPoint((out.width() - scaled.width()) / 2, (out.height() - scaled.height()) / 2), scaled),
                    photo);
        return out;
    }
    // Table tops: wood, slate, linen...; plates: rims and what lies on them.
    static const QColor tables[9][2] = {
        {QColor(0x5B, 0x3A, 0x22), QColor(0x2E, 0x1C, 0x10)}, {QColor(0x2F, 0x35, 0x3B), QColor(0x15, 0x19, 0x1D)},
        {QColor(0x7A, 0x5C, 0x3E), QColor(0x3B, 0x2A, 0x1A)}, {QColor(0x3D, 0x2B, 0x1F), QColor(0x1A, 0x12, 0x0C)},
        {QColor(0x44, 0x4F, 0x3A), QColor(0x1F, 0x26, 0x1A)}, {QColor(0x6B, 0x45, 0x2A), QColor(0x33, 0x20, 0x12)},
        {QColor(0x3A, 0x3A, 0x40), QColor(0x18, 0x18, 0x1C)}, {QColor(0x80, 0x62, 0x45), QColor(0x40, 0x2C, 0x1B)},
        {QColor(0x4A, 0x30, 0x28), QColor(0x22, 0x14, 0x10)}};
    static const QColor foods[] = {QColor(0xD9, 0x8B, 0x2B), QColor(0xB8, 0x3A, 0x22), QColor(0x6E, 0x9A, 0x3A),
                                   QColor(0xE8, 0xC1, 0x6A), QColor(0x8C, 0x4A, 0x2F), QColor(0xF2, 0xE3, 0xC6),
                                   QColor(0xC9, 0x5B, 0x3C), QColor(0x4F, 0x7A, 0x2E)};
    const double w = out.width(), h = out.height();
    // The light falls from the upper left; beyond 0.9 of the longer side the gradient stays at the
    // darker of the two table colours.
    QRadialGradient light(QPointF(w * 0.3, h * 0.25), std::max(w, h) * 0.9);
    light.setColorAt(0, tables[n % 9][0]);
    light.setColorAt(1, tables[n % 9][1]);
    p.fillRect(out.rect(), light);
    // A fixed scatter per backdrop: the same picture for the same number.
    quint32 seed = 2654435761u * quint32(n + 1);
    // A linear congruential generator: the product wraps at 32 bits, which is well defined for
    // unsigned numbers, and the upper 24 bits become a value from 0 up to, but not including, 1.
    // Each call moves the seed on, so an added or removed call changes everything drawn after it.
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return double(seed >> 8) / double(1u << 24);
    };
    // Five to seven plates: backdrop 0 has 5, backdrop 4 has 6 and backdrop 8 has 7.
    const int plates = 5 + n % 3;
    for (int i = 0; i < plates; ++i) {
        // The plate radius is 12 to 22 % of the shorter side, so 96 to 176 pixels on a page of
        // 1000 x 800. The centre may fall anywhere on the page, so plates can overlap or run over
        // its edge.
        const double r = std::min(w, h) * (0.12 + 0.1 * next());
        const QPointF c(w * next(), h * next());
        // The shadow is drawn before its plate, slightly larger and shifted down and right, so
        // that just a soft rim shows beyond the china.
        QRadialGradient shadow(c + QPointF(r * 0.08, r * 0.12), r * 1.15);
        shadow.setColorAt(0.8, QColor(0, 0, 0, 110));
        shadow.setColorAt(1, QColor(0, 0, 0, 0));
        p.setPen(Qt::NoPen);
        p.setBrush(shadow);
        p.drawEllipse(c + QPointF(r * 0.08, r * 0.12), r * 1.15, r * 1.15);
        p.setBrush(QColor(0xF4, 0xF1, 0xEA));
        p.drawEllipse(c, r, r);
        p.setBrush(QColor(0xE2, 0xDD, 0xD2));
        p.drawEllipse(c, r * 0.78, r * 0.78);
        const QColor food = foods[int(next() * 8) % 8];
        QRadialGradient dish(c - QPointF(r * 0.15, r * 0.2), r * 0.7);
        dish.setColorAt(0, food.lighter(135));
        dish.setColorAt(1, food.darker(115));
        p.setBrush(dish);
        p.drawEllipse(c, r * 0.62, r * 0.62);
        for (int k = 0; k < 6; ++k) {
            // A random angle over a full turn and a distance of up to 0.4 of the plate radius.
            // With the crumb's own 0.09 this ends at 0.49, inside the dish of 0.62, so no crumb
            // lies on the rim.
            const double a = next() * 6.283, d = r * 0.4 * next();
            p.setBrush(foods[int(next() * 8) % 8].lighter(110));
            p.drawEllipse(c + QPointF(std::cos(a) * d, std::sin(a) * d), r * 0.09, r * 0.09);
        }
    }
    return out;
}

// A soft copy of `image`: shrunk and grown again, which blurs it.
QImage blurred(const QImage& image, int radius)
{
    // A null image goes back as it came, before its size is used for scaling.
    if (image.isNull())
        return image;
    // The radius is the shrink factor: 14 turns 280 x 140 into 20 x 10. The lower bounds keep a
    // radius of 0 from dividing by zero and a thin image from shrinking to nothing.
    const QSize small = (image.size() / std::max(1, radius)).expandedTo(QSize(1, 1));
    // The second step restores exactly the size that came in, so callers can draw the result at
    // their own origin without scaling.
    return image.scaled(small, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
        .scaled(image.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The page behind the cards: one of the nine backdrops, chosen at random for
// each build, under black at 20 %.
std::optional<int>& onboardPhotoChosen()
{
    // Empty means a random backdrop. OnboardBackground reads this once, in its constructor, so a
    // new value shows from the next background built.
    static std::optional<int> chosen;
    return chosen;
}

// The light a pixel gives, from 0 (black) to 1 (white).
double onboardLuminance(QRgb rgb)
{
    // Undoes the sRGB curve, since stored colour values are not proportional to light: 255 gives
    // 1, but the middle value 128 gives only about 0.22.
    const auto linear = [](int c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white gives exactly 1; green counts most because the eye is most
    // sensitive to it.
    return 0.2126 * linear(qRed(rgb)) + 0.7152 * linear(qGreen(rgb)) + 0.0722 * linear(qBlue(rgb));
}

// How dark a veil the glass over `frosted` needs for white names to read
// (at least 4.5 : 1 against its lightest part): none over a dark picture,
// more over a light one.
double onboardVeilFor(const QImage& frosted)
{
    // Below three pixels a side, the nine parts would have no width or height; such a picture gets
    // no veil.
    if (frosted.isNull() || frosted.width() < 3 || frosted.height() < 3)
        return 0;
    // The glass as painted: the picture under the white of the glass.
    QImage glass = frosted.convertToFormat(QImage::Format_RGB32);
    {
        // The block ends the painter before the pixels are read. The white of alpha 51 (20 %) has
        // to match the glass brush in OnboardCard::paintEvent, or the veil is worked out for a
        // different brightness than the one shown.
        QPainter p(&glass);
        p.fillRect(glass.rect(), QColor(255, 255, 255, 51));
    }
    // The lightest of nine parts of it.
    double lightest = 0;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col) {
            // Integer division: a width of 100 gives parts starting at 0, 33 and 66, each 33 wide,
            // and the last pixel column is not measured.
            const QRect part(col * glass.width() / 3, row * glass.height() / 3, glass.width() / 3, glass.height() / 3);
            double sum = 0;
            int count = 0;
            // QRect's bottom and right are the last pixels inside, hence the "<=". Reading every
            // second pixel both ways visits about a quarter of them, which is enough for an
            // average and cheaper while painting.
            for (int y = part.top(); y <= part.bottom(); y += 2)
                for (int x = part.left(); x <= part.right(); x += 2) {
                    sum += onboardLuminance(glass.pixel(x, y));
                    ++count;
                }
            // The average of a part counts, not its brightest pixel, so a tiny highlight does not
            // darken the card, while one light corner does.
            if (count > 0)
                lightest = std::max(lightest, sum / count);
        }
    // Black at a given share darkens each colour by it; the light falls by
    // about its power 2.2.
    const double wanted = 0.15;
    // White text on a ground of 0.15 has a contrast of (1 + 0.05) / (0.15 + 0.05) = 5.25, a little
    // above the 4.5 asked for, which leaves room for the approximation below.
    if (lightest <= wanted)
        return 0;
    // Solves (1 - veil) ^ 2.2 = wanted / lightest. A lightest part of 0.6 gives 0.25 ^ (1 / 2.2),
    // about 0.53, so a veil of about 0.47.
    return std::clamp(1 - std::pow(wanted / lightest, 1 / 2.2), 0.0, 0.85);
}

// The picture and its number belong together here: the number is fixed for the widget's life, the
// picture is kept for the current size, and the glass surfaces above cut their pieces out of it
// instead of drawing the backdrop again.
class OnboardBackground : public QWidget {
public:
    // A number set through setBackdropPhoto goes before the random one, which runs from 0 to 8.
    // Since it is kept, a resize redraws the same backdrop at the new size.
    OnboardBackground()
        : _photo(onboardPhotoChosen().value_or(QRandomGenerator::global()->bounded(9)))
    {
        // backgroundOf recognises this class by its object name, so a rename has to be made in
        // both places.
        setObjectName(QStringLiteral("onboardBackground"));
    }
    int photo() const { return _photo; }
    // The picture as shown (with its black veil), in this widget's pixels.
    const QImage& shown()
    {
        // Drawing the backdrop is costly, so it is repeated only when the size has changed. The
        // black veil belongs inside this branch: laid on the kept picture at each call, it would
        // grow darker with each paint.
        if (_shown.size() != size()) {
            _shown = onboardBackdrop(_photo, size());
            QPainter p(&_shown);
            p.fillRect(_shown.rect(), QColor(0, 0, 0, 51));
        }
        return _shown;
    }
    // The part of the picture behind `w`, blurred: the frosted glass of the
    // cards and the top strip.
    QImage frostedBehind(const QWidget* w, int radius = 14)
    {
        // mapTo needs this widget to be an ancestor of the other one, which holds for callers that
        // got it from backgroundOf. The position is taken afresh at each call, so a card that was
        // scrolled gets the part of the picture now behind it.
        const QRect area(w->mapTo(this, QPoint(0, 0)), w->size());
        return blurred(shown().copy(area), radius);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.drawImage(0, 0, shown());
    }

private:
    int _photo;
    QImage _shown;
};

// Starts at the parent and gives null when there is no background above, or for a null widget;
// callers then paint their glass without a picture. The cast rests on the object name, as
// OnboardBackground declares no Q_OBJECT and qobject_cast can't be used on it.
OnboardBackground* backgroundOf(const QWidget* w)
{
    for (QWidget* p = w ? w->parentWidget() : nullptr; p; p = p->parentWidget())
        if (p->objectName() == QLatin1String("onboardBackground"))
            return static_cast<OnboardBackground*>(p);
    return nullptr;
}

// The blurred strip along the top of the start page.
class FrostedStrip : public QWidget {
public:
    FrostedStrip() { setObjectName(QStringLiteral("onboardTopStrip")); }

protected:
    // The blurred piece is cut out and made anew at each paint, with a stronger blur than the
    // cards use (18 against 14). The thin white, about 11 %, goes on last to set the strip off
    // from the picture.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (OnboardBackground* back = backgroundOf(this))
            p.drawImage(0, 0, back->frostedBehind(this, 18));
        p.fillRect(rect(), QColor(255, 255, 255, 28));
    }
};

// A small round button of the top strip with a painted glyph.
class StripButton : public SimpleButton {
public:
    enum class Glyph { refresh, fullScreen, disconnect };
    explicit StripButton(Glyph glyph)
        : _glyph(glyph)
    {
        setFixedSize(44, 44);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 46));
        p.drawEllipse(QRectF(rect()));
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        const QPointF c = QRectF(rect()).center();
        if (_glyph == Glyph::disconnect) {
            // The link to the main till, struck through: forget its address.
            for (int i = 0; i < 3; ++i) {
                // Radii of 4, 8.5 and 13 around a point 5 below the centre; each arc runs from 45
                // to 135 degrees, so the three open upwards like a fan.
                const double r = 4 + i * 4.5;
                p.drawArc(QRectF(c.x() - r, c.y() + 5 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
            }
            p.drawPoint(c + QPointF(0, 5));
            p.drawLine(c + QPointF(-9, -9), c + QPointF(9, 9));
        } else if (_glyph == Glyph::refresh) {
            // The arc starts at 60 degrees and runs 280 counter-clockwise, which leaves a gap of
            // 80 degrees on the right. The bent line below puts the arrow head at its upper end.
            p.drawArc(QRectF(c.x() - 9, c.y() - 9, 18, 18), 60 * 16, 280 * 16);
            p.drawPolyline(QPolygonF({c + QPointF(4, -11), c + QPointF(5, -5), c + QPointF(10, -7)}));
        } else {
            // Four corner brackets: the first number is how far the corners lie from the centre,
            // the second where the arms end, so each arm is 5 long.
            const double a = 9, b = 4;
            p.drawPolyline(QPolygonF({c + QPointF(-a, -b), c + QPointF(-a, -a), c + QPointF(-b, -a)}));
            p.drawPolyline(QPolygonF({c + QPointF(b, -a), c + QPointF(a, -a), c + QPointF(a, -b)}));
            p.drawPolyline(QPolygonF({c + QPointF(a, b), c + QPointF(a, a), c + QPointF(b, a)}));
            p.drawPolyline(QPolygonF({c + QPointF(-b, a), c + QPointF(-a, a), c + QPointF(-a, b)}));
        }
    }

private:
    Glyph _glyph;
};

// Holds the cards 4 to a row, each twice as wide as high.
class CardGrid : public QWidget {
public:
    // The cards become children of the grid, which places them and deletes them with itself; the
    // list only keeps their order.
    explicit CardGrid(QList<OnboardCard*> cards)
        : _cards(std::move(cards))
    {
        for (OnboardCard* c : _cards)
            c->setParent(this);
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        // Rounds up to full rows: 4 cards take one row, 5 take two.
        const int rows = (int(_cards.size()) + 3) / 4;
        // At a width of 800 a card is 180 x 90, so 5 cards need 32 + 180 + 16 = 228. Without cards
        // the formula would still give 16, hence the separate 0.
        return rows == 0 ? 0 : 2 * kMargin + rows * cellHeight(width) + (rows - 1) * kGap;
    }
    QSize sizeHint() const override { return QSize(800, heightForWidth(800)); }

protected:
    void resizeEvent(QResizeEvent*) override
    {
        const int w = cellWidth(width());
        const int h = cellHeight(width());
        // Fills rows from left to right. At a width of 800, card 5 is in column 1 of row 1 and
        // lands at x = 212, y = 122.
        for (int i = 0; i < _cards.size(); ++i)
            _cards[i]->setGeometry(kMargin + (i % 4) * (w + kGap), kMargin + (i / 4) * (h + kGap), w, h);
    }

private:
    static constexpr int kMargin = 16;
    static constexpr int kGap = 16;
    // Four cells share what two margins and three gaps leave. Below a width of 240 the cells stay
    // at 40 and the row becomes wider than the grid.
    static int cellWidth(int width) { return qMax(40, (width - 2 * kMargin - 3 * kGap) / 4); }
    static int cellHeight(int width) { return cellWidth(width) / 2; }
    QList<OnboardCard*> _cards;
};

} // namespace

// ---------------------------------------------------------------------------

OnboardCard::OnboardCard(const QString& subtitle, const QString& title, std::function<void()> onTap,
                         const AppColors&, QWidget* parent)
    : QWidget(parent)
    , _subtitle(subtitle)
    , _title(title)
    , _onTap(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
    setObjectName(QStringLiteral("onboardCard"));
}

// The one way into the action, used by the mouse handler too. The check matters because calling an
// empty std::function throws.
void OnboardCard::tap()
{
    if (_onTap)
        _onTap();
}

void OnboardCard::mouseReleaseEvent(QMouseEvent* event)
{
    // Acts on release and only inside the card, so a press can be called off by dragging away
    // before letting go.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        tap();
}

// Paints from back to front: blurred backdrop, white glass, dark veil, then icon, name and bottom
// row. Sizes follow the card's height within fixed limits, so the same code serves small and large
// grids.
void OnboardCard::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel in on each side, so the one pixel wide outline lies fully within the widget and
    // is not cut off.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath glass;
    glass.addRoundedRect(r, 16, 16);
    // Frosted glass: the backdrop behind the card, blurred, under white, and
    // over a light picture a veil dark enough for the white names.
    double veil = 0;
    if (OnboardBackground* back = backgroundOf(this)) {
        const QImage frosted = back->frostedBehind(this);
        // Measured on the same blurred piece that is drawn just below, so the veil fits what is
        // really behind this card at its present place.
        veil = onboardVeilFor(frosted);
        // The clip keeps the square picture within the round corners; restoring lifts it again
        // before the outline and text are drawn.
        p.save();
        p.setClipPath(glass);
        p.drawImage(0, 0, frosted);
        p.restore();
    }
    p.setPen(QPen(QColor(255, 255, 255, 31), 1));
    p.setBrush(QColor(255, 255, 255, 51));
    p.drawPath(glass);
    // The veil lies over the white glass, in the order onboardVeilFor reckons with, and without a
    // pen. A share of 0.47 becomes an alpha of 119.
    if (veil > 0) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, int(veil * 255)));
        p.drawPath(glass);
    }

    // On a card 160 high this gives a padding of about 19 and an icon of about 41; the limits keep
    // very low cards readable and very high ones in proportion.
    const double pad = qBound(10.0, r.height() * 0.12, 22.0);
    const double icon = qBound(28.0, r.height() * 0.26, 48.0);
    const QRectF iconBox(r.left() + pad, r.top() + pad, icon, icon);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 255, 255, 46));
    p.drawRoundedRect(iconBox, 10, 10);
    // The insets take 0.36 of the icon off both its width and its height, which leaves the square
    // drawPerson expects, set a little above the middle.
    drawPerson(p, iconBox.adjusted(icon * 0.18, icon * 0.14, -icon * 0.18, -icon * 0.22), Qt::white);

    QFont titleFont = AppFonts::extraBold(qBound(16.0, r.height() * 0.16, 28.0));
    p.setFont(titleFont);
    p.setPen(Qt::white);
    const QRectF titleBox(r.left() + pad, iconBox.bottom() + pad * 0.6, r.width() - 2 * pad,
                          QFontMetricsF(titleFont).height());
    // A name too long for the card ends in an ellipsis, measured with the same font it is drawn
    // in.
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetrics(titleFont).elidedText(_title, Qt::ElideRight, int(titleBox.width())));

    QFont small = AppFonts::medium(qBound(12.0, r.height() * 0.09, 16.0));
    p.setFont(small);
    const double rowH = QFontMetricsF(small).height();
    // The last row is measured up from the bottom edge, whereas icon and name are placed from the
    // top down.
    const QRectF bottom(r.left() + pad, r.bottom() - pad - rowH, r.width() - 2 * pad, rowH);
    p.setPen(QColor(255, 255, 255, 204));
    p.drawText(bottom, Qt::AlignLeft | Qt::AlignVCenter, _subtitle);
    const QString login = appText(QStringLiteral("login"));
    const double arrow = rowH * 0.9;
    p.setPen(kOnboardAccent);
    // The label ends 6 pixels before the arrow's square, which takes the right end of the same
    // row.
    const QRectF loginBox = bottom.adjusted(0, 0, -arrow - 6, 0);
    p.drawText(loginBox, Qt::AlignRight | Qt::AlignVCenter, login);
    p.setPen(QPen(kOnboardAccent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c(bottom.right() - arrow / 2, bottom.center().y());
    p.drawLine(c - QPointF(arrow / 2.5, 0), c + QPointF(arrow / 2.5, 0));
    p.drawPolyline(QPolygonF({c + QPointF(0, -arrow / 3), c + QPointF(arrow / 2.5, 0), c + QPointF(0, arrow / 3)}));
}

// ---------------------------------------------------------------------------

OnboardMobile::OnboardMobile(const AppModel&, const QList<Employee>& employees, const AppColors& colors,
                             std::function<void(const Employee&)> onChoose, std::function<void()> onResetAddress,
                             QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("onboardMobile"));
    // Without this the Window colour set in the palette would not be painted, as a plain child
    // widget leaves its ground to the parent.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colors.scaffoldBgColor());
    setPalette(pal);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* bar = new QWidget;
    bar->setAutoFillBackground(true);
    QPalette bp = bar->palette();
    bp.setColor(QPalette::Window, colors.appBarColor());
    bar->setPalette(bp);
    auto* barRow = new QHBoxLayout(bar);
    barRow->setContentsMargins(16, 10, 8, 10);
    barRow->addWidget(Shell::label(QStringLiteral("Tavrix"), AppFonts::extraBold(20), kOnboardAccent));
    barRow->addStretch();
    auto* reset = new StripButton(StripButton::Glyph::disconnect);
    reset->setObjectName(QStringLiteral("addressResetButton"));
    reset->setOnTap(std::move(onResetAddress));
    barRow->addWidget(reset);
    col->addWidget(bar);

    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* list = new QWidget;
    auto* items = new QVBoxLayout(list);
    items->setContentsMargins(16, 16, 16, 16);
    items->setSpacing(10);
    for (const Employee& e : employees) {
        // Employee and colours are captured by value: the builder is handed to the button, and the
        // list passed to this constructor is only a reference.
        auto* row = new WebButton([e, colors](bool) -> QWidget* {
            auto* content = new QWidget;
            content->setAutoFillBackground(true);
            QPalette cp = content->palette();
            cp.setColor(QPalette::Window, colors.cardColor());
            content->setPalette(cp);
            auto* r = new QHBoxLayout(content);
            r->setContentsMargins(16, 14, 16, 14);
            auto* icon = new QLabel;
            icon->setFixedSize(28, 28);
            // 56 real pixels at a ratio of 2 make a sharp icon of 28 x 28. The ratio is set before
            // painting, so the coordinates below are in the 28 unit space.
            QPixmap pm(56, 56);
            pm.setDevicePixelRatio(2);
            pm.fill(Qt::transparent);
            {
                // The painter's block ends before the pixmap is handed to the label, so the
                // drawing is complete by then.
                QPainter p(&pm);
                p.setRenderHint(QPainter::Antialiasing);
                drawPerson(p, QRectF(2, 2, 24, 24), colors.textColor());
            }
            icon->setPixmap(pm);
            r->addWidget(icon);
            r->addWidget(Shell::label(e.fullname, AppFonts::medium(17), colors.textColor()), 1);
            r->addWidget(Shell::label(appText(e.roleName), AppFonts::regular(15), colors.secondaryColor()));
            return content;
        });
        row->setObjectName(QStringLiteral("employeeRow"));
        row->setOnTap([onChoose, e] { onChoose(e); });
        items->addWidget(row);
    }
    // Takes up the free height below, so that a short list stays at the top instead of spreading
    // out.
    items->addStretch();
    scroll->setWidget(list);
    col->addWidget(scroll, 1);
}

// ---------------------------------------------------------------------------

void OnboardPage::setBackdropPhoto(std::optional<int> photo)
{
    // Give 0 to 8 for a fixed backdrop, or nothing to return to random ones. A page already built
    // keeps its picture.
    onboardPhotoChosen() = photo;
}

void OnboardPage::setProbeTimeout(std::chrono::milliseconds timeout)
{
    // Applies to probes started from now on; one under way has already copied its limits.
    probeTimeout() = timeout;
}

OnboardPage::OnboardPage(QWidget* parent)
    : QWidget(parent)
    , _address(new TextController(QString(), this))
    , _port(new TextController(QStringLiteral("8080"), this))
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("onboardPage"));
    // Every logout ends here: nobody is logged in on this device, and its
    // requests to the main till carry no PIN from now on.
    Employees::setSessionPin(QString());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // build uses the watcher and both text controllers, so these are made in the initialiser list,
    // before the wrapper that calls it. As children of the page, the controllers also keep the
    // typed text when a rebuild replaces the fields.
    _wrapper = new AppStateWrapper([this](const AppColors& c, const AppModel* m) { return build(c, m); });
    layout->addWidget(_wrapper);
    // build subscribes to the employee list through this watcher; any change of it comes back here
    // and has the page built anew.
    connect(_watcher, &ProviderWatcher::changed, this, [this] { _wrapper->rebuild(); });
}

OnboardPage::OnboardPage(Opening opening, QWidget* parent)
    : OnboardPage(parent)
{
    _connectFirst = opening == Opening::connectionForm;
    // The constructor delegated to has already set up the wrapper while the flag was unset, so the
    // page has to be built again to show the form.
    _wrapper->rebuild();
}

OnboardPage::~OnboardPage() = default;

bool OnboardPage::isPhone() const
{
    // Judged by the whole window, not by this widget, whose own size may not be settled yet while
    // it is being laid out.
    return getDeviceType(QSizeF(window()->size())) == DeviceType::mobile;
}

void OnboardPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Rebuilds only when the window crosses between phone and larger layout. Doing so at each
    // resize step would throw away the fields and their focus time and again.
    if (isPhone() != _phoneBuilt)
        _wrapper->rebuild();
}

QList<OnboardPage::Cell> OnboardPage::gridCells(const QList<Employee>& employees,
                                                const std::optional<QString>& apiUrl)
{
    QList<Cell> cells;
    // A stored but empty address counts as none here, so the local admin card appears for it too.
    if (!apiUrl || apiUrl->isEmpty())
        cells << Cell{true, {}};
    for (const Employee& e : employees) {
        // Any stored address, even an empty one, drops the admins from the list. With an admin and
        // a waiter, no address gives three cells (admin card, admin, waiter), a real address one
        // (waiter), and an empty one two (admin card, waiter).
        if (apiUrl && e.roleName.toLower() == QLatin1String("admin"))
            continue;
        cells << Cell{false, e};
    }
    return cells;
}

// The order of the checks decides: model, list error, list still loading, a form asked for on
// opening, then people to show, and last the empty list. Each branch past the model check records
// its view in _view.
QWidget* OnboardPage::build(const AppColors& colors, const AppModel* model)
{
    // Noted before any early return, so that resizeEvent compares with the layout of the latest
    // build even if that was a loading screen.
    _phoneBuilt = isPhone();
    if (!model)
        return new AppLoadingScreen();
    // Watching is what subscribes the page, so this has to run in build and not once at the start.
    const AsyncValue<QList<Employee>> list = _watcher->watch(employeeProvider);
    if (list.hasError()) {
        _view = View::error;
        qDebug().noquote() << "onboard" << list.errorText();
        // Trying again just invalidates the list; the watcher then reports the change and the page
        // is rebuilt.
        return new AppErrorScreen(colors, [] { globalContainer().invalidate(employeeProvider); });
    }
    if (!list.hasValue()) {
        _view = View::loading;
        return new AppLoadingScreen();
    }
    const QList<Employee>& employees = *list.value();
    const bool terminal = model->alwaysWaiter();
    // A page opened for connecting shows the form even when employees are known, unless the model
    // marks this device as always waiter.
    if (_connectFirst && !terminal) {
        _view = View::connectionForm;
        return buildConnectionForm(colors, false, *model);
    }
    if (!employees.isEmpty()) {
        if (_phoneBuilt) {
            _view = View::mobileList;
            // A copy, because the callbacks run long after this call, when the model behind the
            // pointer may have been replaced.
            const AppModel m = *model;
            return new OnboardMobile(
                m, employees, colors,
                [this, m, colors](const Employee& e) { openEmployeeLogin(m, colors, e, false); },
                [this]() {
                    // The coroutine clears the stored address on its own while the new page opens
                    // below without waiting for it. It touches nothing of this page, so it may
                    // outlive it.
                    Async::unawaited(
                        []() -> QCoro::Task<> {
                            AppStateDatabase::Change change = [](AppModel& r) { r.apiUrl.reset(); };
                            co_await AppStateDatabase().changeApp(std::move(change));
                            // The timer has no owner, so it still fires after this page is gone;
                            // that is why its callback first asks whether the global container
                            // exists.
                            Timers::singleShot(1000, nullptr, [] {
                                if (!hasGlobalContainer())
                                    return;
                                globalContainer().invalidate(appStateProvider);
                                globalContainer().invalidate(employeeProvider);
                            });
                        }(),
                        QStringLiteral("onboard"));
                    AppRouter::open(this, new OnboardPage);
                });
        }
        _view = View::cards;
        return buildCards(colors, *model, employees);
    }
    // No employees on an ordinary device: a phone goes to the connection form, a larger screen
    // shows the cards, which hold the admin card if no address is stored.
    if (!terminal) {
        if (_phoneBuilt) {
            _view = View::connectionForm;
            return buildConnectionForm(colors, false, *model);
        }
        _view = View::cards;
        return buildCards(colors, *model, employees);
    }
    // An always-waiter device with an empty list lands here: it is told of the lost connection and
    // can retry or enter another address.
    _view = View::connectionError;
    return buildConnectionForm(colors, true, *model);
}

QWidget* OnboardPage::buildCards(const AppColors& colors, const AppModel& model, const QList<Employee>& employees)
{
    // Strip and cards have to sit somewhere below this widget, since they find their backdrop by
    // climbing the parents.
    auto* page = new OnboardBackground;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* strip = new FrostedStrip;
    auto* row = new QHBoxLayout(strip);
    row->setContentsMargins(24, 14, 24, 14);
    row->setSpacing(12);
    row->addWidget(Shell::label(QStringLiteral("Tavrix"), AppFonts::extraBold(28), Qt::white));
    row->addStretch();
    auto* pill = Shell::label(appText(QStringLiteral("contactWithUs")) + QStringLiteral(": ") + Shell::kSupportPhone,
                       AppFonts::medium(15), Qt::white);
    pill->setObjectName(QStringLiteral("contactPill"));
    pill->setStyleSheet(QStringLiteral("background: rgba(255,255,255,46); border-radius: 18px; padding: 8px 16px;"));
    row->addWidget(pill);
    auto* refresh = new StripButton(StripButton::Glyph::refresh);
    refresh->setObjectName(QStringLiteral("refreshButton"));
    refresh->setOnTap([this] { refreshLists(); });
    row->addWidget(refresh);
    auto* full = new StripButton(StripButton::Glyph::fullScreen);
    full->setObjectName(QStringLiteral("fullScreenButton"));
    full->setOnTap([this] { toggleAppFullScreen(this); });
    row->addWidget(full);
    col->addWidget(strip);

    QList<OnboardCard*> cards;
    for (const Cell& cell : gridCells(employees, model.apiUrl)) {
        OnboardCard* card;
        if (cell.admin) {
            // Model and colours are captured as copies, so the card does not depend on the
            // arguments of this call.
            card = new OnboardCard(QStringLiteral("Admin"), QStringLiteral("Admin"),
                                   [this, model, colors] { openAdminLogin(model, colors); }, colors);
            card->setObjectName(QStringLiteral("adminCard"));
        } else {
            // The cell belongs to a list that ends with the loop, so the tap handler gets its own
            // copy of the employee.
            const Employee e = cell.employee;
            card = new OnboardCard(e.roleName, e.fullname,
                                   [this, model, colors, e] { openEmployeeLogin(model, colors, e, true); }, colors);
            card->setObjectName(QStringLiteral("employeeCard"));
        }
        cards << card;
    }
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // An opaque layer between the cards and the page would hide the backdrop, so the style clears
    // the area and its content and the next line stops the viewport from filling itself.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    auto* grid = new CardGrid(cards);
    grid->setObjectName(QStringLiteral("onboardGrid"));
    grid->setAutoFillBackground(false);
    scroll->setWidget(grid);
    col->addWidget(scroll, 1);
    return page;
}

// One form with two faces: as an error view it puts the message, the stored address and a retry
// button above the fields, otherwise a title and, where fitting, a back button. The fields and the
// connect button work alike in both.
QWidget* OnboardPage::buildConnectionForm(const AppColors& colors, bool errorView, const AppModel& model)
{
    auto* page = new QWidget;
    page->setObjectName(errorView ? QStringLiteral("connectionError") : QStringLiteral("connectionForm"));
    page->setAutoFillBackground(true);
    QPalette pal = page->palette();
    pal.setColor(QPalette::Window, colors.scaffoldBgColor());
    page->setPalette(pal);
    auto* outer = new QVBoxLayout(page);
    outer->setAlignment(Qt::AlignCenter);
    auto* box = new QWidget;
    box->setMaximumWidth(520);
    auto* col = new QVBoxLayout(box);
    col->setSpacing(16);
    outer->addWidget(box);

    if (errorView) {
        auto* icon = new QLabel;
        icon->setAlignment(Qt::AlignCenter);
        QPixmap pm(128, 128);
        pm.setDevicePixelRatio(2);
        pm.fill(Qt::transparent);
        {
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(QPen(colors.secondaryColor(), 4, Qt::SolidLine, Qt::RoundCap));
            for (int i = 0; i < 3; ++i) {
                const double r = 12 + i * 10;
                p.drawArc(QRectF(32 - r, 40 - r, 2 * r, 2 * r), 45 * 16, 90 * 16);
            }
            p.drawPoint(QPointF(32, 42));
            p.setPen(QPen(AppColors::warning(), 4, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(12, 8), QPointF(52, 56));
        }
        icon->setPixmap(pm);
        col->addWidget(icon);
        auto* text = Shell::label(appText(QStringLiteral("internetConnectionError")), AppFonts::extraBold(22),
                           colors.textColor());
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        col->addWidget(text);
        auto* addr = Shell::label(model.apiUrl.value_or(QString()), AppFonts::regular(13), colors.secondaryColor());
        addr->setAlignment(Qt::AlignCenter);
        addr->setObjectName(QStringLiteral("storedApiUrl"));
        col->addWidget(addr);
        AppPrimaryButton::Options retry;
        retry.colors = colors;
        retry.title = appText(QStringLiteral("tryAgain"));
        // Asks for the employees again with the address already stored; what stands in the fields
        // is not used.
        retry.onTap = [] { globalContainer().invalidate(employeeProvider); };
        auto* retryButton = new AppPrimaryButton(retry);
        retryButton->setObjectName(QStringLiteral("tryAgainButton"));
        col->addWidget(retryButton);
    } else {
        // Only a page opened for connecting has an earlier screen to go back to.
        if (_connectFirst) {
            auto* back = new AppBackButton();
            back->setObjectName(QStringLiteral("connectionBackButton"));
            col->addWidget(back, 0, Qt::AlignLeft);
        }
        auto* title = Shell::label(appText(QStringLiteral("enterAddress")), AppFonts::extraBold(24), colors.textColor());
        title->setAlignment(Qt::AlignCenter);
        col->addWidget(title);
    }

    auto* fields = new QHBoxLayout;
    fields->setSpacing(12);
    AppTextField::Options address;
    // The page's own controller, not one of the field: connectToServer reads the text from it, and
    // it outlives this widget.
    address.controller = _address;
    address.colors = colors;
    address.hint = QStringLiteral("192.168.X.X");
    address.keyboardType = AppTextField::KeyboardType::number;
    address.maxLines = 1;
    // On the page's own ground the fields need an edge to be seen.
    address.fillColor = colors.cardColor();
    address.borderColor = colors.isDark() ? QColor(0x6B, 0x76, 0x7A) : QColor(0x78, 0x82, 0x8C);
    auto* addressField = new AppTextField(address);
    addressField->setObjectName(QStringLiteral("addressField"));
    fields->addWidget(addressField, 3);
    // Starts as a copy of the address options, so shared settings have to be made above this line
    // to reach both fields.
    AppTextField::Options port = address;
    port.controller = _port;
    port.hint = QStringLiteral("Port");
    port.numberKeypad = true;
    auto* portField = new AppTextField(port);
    portField->setObjectName(QStringLiteral("portField"));
    fields->addWidget(portField, 1);
    col->addLayout(fields);

    AppPrimaryButton::Options login;
    login.colors = colors;
    login.title = appText(errorView ? QStringLiteral("enterAddress") : QStringLiteral("login"));
    login.onTap = [this] { connectToServer(); };
    // Holding the button forgets the stored address. The error view leaves this out, so a long
    // press there resets nothing.
    if (!errorView)
        login.onLongPress = [this] { resetAddress(); };
    auto* loginButton = new AppPrimaryButton(login);
    loginButton->setObjectName(QStringLiteral("connectButton"));
    col->addWidget(loginButton);
    return page;
}

// Marks employees, products and both category providers as stale. The page watches the employees,
// so its cards follow by themselves; the stored app state is left alone.
void OnboardPage::refreshLists()
{
    ProviderContainer& c = globalContainer();
    c.invalidate(employeeProvider);
    c.invalidate(productsProvider);
    c.invalidate(allCategoryProvider);
    c.invalidate(categoryProvider);
}

void OnboardPage::openAdminLogin(const AppModel& model, const AppColors& colors)
{
    Async::unawaited(AppRouter::go(this, new LoginPageHarom(model, colors, true)), QStringLiteral("onboard"));
}

// The current employee is set in memory at once; saving the id on disk comes before or after the
// login page opens. With saveFirst the page waits for the save, as the cards do; without it the
// login shows first, as on the phone list.
void OnboardPage::openEmployeeLogin(const AppModel& model, const AppColors& colors, const Employee& employee,
                                    bool saveFirst)
{
    globalContainer().setState(currentEmployeeProvider, employee);
    QPointer<OnboardPage> self(this);
    // What the coroutine needs goes in as parameters, which are copied into its frame. Captures
    // would belong to the temporary lambda, which is gone once this statement ends, while the
    // coroutine may still be waiting.
    Async::unawaited(
        [](QPointer<OnboardPage> self, AppModel model, AppColors colors, Employee employee,
           bool saveFirst) -> QCoro::Task<> {
            if (saveFirst)
                co_await EmployeeDatabase::saveCurrent(employee.id);
            // The save may have suspended, and the page can be closed in that time; there is then
            // nothing to navigate from.
            if (!self)
                co_return;
            auto* login = new LoginPageHarom(model, colors, false, employee);
            // A QCoro task starts when called, so the login page opens here already; keeping the
            // task lets the save run before its end is awaited.
            auto shown = AppRouter::go(self, login);
            if (!saveFirst)
                co_await EmployeeDatabase::saveCurrent(employee.id);
            co_await std::move(shown);
        }(self, model, colors, employee, saveFirst),
        QStringLiteral("onboard"));
}

void OnboardPage::resetAddress()
{
    // Does nothing until the app state has been read, as there is no record yet to clear the
    // address from.
    const AppStateSource::Snapshot snap = AppStateSource::current()->snapshot();
    if (!snap.model)
        return;
    Async::unawaited(
        []() -> QCoro::Task<> {
            // Only the address goes; the port and the rest of the record stay. The providers are
            // invalidated after the save, so that they don't read the old address again.
            AppStateDatabase::Change change = [](AppModel& r) { r.apiUrl.reset(); };
            co_await AppStateDatabase().changeApp(std::move(change));
            globalContainer().invalidate(appStateProvider);
            globalContainer().invalidate(employeeProvider);
        }(),
        QStringLiteral("onboard"));
}

// Checks the input, probes the server behind a loading dialog, and stores the address only after a
// good answer, so a typing error never replaces a working address.
void OnboardPage::connectToServer()
{
    const QString address = _address->text().trimmed();
    if (address.isEmpty()) {
        ShowToast::error(this, appText(QStringLiteral("enterAddress")));
        return;
    }
    bool ok = false;
    // toInt clears the flag for empty text, letters or numbers too big for an int; the range check
    // then refuses values such as 0 or 70000.
    const int port = _port->text().trimmed().toInt(&ok);
    if (!ok || port < 1 || port > 65535) {
        ShowToast::error(this, QStringLiteral("Port 1-65535 oralig'ida bo'lishi kerak"));
        return;
    }
    // Both are weak pointers, since dialog and page can be closed while the probe is waiting.
    QPointer<Route> dialog = showAppLoadingDialog(this);
    QPointer<OnboardPage> self(this);
    Async::unawaited(
        [](QPointer<OnboardPage> self, QPointer<Route> dialog, QString address, int port) -> QCoro::Task<> {
            // The references point to parameters kept in this coroutine's frame, so they stay
            // valid across each wait. It is called only where the page is known to exist, as the
            // navigator is looked up from it.
            auto closeDialog = [&] {
                if (dialog)
                    if (AppNavigator* nav = AppNavigator::of(self))
                        nav->remove(dialog);
            };
            bool reached = false;
            // An exception and a failed answer end in the same flag, so there is a single error
            // path below, outside the handler.
            try {
                // A separate client with its own short limits, five seconds unless changed, so
                // that a wrong address is reported soon.
                const ApiBase probe(ApiBase::Timeouts{probeTimeout(), probeTimeout()});
                const std::optional<ApiResponse> answer =
                    co_await probe.get(QStringLiteral("http://%1:%2").arg(address).arg(port),
                                       QStringLiteral("/api/v2/employees"));
                // No answer at all counts as unreachable, and so does an answer with an error
                // status.
                reached = answer && answer->isSuccess();
            } catch (...) {
                reached = false;
            }
            if (!reached) {
                // With the page gone there is nobody to tell, and nothing has been stored.
                if (self) {
                    closeDialog();
                    ShowToast::error(self, appText(QStringLiteral("internetConnectionError")));
                    Q_EMIT self->connectFinished();
                }
                co_return;
            }
            // The address and port go on top of the stored record.
            AppStateDatabase::Change change = [address, port](AppModel& r) {
                r.apiUrl = address;
                r.localServerPort = port;
            };
            // The record is written first, then the socket client is restarted for the new
            // address, and the providers are invalidated last, so that their next read finds the
            // new settings.
            co_await AppStateDatabase().changeApp(std::move(change));
            co_await AppServices::slots().restartWsClient(address);
            // Two waits have passed, so the page is checked again before it is used.
            if (!self)
                co_return;
            closeDialog();
            globalContainer().invalidate(appStateProvider);
            globalContainer().invalidate(employeeProvider);
            globalContainer().invalidate(productsProvider);
            ShowToast::success(self, appText(QStringLiteral("savedSuccessfully")));
            // Emitted at the end of a probe, good or bad, as long as the page exists; input
            // refused before the probe does not emit it. It comes before the page may close itself
            // below.
            Q_EMIT self->connectFinished();
            // Opened over a fresh till's first screen: that screen is now the
            // terminal's start page.
            if (self->_connectFirst && AppRouter::canGoBack(self))
                AppRouter::close(self);
        }(self, dialog, address, port),
        QStringLiteral("onboard"));
}
