#include "ui/config/scroll_behavior.h"

#include <QAbstractScrollArea>
#include <QScroller>
#include <QScrollerProperties>

void enableKineticScrolling(QAbstractScrollArea* area)
{
    QWidget* viewport = area->viewport();
    // Touches reach widgets as synthesized mouse presses, so the left-button
    // gesture serves fingers and the mouse alike.
    QScroller::grabGesture(viewport, QScroller::LeftMouseButtonGesture);
    QScrollerProperties props = QScroller::scroller(viewport)->scrollerProperties();
    props.setScrollMetric(QScrollerProperties::OvershootDragResistanceFactor, 0.3);
    props.setScrollMetric(QScrollerProperties::OvershootScrollDistanceFactor, 0.1);
    props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy, QScrollerProperties::OvershootAlwaysOff);
    props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy, QScrollerProperties::OvershootAlwaysOff);
    QScroller::scroller(viewport)->setScrollerProperties(props);
}

void HorizontalScrollBehavior::install(QAbstractScrollArea* area)
{
    enableKineticScrolling(area);
    // The tabs and chips of a row take their press at once; a drag that
    // follows scrolls the row. Held back until the scroller knew that no
    // drag starts, the press of a tab in a row that fits its window was
    // never handed on, and the tap was lost.
    QScroller* scroller = QScroller::scroller(area->viewport());
    QScrollerProperties props = scroller->scrollerProperties();
    props.setScrollMetric(QScrollerProperties::MousePressEventDelay, 0.0);
    scroller->setScrollerProperties(props);
}
