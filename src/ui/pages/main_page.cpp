/*
 * Shows the administrator's work area: a folding sidebar on the left and, beside it, the page of
 * the chosen index. A tap in the sidebar becomes a signal, MainPage stores what it means in _index
 * or _expanded, and a queued rebuild makes the AppStateWrapper run its builder again for a new
 * sidebar and page. A sidebar is thus replaced and not altered, so its scroll offset and folded
 * state live in MainPage. A change of window size swaps the sidebar alone. The current employee's
 * role is checked on construction, on show and on provider changes, and anyone but an
 * administrator is sent to the start page.
 */
#include "ui/pages/main_page.h"

#include "ui/pages/cashier_pages/cashier_page.h"

#include "core/config/app_text.h"
#include "core/database/screen_database.h"
#include "core/model/app_model.h"
#include "core/utils/async.h"
#include "core/utils/employee_roles.h"
#include "providers/employee_provider.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"
#include "ui/pages/onboard_page.h"
#include "ui/pages/order_pages/order_page_widgets.h"
#include "ui/pages/page_routes.h"
#include "ui/screens/order_screens/orders_widgets/orders_page.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/sidebar_item.h"
#include "ui/widgets/simple_button.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QHoverEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// fromRgba reads the alpha from the top byte, so the leading FF is what makes the panel opaque.
const QColor kSidebar = QColor::fromRgba(0xFF1B2728);
const QColor kAccent = QColor::fromRgba(AppColors::primaryRgb);

// Line glyphs of the sidebar, drawn in a 24 x 24 box.
void drawGlyph(QPainter& p, SidebarGlyph g, const QRectF& box, const QColor& color)
{
    // The translation and scale below would shift whatever the caller draws next, so the painter's
    // state is saved here and put back at the end.
    p.save();
    p.translate(box.topLeft());
    p.scale(box.width() / 24.0, box.height() / 24.0);
    // The pen is scaled along with the box: 1.8 units become 1.8 pixels in a 24 pixel box and 3.6
    // pixels in one of 48.
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (g) {
    case SidebarGlyph::orders: // a receipt
        p.drawRoundedRect(QRectF(5, 3, 14, 18), 2, 2);
        p.drawLine(QPointF(8, 8), QPointF(16, 8));
        p.drawLine(QPointF(8, 12), QPointF(16, 12));
        p.drawLine(QPointF(8, 16), QPointF(13, 16));
        break;
    case SidebarGlyph::transactions: // a banknote
        p.drawRoundedRect(QRectF(3, 6, 18, 12), 2, 2);
        p.drawEllipse(QPointF(12, 12), 2.6, 2.6);
        break;
    case SidebarGlyph::meals: // a plate under a cloche
        // drawArc counts in sixteenths of a degree, anticlockwise from three o'clock, so 0 to 180
        // * 16 is the upper half of the ellipse. The dome runs from (4, 13) over its top at y 6 to
        // (20, 13).
        p.drawArc(QRectF(4, 6, 16, 14), 0, 180 * 16);
        p.drawLine(QPointF(3, 17), QPointF(21, 17));
        p.drawLine(QPointF(12, 4), QPointF(12, 6));
        break;
    case SidebarGlyph::warehouse: // a house of boxes
        p.drawPolyline(QPolygonF({QPointF(3, 10), QPointF(12, 4), QPointF(21, 10), QPointF(21, 20),
                                  QPointF(3, 20), QPointF(3, 10)}));
        p.drawRect(QRectF(8, 13, 8, 7));
        break;
    case SidebarGlyph::categories: // four tiles
        for (double x : {4.0, 13.0})
            for (double y : {4.0, 13.0})
                p.drawRoundedRect(QRectF(x, y, 7, 7), 1.5, 1.5);
        break;
    case SidebarGlyph::places: // a table with two chairs
        p.drawLine(QPointF(4, 9), QPointF(20, 9));
        p.drawLine(QPointF(12, 9), QPointF(12, 19));
        p.drawLine(QPointF(8, 19), QPointF(16, 19));
        p.drawLine(QPointF(3, 13), QPointF(3, 19));
        p.drawLine(QPointF(21, 13), QPointF(21, 19));
        break;
    case SidebarGlyph::reports: // bars
        p.drawLine(QPointF(5, 20), QPointF(5, 13));
        p.drawLine(QPointF(10, 20), QPointF(10, 8));
        p.drawLine(QPointF(15, 20), QPointF(15, 11));
        p.drawLine(QPointF(20, 20), QPointF(20, 4));
        break;
    case SidebarGlyph::shift: // a clock
        p.drawEllipse(QPointF(12, 12), 8.5, 8.5);
        p.drawPolyline(QPolygonF({QPointF(12, 7), QPointF(12, 12), QPointF(15.5, 14)}));
        break;
    case SidebarGlyph::employees: // a person
        p.drawEllipse(QPointF(12, 8), 4, 4);
        // Shoulders: the upper half of an ellipse centred at y 20, so the arc starts and ends at y
        // 20 and peaks at y 14.
        p.drawArc(QRectF(5, 14, 14, 12), 0, 180 * 16);
        break;
    case SidebarGlyph::customers: // two persons
        p.drawEllipse(QPointF(9, 8), 3.5, 3.5);
        p.drawArc(QRectF(3, 14, 12, 11), 0, 180 * 16);
        p.drawEllipse(QPointF(17, 9), 3, 3);
        p.drawArc(QRectF(14, 15, 8, 9), 0, 180 * 16);
        break;
    case SidebarGlyph::cloud: {
        QPainterPath path;
        // Unlike drawArc, arcTo takes whole degrees, and a negative sweep runs clockwise. The
        // outline goes from the bottom of the left puff around its left side to (6, 10), over the
        // big middle puff, then from (18.5, 10) down the right side to (18.5, 18). arcTo joins the
        // pieces with straight lines, and closeSubpath draws the flat base.
        path.moveTo(7, 18);
        path.arcTo(QRectF(2, 10, 8, 8), 270, -180);
        path.arcTo(QRectF(7, 5, 10, 10), 180, -160);
        path.arcTo(QRectF(15, 10, 7, 8), 90, -180);
        path.closeSubpath();
        p.drawPath(path);
        break;
    }
    case SidebarGlyph::fullScreen:
        p.drawPolyline(QPolygonF({QPointF(4, 9), QPointF(4, 4), QPointF(9, 4)}));
        p.drawPolyline(QPolygonF({QPointF(15, 4), QPointF(20, 4), QPointF(20, 9)}));
        p.drawPolyline(QPolygonF({QPointF(20, 15), QPointF(20, 20), QPointF(15, 20)}));
        p.drawPolyline(QPolygonF({QPointF(9, 20), QPointF(4, 20), QPointF(4, 15)}));
        break;
    case SidebarGlyph::logout:
        p.drawPolyline(QPolygonF({QPointF(10, 4), QPointF(4, 4), QPointF(4, 20), QPointF(10, 20)}));
        p.drawLine(QPointF(9, 12), QPointF(20, 12));
        p.drawPolyline(QPolygonF({QPointF(16, 8), QPointF(20, 12), QPointF(16, 16)}));
        break;
    case SidebarGlyph::actions: // a list with marks
        for (double y : {6.0, 12.0, 18.0}) {
            // A point is drawn with the pen's round cap, so it shows as a dot of the line's width.
            p.drawPoint(QPointF(5, y));
            p.drawLine(QPointF(9, y), QPointF(20, y));
        }
        break;
    case SidebarGlyph::menu:
        for (double y : {6.0, 12.0, 18.0})
            p.drawLine(QPointF(4, y), QPointF(20, y));
        break;
    case SidebarGlyph::basket: // a shopping basket
        p.drawPolyline(QPolygonF({QPointF(3, 9), QPointF(21, 9), QPointF(18.5, 20), QPointF(5.5, 20),
                                  QPointF(3, 9)}));
        p.drawPolyline(QPolygonF({QPointF(8, 9), QPointF(11, 4)}));
        p.drawPolyline(QPolygonF({QPointF(16, 9), QPointF(13, 4)}));
        p.drawLine(QPointF(9.5, 13), QPointF(9.5, 16.5));
        p.drawLine(QPointF(14.5, 13), QPointF(14.5, 16.5));
        break;
    case SidebarGlyph::measures: // a ruler
        p.drawRoundedRect(QRectF(3, 8, 18, 8), 1.5, 1.5);
        // The middle mark is longer than its neighbours, reaching y 13 and not 11. Comparing
        // doubles with == works here because x takes the very literal 11.0.
        for (double x : {7.0, 11.0, 15.0})
            p.drawLine(QPointF(x, 8), QPointF(x, x == 11.0 ? 13 : 11));
        break;
    case SidebarGlyph::back:
        p.drawLine(QPointF(18, 12), QPointF(6, 12));
        p.drawPolyline(QPolygonF({QPointF(11, 7), QPointF(6, 12), QPointF(11, 17)}));
        break;
    }
    p.restore();
}

// The header: the name in green and a round back arrow (expanded), or the
// menu glyph (collapsed).
class SidebarHeader : public SimpleButton {
public:
    // The form is fixed at construction: folding makes a new sidebar with a new header, so nothing
    // here has to react to a change.
    SidebarHeader(bool expanded, double scale)
        : _expanded(expanded)
        , _scale(scale)
    {
        setFixedHeight(int(72 * scale));
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        if (!_expanded) {
            // Folded, the menu glyph is centred in what the sidebar's margins leave, and nothing
            // else is drawn.
            const double icon = 28 * _scale;
            drawGlyph(p, SidebarGlyph::menu, QRectF((r.width() - icon) / 2, (r.height() - icon) / 2, icon, icon),
                      Qt::white);
            return;
        }
        p.setPen(kAccent);
        p.setFont(AppFonts::extraBold(30 * _scale));
        p.drawText(r.adjusted(8 * _scale, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Tavrix"));
        const double d = 36 * _scale;
        // The circle is placed from the right edge. At scale 1 the header is 320 - 2 * 16 = 288
        // wide, so the 36 wide circle starts at 288 - 36 - 8 = 244.
        const QRectF circle(r.right() - d - 8 * _scale, (r.height() - d) / 2, d, d);
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(circle);
        // An inset of 7 on each side leaves the arrow a 22 unit box inside the 36 unit circle.
        drawGlyph(p, SidebarGlyph::back, circle.adjusted(7 * _scale, 7 * _scale, -7 * _scale, -7 * _scale),
                  kSidebar);
    }

private:
    bool _expanded;
    double _scale;
};

// The settings picture of the sidebar's footer: a cog of eight teeth around
// a hole, in a 24 x 24 box.
void drawSettingsCog(QPainter& p, const QRectF& box, const QColor& color)
{
    p.save();
    // The origin is the centre of the box here, not its corner as in drawGlyph, so the teeth can
    // be worked out as angle and radius.
    p.translate(box.center());
    p.scale(box.width() / 24.0, box.height() / 24.0);
    p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    QPainterPath cog;
    const int teeth = 8;
    // Four points for each of 8 teeth give 32 points, 11.25 degrees apart. The start of -90 +
    // 5.625 puts the first one just right of the top.
    for (int i = 0; i < teeth * 4; ++i) {
        // Each tooth: out, across, in, across (angles in degrees).
        const double a = (i * 360.0 / (teeth * 4) - 90 + 360.0 / (teeth * 8)) * M_PI / 180;
        // Of each four points the middle two lie on the outer radius: i = 0 to 3 gives 8, 10.5,
        // 10.5, 8, which makes sloped flanks. With half the pen's width the outer edge reaches
        // 11.4, still inside the box's 12.
        const double r = (i % 4 == 1 || i % 4 == 2) ? 10.5 : 8;
        const QPointF pt(r * std::cos(a), r * std::sin(a));
        if (i == 0)
            cog.moveTo(pt);
        else
            cog.lineTo(pt);
    }
    cog.closeSubpath();
    p.drawPath(cog);
    p.drawEllipse(QPointF(0, 0), 3.2, 3.2);
    p.restore();
}

// The settings card at the bottom of the administrator's sidebar: green
// while the settings page is shown, dark otherwise. Expanded: a square with
// a person, the shop name above "Admin", and the settings picture; folded:
// the settings picture alone.
class SettingsButtonScreen : public SimpleButton {
public:
    // As with the header, the state is fixed for the card's life; another selection or form means
    // a new card. The selection is also set as a property, since _selected is private.
    SettingsButtonScreen(const QString& shopName, bool expanded, bool selected, double scale)
        : _shop(shopName)
        , _expanded(expanded)
        , _selected(selected)
        , _scale(scale)
    {
        setFixedHeight(int(72 * scale));
        setCursor(Qt::PointingHandCursor);
        setProperty("selected", selected);
    }

private:
    QRectF personSquare() const
    {
        const double d = 40 * _scale;
        // The folded card has no person square, and paintEvent returns before it would use the
        // empty rectangle.
        return _expanded ? QRectF(14 * _scale, (height() - d) / 2, d, d) : QRectF();
    }
    QRectF cogBox() const
    {
        const double d = 26 * _scale;
        // Expanded, the picture keeps 16 units from the right edge: on a card 288 wide at scale 1
        // it starts at 288 - 26 - 16 = 246. Folded, it is centred.
        const double x = _expanded ? width() - d - 16 * _scale : (width() - d) / 2;
        return QRectF(x, (height() - d) / 2, d, d);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        p.setPen(Qt::NoPen);
        // The last value is an alpha: white at 20 of 255 merely lightens the dark panel a little.
        p.setBrush(_selected ? kAccent : QColor(255, 255, 255, 20));
        p.drawRoundedRect(r, 16 * _scale, 16 * _scale);
        // Drawn before the check below because both forms show it.
        drawSettingsCog(p, cogBox(), Qt::white);
        if (!_expanded)
            return;
        const QRectF square = personSquare();
        p.setPen(Qt::NoPen);
        // The colours swap with the selection: on a green card a green square would vanish, so it
        // turns translucent white.
        p.setBrush(_selected ? QColor(255, 255, 255, 60) : kAccent);
        p.drawRoundedRect(square, 10 * _scale, 10 * _scale);
        drawGlyph(p, SidebarGlyph::employees, square.adjusted(8 * _scale, 8 * _scale, -8 * _scale, -8 * _scale),
                  Qt::white);
        // The text gets what lies between the square and the settings picture. At scale 1 on a
        // card 288 wide it starts at 54 + 12 = 66 and ends at 246 - 10 = 236, which leaves 170.
        // Both lines share this rectangle, one aligned to its top and one to its bottom.
        const QRectF text(square.right() + 12 * _scale, 12 * _scale,
                          cogBox().left() - 10 * _scale - (square.right() + 12 * _scale), r.height() - 24 * _scale);
        p.setPen(Qt::white);
        p.setFont(AppFonts::extraBold(16 * _scale));
        // The metrics come from the painter's font, so setFont has to run first; otherwise the
        // name would be cut to the width of another font.
        p.drawText(text, Qt::AlignTop | Qt::AlignLeft,
                   QFontMetrics(p.font()).elidedText(_shop, Qt::ElideRight, int(text.width())));
        p.setPen(QColor(255, 255, 255, 178));
        p.setFont(AppFonts::medium(14 * _scale));
        p.drawText(text, Qt::AlignBottom | Qt::AlignLeft,
                   QFontMetrics(p.font()).elidedText(QStringLiteral("Admin"), Qt::ElideRight, int(text.width())));
    }

private:
    QString _shop;
    bool _expanded;
    bool _selected;
    double _scale;
};

} // namespace

double sidebarScaleOf(const ResponsiveSizes& sizes)
{
    // Drawn for 1440 x 1024; never smaller than drawn.
    return sizes.deviceType() == DeviceType::mobile ? 1.0 : qMax(1.0, sizes.s(1));
}

// ---------------------------------------------------------------------------

QList<AppSidebar::Entry> AppSidebar::entries(bool isAdmin, bool offline, bool terminal)
{
    // The number in each entry is the page index sent by indexChosen and handed to
    // PageRoutes::mainPageFor, not the place in the list, so rows may be moved freely but not
    // renumbered. -1 marks an entry that does something other than open a page. Index 0 is absent
    // because the settings card at the bottom sends it.
    const QList<std::pair<Entry, bool /*admin only*/>> all = {
        {{QStringLiteral("orders"), true, SidebarGlyph::orders, 2}, false},
        // The order set page of the whole draft (the completion sheet).
        {{QStringLiteral("orderProducts"), true, SidebarGlyph::basket, 1}, true},
        {{QStringLiteral("transactions"), true, SidebarGlyph::transactions, 9}, true},
        {{QStringLiteral("meals"), true, SidebarGlyph::meals, 4}, false},
        {{QStringLiteral("productParams"), true, SidebarGlyph::measures, 6}, true},
        {{QStringLiteral("warehouse"), true, SidebarGlyph::warehouse, 12}, true},
        {{QStringLiteral("Categories"), true, SidebarGlyph::categories, 3}, false},
        {{QStringLiteral("places"), true, SidebarGlyph::places, 10}, true},
        {{QStringLiteral("reports"), true, SidebarGlyph::reports, 7}, true},
        // The shift page's own word, in the chosen language as the page's
        // title is.
        {{QStringLiteral("Smena"), true, SidebarGlyph::shift, 15}, true},
        {{QStringLiteral("employees"), true, SidebarGlyph::employees, 8}, true},
        {{QStringLiteral("customers"), true, SidebarGlyph::customers, 13}, false},
        {{QStringLiteral("cloudData"), true, SidebarGlyph::cloud, 11}, true},
        {{QStringLiteral("fullScreen"), true, SidebarGlyph::fullScreen, -1}, false},
        {{QStringLiteral("logout"), true, SidebarGlyph::logout, -1}, false},
        {{QStringLiteral("actions"), true, SidebarGlyph::actions, 14}, true},
    };
    QList<Entry> shown;
    for (const auto& [entry, adminOnly] : all) {
        // Without the administrator's role six entries are left: orders, meals, Categories,
        // customers, fullScreen and logout.
        if (adminOnly && !isAdmin)
            continue;
        // The cloud data entry is dropped while the model is offline. It is found by its index, so
        // a new number in the table has to be changed here too.
        if (entry.index == 11 && offline)
            continue;
        // The product parameters entry is dropped on a terminal, again found by its index.
        if (entry.index == 6 && terminal)
            continue;
        shown << entry;
    }
    return shown;
}

// Builds the sidebar once for the given role, page and form. It does not change its own form or
// selection: it reports taps through signals, and the owner answers with a new sidebar.
AppSidebar::AppSidebar(const AppColors& colors, const AppModel& model, bool isAdmin, int index, bool expanded,
                       QWidget* parent)
    : QWidget(parent)
    , _expanded(expanded)
{
    setObjectName(QStringLiteral("appSidebar"));
    // A plain QWidget does not paint its palette's window colour by itself when it is a child, so
    // the fill has to be switched on for the dark panel to show.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kSidebar);
    setPalette(pal);
    // The parent is measured where there is one, since this widget has no size of its own yet.
    const double scale = sidebarScaleOf(sizesOf(parent ? parent : this));
    // At scale 1.25 this is 400 expanded and 120 folded. The width is fixed, so the page beside it
    // gets the rest.
    setFixedWidth(int((expanded ? 320 : 96) * scale));

    auto* col = new QVBoxLayout(this);
    const int pad = int(16 * scale);
    col->setContentsMargins(pad, pad, pad, pad);
    col->setSpacing(int(6 * scale));

    auto* header = new SidebarHeader(expanded, scale);
    header->setObjectName(QStringLiteral("sidebarHeader"));
    // Sends the form that is wanted, not the present one; _expanded stays as it is until this
    // sidebar is replaced.
    header->setOnTap([this] { Q_EMIT expandedChanged(!_expanded); });
    col->addWidget(header);
    col->addSpacing(int(8 * scale));

    auto* scroll = new QScrollArea;
    _scroll = scroll;
    scroll->setObjectName(QStringLiteral("sidebarEntries"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The viewport and the list inside it must not fill themselves, or they would cover the
    // panel's colour.
    scroll->viewport()->setAutoFillBackground(false);
    // A thin light handle on the dark panel.
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"
        "QScrollBar:vertical { background: transparent; width: 6px; margin: 0; border: none; }"
        "QScrollBar::handle:vertical { background: rgba(255,255,255,70); border-radius: 3px; min-height: 32px; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; border: none; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
    auto* list = new QWidget;
    list->setAutoFillBackground(false);
    auto* items = new QVBoxLayout(list);
    items->setContentsMargins(0, 0, 0, 0);
    items->setSpacing(int(4 * scale));
    for (const Entry& entry : entries(isAdmin, model.offline, model.alwaysWaiter())) {
        const QString text = entry.translate ? appText(entry.label) : entry.label;
        // The glyph is captured by value because the item outlives the loop and its list of
        // entries. Entries with index -1 are never marked as selected, whatever index is passed
        // in.
        auto* item = new SidebarItem(
            [glyph = entry.glyph](QPainter& p, const QRectF& box, const QColor& ink) { drawGlyph(p, glyph, box, ink); },
            text, entry.index >= 0 && entry.index == index, {.scale = scale, .showText = expanded});
        // Named after the untranslated label, so the name stays the same in every language.
        item->setObjectName(QStringLiteral("sidebar_") + entry.label);
        // The folded sidebar shows no text, so the tooltip is where the name can be read.
        item->setToolTip(text);
        // Full screen and logout have signals of their own, as their shared index of -1 names no
        // page.
        if (entry.glyph == SidebarGlyph::fullScreen)
            item->setOnTap([this] { Q_EMIT fullScreenToggled(); });
        else if (entry.glyph == SidebarGlyph::logout)
            item->setOnTap([this] { Q_EMIT logoutChosen(); });
        else
            item->setOnTap([this, i = entry.index] { Q_EMIT indexChosen(i); });
        items->addWidget(item);
        // The filter on the items tells where the pointer is, and the one on the viewport below
        // tells when it has left; updatePointerOver needs both.
        item->installEventFilter(this);
        _items << item;
    }
    items->addStretch();
    scroll->setWidget(list);
    scroll->viewport()->installEventFilter(this);
    QScrollBar* bar = scroll->verticalScrollBar();
    // Scrolling moves the items under a pointer that stands still, and no mouse movement reports
    // that, so the highlight is worked out again from the last known position.
    connect(bar, &QScrollBar::valueChanged, this, [this](int value) {
        updatePointerOver();
        Q_EMIT scrolled(value);
    });
    // Finishes what restoreScroll could not do before the list had its height. With 300 wanted, a
    // range of 0 to 120 moves the bar to 120 and keeps waiting; a later range of 0 to 400 moves it
    // to 300 and ends the wait.
    connect(bar, &QScrollBar::rangeChanged, this, [this, bar](int, int max) {
        if (_scrollWanted < 0)
            return;
        bar->setValue(qMin(_scrollWanted, max));
        if (max >= _scrollWanted)
            _scrollWanted = -1;
    });
    col->addWidget(scroll, 1);

    // Added to the outer column and not to the list, so the card stays at the bottom however far
    // the entries are scrolled.
    if (isAdmin) {
        // A missing name counts as empty in the test, so the optional is read only when it holds a
        // value; otherwise the fixed name is shown.
        auto* settings = new SettingsButtonScreen(model.shopName.value_or(QString()).isEmpty() ? QStringLiteral("Tavrix") : *model.shopName,
                                                  expanded, index == 0,
                                          scale);
        settings->setObjectName(QStringLiteral("sidebarSettings"));
        settings->setOnTap([this] { Q_EMIT indexChosen(0); });
        col->addWidget(settings);
    }
    (void)colors;
}

// Scrolls as far as the present range allows and remembers the rest of the wish in _scrollWanted,
// where -1 means that nothing is pending. On a sidebar not yet laid out the range may still be too
// short, and the rangeChanged handler then completes the move.
void AppSidebar::restoreScroll(int value)
{
    QScrollBar* bar = _scroll->verticalScrollBar();
    bar->setValue(qMin(value, bar->maximum()));
    _scrollWanted = bar->maximum() >= value ? -1 : value;
}

// Keeps the pointer's last position in _pointer, in the viewport's coordinates. It just listens:
// the event goes on to the widget as usual.
bool AppSidebar::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::HoverEnter:
    case QEvent::HoverMove:
        // Hover positions are relative to the item that got them, so they are mapped to the
        // viewport, where positions of different items can be compared.
        if (auto* item = qobject_cast<QWidget*>(watched); item && item != _scroll->viewport())
            _pointer = item->mapTo(_scroll->viewport(), static_cast<QHoverEvent*>(event)->position().toPoint());
        break;
    case QEvent::Leave:
        // Leaving an item may just mean entering the next one, so only the viewport's own Leave
        // forgets the position.
        if (watched == _scroll->viewport())
            _pointer.reset();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

// Sets the hover state of all items from _pointer. An item 50 high at y 80 holds a pointer at y
// 100; scrolled 60 further it lies at y 20 and lets go. The viewport test keeps items scrolled out
// of view from lighting up.
void AppSidebar::updatePointerOver()
{
    QWidget* viewport = _scroll->viewport();
    for (SidebarItem* item : std::as_const(_items)) {
        const QRect area(item->mapTo(viewport, QPoint(0, 0)), item->size());
        item->setPointerOver(_pointer && viewport->rect().contains(*_pointer) && area.contains(*_pointer));
    }
}

// ---------------------------------------------------------------------------

void toggleAppFullScreen(QWidget* context)
{
    // The window can be destroyed while the flag is being read, hence the QPointer and the test
    // after the wait. A null context ends at that same test.
    QPointer<QWidget> window = context ? context->window() : nullptr;
    // The window is passed as a parameter and not captured: a coroutine keeps its parameters in
    // its own frame, while captures would be gone with the temporary lambda at the first
    // suspension.
    Async::unawaited(
        [](QPointer<QWidget> window) -> QCoro::Task<> {
            const bool stored = co_await ScreenDatabase().get();
            if (!window)
                co_return;
            // The window's own state decides (the flag may say otherwise
            // when the window did not open as it was left); the flag then
            // follows the window.
            const bool full = !window->isFullScreen();
            if (full)
                window->showFullScreen();
            else
                window->showNormal();
            // set() takes no value, so it is called just when the flag and the window differ: with
            // false stored and the window going full screen it runs, with true stored it does not.
            if (stored != full)
                co_await ScreenDatabase().set();
        }(window),
        QStringLiteral("fullScreen"));
}

MainPage::MainPage(QWidget* parent)
    : QWidget(parent)
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("mainPage"));
    // A timer of no delay, not a queued call: it fires once the loop has
    // handled what was waiting, its timers too.
    _pageMadeTurn = new QTimer(this);
    _pageMadeTurn->setSingleShot(true);
    _pageMadeTurn->setInterval(0);
    connect(_pageMadeTurn, &QTimer::timeout, this, [this] {
        // The list is taken out before it is run, so a callback that calls whenPageMade again adds
        // to a fresh list and does not disturb this loop.
        for (std::function<void()>& then : std::exchange(_onPageMade, {}))
            then();
    });
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(0, 0, 0, 0);
    // Connected before the first sidebar is built, so a change of employee is noticed from then
    // on.
    connect(_watcher, &ProviderWatcher::changed, this, &MainPage::checkAdministrator);
    // The builder runs for the first body and again on rebuild, with a new sidebar and a new page
    // each time; what has to outlast it is kept in MainPage's members.
    auto* wrapper = new AppStateWrapper([this](const AppColors& colors, const AppModel* model) -> QWidget* {
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        if (!model)
            return body;
        // Kept so that makeSidebar can also run from a resize, outside this builder. The model is
        // copied because the pointer is merely lent to the callback.
        _sidebarColors = colors;
        _sidebarModel = std::make_shared<AppModel>(*model);
        AppSidebar* sidebar = makeSidebar();
        row->addWidget(sidebar);
        _row = row;
        // An index without a page gives null; an empty widget then takes its place, so the row
        // keeps its two parts and _page is set.
        QWidget* page = PageRoutes::mainPageFor(_index, model->alwaysWaiter());
        if (!page)
            page = new QWidget;
        _page = page;
        watchPageMade(page);
        // The page takes what the sidebar leaves, however narrow: a page
        // wider than the window would squeeze the fixed sidebar under it.
        page->setSizePolicy(QSizePolicy::Ignored, page->sizePolicy().verticalPolicy());
        // The Ignored policy drops the page's size hints, but a minimum width the page set itself
        // would still count in the layout, so it is cleared too.
        page->setMinimumWidth(0);
        row->addWidget(page, 1);
        return body;
    });
    // The sidebar follows the window (resizeEvent); the page beside it keeps
    // what it shows.
    wrapper->setFollowsScreenClass(false);
    _body = wrapper;
    _layout->addWidget(wrapper);
    // No page while the settings load (or cannot be read): the wrapper's
    // own view is all there is to show.
    if (!_page)
        pageMade();
    checkAdministrator();
}

// Builds a sidebar from the members alone, so the builder and the resize handler get the same
// result. It also replaces _sidebar: a caller that still needs the old one must save it first.
AppSidebar* MainPage::makeSidebar()
{
    const bool admin = EmployeeRoles::isAdmin(_watcher->watch(currentEmployeeProvider));
    const ResponsiveSizes sizes = sizesOf(this);
    // Remembers the form and scale this sidebar was made for; resizeEvent compares the window with
    // them.
    _sidebarBuiltFor = {sizes.deviceType() == DeviceType::mobile, sidebarScaleOf(sizes)};
    // Until the header has been tapped, _expanded is empty and the screen decides: folded on
    // mobile, expanded elsewhere. After that the user's choice holds through rebuilds and resizes.
    const bool expanded = _expanded.value_or(screenSizesOf(this).deviceType() != DeviceType::mobile);
    auto* sidebar = new AppSidebar(_sidebarColors, *_sidebarModel, admin, _index, expanded, this);
    // A new page keeps the sidebar where it was scrolled, so that the
    // entry just chosen stays in view.
    sidebar->restoreScroll(_sidebarScroll);
    connect(sidebar, &AppSidebar::scrolled, this, [this](int value) { _sidebarScroll = value; });
    connect(sidebar, &AppSidebar::indexChosen, this, &MainPage::setPageIndex);
    connect(sidebar, &AppSidebar::expandedChanged, this, [this](bool expanded) {
        _expanded = expanded;
        // A rebuild replaces the sidebar that is sending this very signal, so it waits until the
        // handler has returned.
        QTimer::singleShot(0, this, &MainPage::rebuild);
    });
    connect(sidebar, &AppSidebar::fullScreenToggled, this, [this] { toggleAppFullScreen(this); });
    // A logout leaves nobody logged in and no draft behind.
    connect(sidebar, &AppSidebar::logoutChosen, this, [this] { CashierPage::logout(this); });
    _sidebar = sidebar;
    return sidebar;
}

void MainPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The sidebar's widths follow the window: a resize that changes its
    // form or scale puts a new one in its place (the page stays as it is).
    if (!_sidebar || !_row || !_sidebarModel || _sidebarRelayoutQueued)
        return;
    const ResponsiveSizes sizes = sizesOf(this);
    const std::pair<bool, double> now{sizes.deviceType() == DeviceType::mobile, sidebarScaleOf(sizes)};
    // The tolerance spares a new sidebar for tiny changes: from 1.25 to 1.255 the old one stays,
    // at 1.27 it is replaced.
    if (now.first == _sidebarBuiltFor.first && std::abs(now.second - _sidebarBuiltFor.second) < 0.01)
        return;
    _sidebarRelayoutQueued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared first, so that the early returns below do not block later resizes.
        _sidebarRelayoutQueued = false;
        if (!_sidebar || !_row)
            return;
        // Saved before makeSidebar points _sidebar at the new one.
        QPointer<AppSidebar> old = _sidebar;
        const int at = _row->indexOf(old.data());
        if (at < 0) {
            // Not in the row shown (the body was built again meanwhile):
            // the whole body follows the new size.
            rebuild();
            return;
        }
        AppSidebar* fresh = makeSidebar();
        // takeAt hands over the layout item, which has to be deleted here; the widget itself is
        // not deleted with it.
        delete _row->takeAt(at);
        _row->insertWidget(at, fresh);
        // A widget added to a parent that is already visible starts hidden. The old one is hidden
        // at once, so the two are not seen side by side, and deleted later from the event loop.
        fresh->show();
        old->hide();
        old->deleteLater();
    });
}

void MainPage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    checkAdministrator();
}

// Called from the constructor, from showEvent and when the watcher reports a change. _leaving is
// set at the first refusal, so repeated calls open the start page once.
void MainPage::checkAdministrator()
{
    if (_leaving)
        return;
    if (EmployeeRoles::isAdmin(_watcher->watch(currentEmployeeProvider)))
        return;
    // Nobody but the administrator sees this page: back to the start page
    // after the first frame, if this page is still shown then.
    _leaving = true;
    if (_body)
        _body->hide();
    QPointer<MainPage> self(this);
    // The check can run inside the constructor, before the creator has the page in hand, so the
    // start page is opened from the event loop.
    QTimer::singleShot(0, this, [self] {
        if (self)
            AppRouter::open(self, new OnboardPage);
    });
}

// Decides when the page counts as made: an OrdersPage that is still loading when it sends loaded,
// any other page at once.
void MainPage::watchPageMade(QWidget* page)
{
    auto* orders = qobject_cast<OrdersPage*>(page);
    if (!orders || !orders->isLoading()) {
        pageMade();
        return;
    }
    connect(orders, &OrdersPage::loaded, this, &MainPage::pageMade);
}

// Counts the first time only: later pages, made by a rebuild, pass through here without effect.
// The timer is left alone when nobody is waiting.
void MainPage::pageMade()
{
    if (_pageMade)
        return;
    _pageMade = true;
    if (!_onPageMade.empty())
        _pageMadeTurn->start();
}

// Works before and after the page is made, and does not run the callback inside this call.
// Callbacks waiting for the same turn run in the order they were added, since starting a running
// timer merely restarts it.
void MainPage::whenPageMade(std::function<void()> then)
{
    _onPageMade.push_back(std::move(then));
    if (_pageMade)
        _pageMadeTurn->start();
}

void MainPage::layOutHidden(const QSize& size)
{
    // Hidden widgets get no resize events, so each layout is run from the
    // top down; the page's own layouts run when it shows.
    setGeometry(QRect(QPoint(0, 0), size));
    // Goes from this page through the wrapper down to the row, taking the first widget in each
    // layout that is not the sidebar. It stops at _page, whose own layout is left alone, or where
    // a layout holds no further widget.
    for (QWidget* w = this; w && w->layout();) {
        w->layout()->activate();
        QWidget* inner = nullptr;
        for (int i = 0; i < w->layout()->count() && !inner; ++i)
            if (QWidget* item = w->layout()->itemAt(i)->widget(); item && item != _sidebar)
                inner = item;
        w = inner == _page ? nullptr : inner;
    }
}

// Choosing the page already shown does nothing, so that page keeps its state. Otherwise the index
// is stored at once and the rebuild is queued, because the call comes from a signal of the sidebar
// about to be replaced.
void MainPage::setPageIndex(int index)
{
    if (index == _index)
        return;
    _index = index;
    // No keyboard stays open over the new page.
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    QTimer::singleShot(0, this, &MainPage::rebuild);
}

// Has the builder run again with the present _index, _expanded and _sidebarScroll. The page is
// made anew as well, so what it held in its widgets is not carried over. Without a wrapper nothing
// happens.
void MainPage::rebuild()
{
    if (auto* wrapper = qobject_cast<AppStateWrapper*>(_body.data()))
        wrapper->rebuild();
}
