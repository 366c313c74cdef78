#pragma once
// The colour dialog of the place editor and of the table colours settings:
// a title, the primary colour swatches, a colour wheel (hue round it,
// saturation out from its centre) with a brightness bar under it, a preview
// of the dialog's colour, and the two buttons "cancel" and "save", on a
// card whose content scrolls where the window is too low for it. Picking changes only the dialog's own
// colour; "save" hands it to `onSave` and closes the dialog, "cancel" (or a
// tap outside) closes it and hands nothing.
//
// Object names: "placeColorDialog", its swatches "primarySwatch0".. in the
// order of primarySwatches(), "colorWheel", "colorBrightness",
// "colorPreview", "colorCancelButton" and "colorSaveButton".

#include "core/config/app_colors.h"

#include <QColor>
#include <QImage>
#include <QList>
#include <QWidget>

#include <functional>

class QLabel;
class QSlider;

// The hue and saturation disc.
class PlaceColorWheel : public QWidget {
    Q_OBJECT
public:
    explicit PlaceColorWheel(QWidget* parent = nullptr);

    // The colour at a point of the disc (at full brightness); a point
    // outside the disc takes the colour of the rim in its direction.
    QColor colorAt(const QPointF& pos) const;
    // The point of the disc showing `color`'s hue and saturation.
    QPointF pointOf(const QColor& color) const;
    void setMarker(const QColor& color);

Q_SIGNALS:
    // Hue and saturation picked on the disc, at full brightness.
    void picked(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF disc() const;

    QImage _wheel;
    QColor _marker;
};

class PlaceColorDialog : public QWidget {
    Q_OBJECT
public:
    PlaceColorDialog(const AppColors& colors, const QString& title, QColor start,
                     std::function<void(const QColor&)> onSave, QWidget* parent = nullptr);

    // The primary colours offered as swatches, in their order.
    static const QList<QColor>& primarySwatches();
    QColor color() const { return _color; }
    void setColor(const QColor& color);

private:
    QColor _color;
    std::function<void(const QColor&)> _onSave;
    PlaceColorWheel* _wheel;
    QSlider* _brightness;
    QWidget* _preview;
    QLabel* _previewText;
    std::function<void(const QColor&)> _swatchRing;
    bool _syncing = false;
};

// Opens the dialog over `context` (a centred dialog of the window's route
// stack) under `title`, starting from `start`.
void openPlaceColorDialog(QWidget* context, const QString& title, QColor start,
                          std::function<void(const QColor&)> onSave);
