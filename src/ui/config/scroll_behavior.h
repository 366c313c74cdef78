#pragma once
// Finger scrolling of lists on the touch till.

class QAbstractScrollArea;

// Kinetic scrolling by dragging the list's content with a finger or the mouse.
void enableKineticScrolling(QAbstractScrollArea* area);

namespace HorizontalScrollBehavior {
// Lets touch, mouse and trackpad drag a horizontal list.
void install(QAbstractScrollArea* area);
} // namespace HorizontalScrollBehavior
