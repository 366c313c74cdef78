/*
 * Themes a root widget and derives sizes from the window a widget is in. screenSizesOf adds to
 * sizesOf a fallback window and a read count kept in ScreenClassSignal, while whenScaled hangs a
 * hook on a widget that asks sizesOf again at each show. A resize alone does not rerun that hook.
 */
#include "ui/config/app_theme.h"

#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

void applyAppTheme(QWidget* root, const AppColors& colors)
{
    root->setPalette(colors.palette());
    root->setAutoFillBackground(true);
    root->setFont(AppFonts::regular(14));
}

ResponsiveSizes sizesOf(const QWidget* widget)
{
    const QWidget* window = widget ? widget->window() : nullptr;
    return ResponsiveSizes(window ? QSizeF(window->size()) : QSizeF(1440, 1024));
}

ResponsiveSizes screenSizesOf(const QWidget* widget)
{
    ScreenClassSignal::setReads(ScreenClassSignal::reads() + 1);
    const QWidget* window = widget ? widget->window() : nullptr;
    // A widget without a parent is its own window, so its size says nothing yet about where it
    // will be placed.
    if ((!window || window == widget || !window->isVisible()) && AppNavigator::root())
        return sizesOf(AppNavigator::root());
    return sizesOf(widget);
}

ScreenClassSignal* ScreenClassSignal::instance()
{
    static ScreenClassSignal signal;
    return &signal;
}

void ScreenClassSignal::notify()
{
    if (_queued)
        return;
    _queued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the emit, so a notify() made by a slot of changed() queues another round.
        _queued = false;
        Q_EMIT changed();
    });
}

QString cssColor(const QColor& color)
{
    // Alpha is written as 0 to 255, not as a fraction: black54() gives "rgba(0, 0, 0, 138)".
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(color.alpha());
}

namespace {
class ScaleHook : public QObject {
public:
    // The widget owns the hook, so the callback lives until the widget is destroyed.
    ScaleHook(QWidget* widget, std::function<void(const ResponsiveSizes&)> apply)
        : QObject(widget), _widget(widget), _apply(std::move(apply))
    {
        widget->installEventFilter(this);
    }
    void run() { _apply(sizesOf(_widget)); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == _widget && event->type() == QEvent::Show)
            run();
        return false;
    }

private:
    QWidget* _widget;
    std::function<void(const ResponsiveSizes&)> _apply;
};
} // namespace

void whenScaled(QWidget* widget, std::function<void(const ResponsiveSizes&)> apply)
{
    auto* hook = new ScaleHook(widget, std::move(apply));
    hook->run();
}
