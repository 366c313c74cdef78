/*
 * Picks a screen class from the window's width and scales design lengths by the window's size,
 * while a phone gets each length back unscaled.
 */
#include "core/config/responsive_sizes.h"

#include <cmath>

DeviceType getDeviceType(const QSizeF& window)
{
    if (window.width() >= 1200)
        return DeviceType::desktop;
    if (window.width() >= 600)
        return DeviceType::tablet;
    return DeviceType::mobile;
}

double ResponsiveSizes::s(double x) const
{
    if (_type == DeviceType::mobile)
        return x;
    // 1766.99 is about the diagonal of 1440 by 1024, so x stays practically unchanged at that
    // size.
    const double diagonal = std::sqrt(_window.width() * _window.width() + _window.height() * _window.height());
    return x / 1766.99 * diagonal;
}

double ResponsiveSizes::w(double x) const
{
    if (_type == DeviceType::mobile)
        return x;
    return x / 1440.0 * _window.width();
}

double ResponsiveSizes::h(double x) const
{
    if (_type == DeviceType::mobile)
        return x;
    return x / 1024.0 * _window.height();
}

double ResponsiveSizes::aspectRatio() const
{
    return _type == DeviceType::tablet ? 2.0 : 2.5;
}
