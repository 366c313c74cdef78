#pragma once
// The system's back request: the back key, the mouse's back button, a
// finger swiped in from the window's left edge and, where the page asks for
// it, Escape. It goes to the page of
// the window's top-most route only (a page under a sheet or another page
// hears nothing), wherever the keyboard focus is.
//
//   SystemBack::install(this, [this] { return handleBackRequest(); });

#include <functional>

class QWidget;

namespace SystemBack {

// `handler` answers each back request while `page` lies in the top route of
// its navigator and is shown: true lets the navigator close that route
// (AppRouter::close), false means the page handled it itself. Ends with
// `page`. With `escape`, Escape is a back request too.
void install(QWidget* page, std::function<bool()> handler, bool escape = true);

// The distance a swipe from the left edge (started within kEdge pixels of
// it) must travel to the right to count as a back request.
constexpr int kEdge = 24;
constexpr int kSwipe = 100;

} // namespace SystemBack
