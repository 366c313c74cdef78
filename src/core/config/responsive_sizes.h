#pragma once
// Screen classes and the scaling of design sizes to the window. The screens
// were drawn for a window of 1440 by 1024 logical pixels; on a tablet or
// desktop every length scales with the window, on a phone it stays as drawn.

#include <QSizeF>

enum class DeviceType { mobile, tablet, desktop };

// By the window's logical width: 1200 or more desktop, 600 or more tablet.
DeviceType getDeviceType(const QSizeF& window);

class ResponsiveSizes {
public:
    explicit ResponsiveSizes(const QSizeF& window) : _window(window), _type(getDeviceType(window)) {}

    DeviceType deviceType() const { return _type; }
    QSizeF window() const { return _window; }

    // Font sizes, icon sizes and square boxes: by the window's diagonal.
    double s(double x) const;
    // Horizontal lengths: by the window width.
    double w(double x) const;
    // Vertical lengths: by the window height.
    double h(double x) const;
    // Width-to-height ratio of grid cells.
    double aspectRatio() const;

    // The same, rounded to whole pixels for widget geometry.
    int si(double x) const { return int(s(x) + 0.5); }
    int wi(double x) const { return int(w(x) + 0.5); }
    int hi(double x) const { return int(h(x) + 0.5); }

private:
    QSizeF _window;
    DeviceType _type;
};
