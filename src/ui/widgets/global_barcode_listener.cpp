#include "ui/widgets/global_barcode_listener.h"

#include "core/utils/clock.h"
#include "ui/config/app_router.h"

#include <QApplication>
#include <QKeyEvent>
#include <QVBoxLayout>

GlobalBarcodeListener::GlobalBarcodeListener(QWidget* child, std::function<void(const QString&)> onScan,
                                             int maxKeyGapMs, int minLength, QWidget* parent)
    : QWidget(parent), _onScan(std::move(onScan)),
      _burst(BarcodeBurst::Options{.maxKeyGapMicros = qint64(maxKeyGapMs) * 1000, .minLength = minLength})
{
    setObjectName(QStringLiteral("globalBarcodeListener"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (child)
        layout->addWidget(child);
    qApp->installEventFilter(this);
}

GlobalBarcodeListener::~GlobalBarcodeListener()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool GlobalBarcodeListener::eventFilter(QObject* watched, QEvent* event)
{
    // Hardware keys reach the process through its windows, once each; the
    // deliveries to widgets that follow are the same key.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType())
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->isAutoRepeat())
        return false;
    const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
    if (auto scan = _burst.keyDown(Clock::nowMicros(), enter, key->text())) {
        if (_onScan && takesScans())
            _onScan(*scan);
    }
    return false;
}

bool GlobalBarcodeListener::takesScans() const
{
    // Only the top-most shown page: a page under another page, or under a
    // dialog, leaves the scan to what is on top. A route that works for
    // the page below it (a side sheet, the phone's product menu; their
    // content has the property `scansGoBelow`) does not take it away.
    AppNavigator* nav = AppNavigator::of(this);
    Route* route = nav ? nav->routeOf(this) : nullptr;
    if (!route)
        return isVisible(); // not in a navigator: a window of its own
    const QList<Route*> routes = nav->routes();
    for (qsizetype i = routes.indexOf(route) + 1; i < routes.size(); ++i) {
        const QWidget* content = routes[i]->content();
        if (!content || !content->property(scansGoBelowProperty).toBool())
            return false;
    }
    // Covered routes are hidden as a whole: the listener counts as shown
    // when it is shown within its route.
    return route->frame() && isVisibleTo(route->frame());
}
