#pragma once
// The toolkit side of the colour sets: the window palette and fonts, sizes
// scaled to the window a widget sits in, and colour texts for style sheets.

#include "core/config/app_colors.h"
#include "core/config/responsive_sizes.h"

#include <QObject>

#include <functional>

class QWidget;

// Applies the theme of `colors` to `root` and its children: palette (page
// background, cards, text, buttons, primary green) and the "Regular" font.
void applyAppTheme(QWidget* root, const AppColors& colors);

// Sizes scaled to the window that `widget` is shown in.
ResponsiveSizes sizesOf(const QWidget* widget);

// The sizes of the window a screen is laid out for. A screen builds its body
// before it is placed in the window; until then the window of the
// application's navigator counts.
ResponsiveSizes screenSizesOf(const QWidget* widget);

// Told when a window's resize moves it to another screen class (a tablet
// turned between portrait and landscape, a window dragged narrower than a
// phone): every screen body built for the old class builds again, on the
// page shown and on the pages hidden below it alike.
class ScreenClassSignal : public QObject {
    Q_OBJECT
public:
    static ScreenClassSignal* instance();
    // Tells, on the next turn of the loop, one time for any number of
    // calls before it.
    void notify();

    // How many times screenSizesOf was read: a builder of a screen body
    // compares it before and after a build to learn whether the body
    // depends on the screen class (and puts it back, so that the body
    // around it does not count a read of a body built inside it).
    static quint64 reads() { return _reads; }
    static void setReads(quint64 reads) { _reads = reads; }

Q_SIGNALS:
    void changed();

private:
    bool _queued = false;
    static inline quint64 _reads = 0;
};

// "rgba(r, g, b, a)" for style sheets.
QString cssColor(const QColor& color);

// Colours the screens use beside the colour-set getters.
namespace AppPalette {
inline QColor textOn(const AppColors& c) { return c.textColor(); }
inline QColor black87() { return QColor::fromRgba(0xDD000000); }
inline QColor black54() { return QColor::fromRgba(0x8A000000); }
inline QColor black38() { return QColor::fromRgba(0x61000000); }
} // namespace AppPalette

// Runs `apply` with the sizes of the widget's window now and each time the
// widget is shown, so scaled fonts and lengths follow the window they end up
// in.
void whenScaled(QWidget* widget, std::function<void(const ResponsiveSizes&)> apply);
