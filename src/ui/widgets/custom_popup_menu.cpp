/*
 * Builds a fresh panel of entries on each opening and pushes it as a popup route on the navigator
 * found from this control. Each entry's tap handler removes that route and then runs the item's
 * action. The handlers are made before the route exists, so they reach it through a shared holder
 * that is filled after the push. A placement function given to the route sizes the panel and puts
 * it below the control, or above it where there is no room.
 */
#include "ui/widgets/custom_popup_menu.h"

#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"
#include "ui/widgets/box.h"
#include "ui/widgets/system_back.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

CustomPopupMenu::CustomPopupMenu(QWidget* child, const AppColors& colors, QList<CustomPopupItem> items, QWidget* parent)
    : SimpleButton(child, parent), _colors(colors), _items(std::move(items))
{
    setObjectName(QStringLiteral("customPopupMenu"));
    setOnTap([this] { openMenu(); });
}

Route* CustomPopupMenu::openMenu()
{
    AppNavigator* nav = AppNavigator::of(this);
    // Without a navigator there is nothing to push onto, so callers must be ready for a null
    // route.
    if (!nav)
        return nullptr;
    const ResponsiveSizes s = sizesOf(this);

    auto* list = new QWidget;
    auto* column = new QVBoxLayout(list);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // A list longer than the window scrolls inside it.
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("popupMenuScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area and the list stay transparent so that the panel's own fill shows through.
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(list);
    auto* panel = new Box(scroll);
    panel->setObjectName(QStringLiteral("popupMenu"));
    panel->setFill(_colors.scaffoldBgColor());
    panel->setRadius(4);
    // The shadow does not show on a dark page: there the menu gets an edge.
    if (_colors.isDark())
        panel->setBorder(_colors.dividerColor(), 1.0);
    auto* shadow = new QGraphicsDropShadowEffect(panel);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 80));
    panel->setGraphicsEffect(shadow);

    QPointer<AppNavigator> navGuard(nav);
    // Shared by the handlers of all entries and empty until the push below. The inner QPointer
    // turns null once the route is destroyed, so a late tap skips the removal.
    auto routeHolder = std::make_shared<QPointer<Route>>();
    for (int i = 0; i < _items.size(); ++i) {
        const CustomPopupItem& item = _items[i];
        const QColor color = item.color.value_or(_colors.textColor());
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(16, 0, 16, 0);
        layout->setSpacing(0);
        if (item.icon) {
            auto* icon = new QLabel;
            icon->setObjectName(QStringLiteral("popupItemIcon"));
            icon->setPixmap(appIconPixmap(*item.icon, s.si(20), color));
            layout->addWidget(icon);
            layout->addSpacing(s.wi(8));
        }
        auto* title = new QLabel(item.title);
        title->setObjectName(QStringLiteral("popupItemTitle"));
        title->setFont(AppFonts::weighted(700, s.s(14)));
        QPalette tp = title->palette();
        tp.setColor(QPalette::WindowText, color);
        title->setPalette(tp);
        layout->addWidget(title, 1);
        auto* entry = new SimpleButton(row);
        entry->setObjectName(QStringLiteral("popupItem%1").arg(i));
        entry->setFixedHeight(entryHeight);
        // The handler keeps its own copy of the action, because `item` is only a reference that
        // ends with this loop pass.
        auto onTap = item.onTap;
        entry->setOnTap([navGuard, routeHolder, onTap] {
            // The menu closes first, so the action may open a route of its own.
            if (navGuard && *routeHolder)
                navGuard->remove(*routeHolder);
            if (onTap)
                onTap();
        });
        column->addWidget(entry);
    }

    // Taken in the navigator's coordinates, which mapTo allows only for an ancestor of this
    // control. It is captured by value, so the menu does not follow a control that moves while it
    // is open.
    const QRect anchor(mapTo(nav, QPoint(0, 0)), size());
    Route::Options o;
    o.kind = Route::Kind::popup;
    o.name = QStringLiteral("CustomPopupMenu");
    o.barrierDismissible = true;
    o.placement = [anchor, list = QPointer<QWidget>(list)](const QRect& area, QWidget* content, double) {
        // The whole list with the panel's edge (a scroll area alone asks
        // for less than its content).
        QSize size = content->sizeHint();
        // Two extra pixels leave room for a one pixel edge on both sides. Three entries of 48
        // therefore ask for a height of 146.
        if (list)
            size = size.expandedTo(list->sizeHint() + QSize(2, 2));
        // Never taller than the window: the entries scroll instead, beside
        // their scroll bar.
        const int room = std::max(entryHeight, area.height() - 16);
        // In a window 600 high the limit is 584: twelve entries (578) fit, while thirteen (626)
        // are cut to 584 and get extra width for the scroll bar.
        if (size.height() > room) {
            size.setHeight(room);
            size.rwidth() += content->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
        }
        size.setWidth(std::clamp(size.width(), 112, 280));
        QRect r(QPoint(anchor.left(), anchor.bottom() + 1), size);
        if (r.right() > area.right())
            r.moveRight(area.right() - 8);
        // Flips the menu above the control. In an 800 x 600 area, a control from y = 540 to 579
        // would put a 146 high menu at 580 to 725, past the limit of 591, so it moves to 394 to
        // 539.
        if (r.bottom() > area.bottom() - 8)
            r.moveBottom(anchor.top() - 1);
        // The left and top margins are applied after the flip, since a tall menu above the control
        // could start outside the area. The bottom is checked once more because moving the top
        // down can push it out again.
        r.moveLeft(std::max(area.left() + 8, r.left()));
        r.moveTop(std::max(area.top() + 8, r.top()));
        if (r.bottom() > area.bottom() - 8)
            r.moveBottom(area.bottom() - 8);
        return r;
    };
    // Escape (or the back key) closes the menu as a tap outside does.
    SystemBack::install(panel, [] { return true; });
    Route* route = nav->push(panel, o);
    *routeHolder = route;
    return route;
}
