/*
 * Lets the user choose one opaque colour and hands it to a callback on saving. Swatches, wheel and
 * brightness bar keep no colour of their own: each builds one and passes it to setColor, which
 * stores it and writes it back to the marker, bar, preview and swatch rings. The wheel only emits
 * what was picked and waits for setMarker, while the bar signals on every change of value, so
 * _syncing stops the write-back from looping. openPlaceColorDialog wraps the dialog in a scroll
 * area and a card and pushes it as a route.
 */
#include "ui/pages/places_pages/place_color_dialog.h"

#include "core/config/app_text.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/box.h"
#include "ui/widgets/simple_button.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace {

// The dialog's content, scrolled where the window is lower than the
// dialog: it asks for the whole content's size, and the dialog's placement
// gives it what the window has.
class ColorDialogScroll : public QScrollArea {
public:
    explicit ColorDialogScroll(QWidget* content)
    {
        setObjectName(QStringLiteral("colorDialogScroll"));
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        // The content is resized to the viewport's width, so it has nothing to scroll sideways.
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        // A bar and the wheel, not a drag: a drag on the colour wheel or
        // the brightness bar picks a colour.
        setWidget(content);
        // The card shows through (the area fills its content by default).
        viewport()->setAutoFillBackground(false);
        // This has to follow setWidget, which turns the content's background filling on.
        content->setAutoFillBackground(false);
    }
    QSize sizeHint() const override
    {
        // The minimum can exceed the hint, so the larger of the two counts in each direction. The
        // bar's width is added even while no bar shows: content of 380 by 560 with a bar 14 wide
        // asks for 394 by 560, and a bar that appears later takes no room from the swatches.
        const QSize content = widget()->sizeHint().expandedTo(widget()->minimumSizeHint());
        return QSize(content.width() + verticalScrollBar()->sizeHint().width(), content.height());
    }
    // The height may shrink to 120 whatever the content needs, which is what lets a low window
    // squeeze the area until it scrolls.
    QSize minimumSizeHint() const override { return QSize(widget()->minimumSizeHint().width(), 120); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The content settles its size once its fonts and texts are in:
        // the card around asks again.
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        // The base filter must still see the event, as it keeps the scroll bars in step with the
        // content's size.
        return QScrollArea::eventFilter(watched, event);
    }
};

// One primary colour: a disc, ringed while it is the dialog's colour.
class PrimarySwatchButton : public SimpleButton {
public:
    PrimarySwatchButton(QColor color, std::function<void()> onTap) : _color(color)
    {
        setFixedSize(36, 36);
        setCursor(Qt::PointingHandCursor);
        setOnTap(std::move(onTap));
    }
    void setChosen(bool chosen)
    {
        // setColor calls this on every swatch for each step of a drag. The swatch colours all
        // differ, so at most two buttons get past this check and repaint.
        if (chosen == _chosen)
            return;
        _chosen = chosen;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The 36 pixel button leaves a disc 32 across, and the ring is inset by 5 more on each
        // side, so it lies inside the disc at 22 across.
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(Qt::NoPen);
        p.setBrush(_color);
        p.drawEllipse(r);
        if (_chosen) {
            p.setPen(QPen(Qt::white, 2.5));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(r.adjusted(5, 5, -5, -5));
        }
    }

private:
    QColor _color;
    bool _chosen = false;
};

} // namespace

// ------------------------------------------------------------------ wheel

PlaceColorWheel::PlaceColorWheel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("colorWheel"));
    setMinimumSize(220, 220);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(220);
    setCursor(Qt::CrossCursor);
}

QRectF PlaceColorWheel::disc() const
{
    // The smaller side sets the diameter and the disc is centred: a wheel of 380 by 220 gives 212,
    // starting at x 84 and y 4. Painting, picking and the marker all use this rectangle, so they
    // must keep sharing it.
    const double d = std::min(width(), height()) - 8.0;
    return QRectF((width() - d) / 2, (height() - d) / 2, d, d);
}

QColor PlaceColorWheel::colorAt(const QPointF& pos) const
{
    // Turns the offset from the centre into polar form. With a radius of 106, a point 53 above the
    // centre gives an angle of 90, so hue 0.25 and saturation 0.5.
    const QRectF r = disc();
    const QPointF v = pos - r.center();
    const double radius = r.width() / 2;
    const double distance = std::hypot(v.x(), v.y());
    // Hue 0 (red) at the right, growing counter-clockwise.
    double angle = std::atan2(-v.y(), v.x()) * 180 / std::numbers::pi;
    // atan2 answers from -180 to 180, with the lower half negative: straight down is -90 and
    // becomes 270.
    if (angle < 0)
        angle += 360;
    // The cap keeps a drag that leaves the disc on the rim, and the radius test avoids dividing by
    // zero in a widget too small for a disc.
    const double saturation = radius > 0 ? std::min(1.0, distance / radius) : 0;
    // A tiny negative angle plus 360 can round to exactly 360, which fmod brings back to 0.
    return QColor::fromHsvF(float(std::fmod(angle, 360.0) / 360.0), float(saturation), 1.0f);
}

QPointF PlaceColorWheel::pointOf(const QColor& color) const
{
    const QRectF r = disc();
    const double radius = r.width() / 2;
    // The inverse of colorAt. Qt reports hue -1 for greys; they are read as hue 0, which moves
    // nothing because their saturation of 0 puts them at the centre.
    const double hue = std::max(0.0, double(color.hsvHueF())) * 2 * std::numbers::pi;
    const double s = color.hsvSaturationF() * radius;
    return r.center() + QPointF(std::cos(hue) * s, -std::sin(hue) * s);
}

void PlaceColorWheel::setMarker(const QColor& color)
{
    // Nothing is emitted here, so the dialog can set the marker in answer to picked without
    // starting a loop.
    _marker = color;
    update();
}

void PlaceColorWheel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The cached image fits one disc size only; the next paint draws it anew.
    _wheel = QImage();
}

void PlaceColorWheel::paintEvent(QPaintEvent*)
{
    const QRectF r = disc();
    const qreal dpr = devicePixelRatioF();
    if (_wheel.isNull() && r.width() > 0) {
        // The image is made in device pixels to stay sharp on scaled screens: a disc of 212 at a
        // ratio of 1.5 needs 318 pixels a side.
        const int side = int(std::ceil(r.width() * dpr));
        _wheel = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
        _wheel.fill(Qt::transparent);
        const double radius = side / 2.0;
        for (int y = 0; y < side; ++y) {
            auto* line = reinterpret_cast<QRgb*>(_wheel.scanLine(y));
            for (int x = 0; x < side; ++x) {
                // Half a pixel is added to measure from the pixel's centre, which keeps the disc
                // symmetric.
                const double dx = x + 0.5 - radius, dy = y + 0.5 - radius;
                const double distance = std::hypot(dx, dy);
                if (distance > radius)
                    continue;
                double angle = std::atan2(-dy, dx) * 180 / std::numbers::pi;
                if (angle < 0)
                    angle += 360;
                // The same formula as colorAt, so a click picks the colour seen under it; change
                // both together. The colour is opaque, so its plain value is also its
                // premultiplied one.
                line[x] = QColor::fromHsvF(float(std::fmod(angle, 360.0) / 360.0), float(distance / radius), 1.0f).rgba();
            }
        }
        // With the ratio set, drawImage shows the 318 pixels over 212 logical units.
        _wheel.setDevicePixelRatio(dpr);
    }
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Round the rim smoothly: the image is clipped by an anti-aliased disc.
    QPainterPath clip;
    clip.addEllipse(r);
    p.setClipPath(clip);
    p.drawImage(r.topLeft(), _wheel);
    // The marker of a fully saturated colour is centred on the rim, and the clip would cut off its
    // outer half.
    p.setClipping(false);
    if (_marker.isValid()) {
        // Hue and saturation alone place the marker; its fill also shows the brightness.
        const QPointF at = pointOf(_marker);
        p.setBrush(_marker);
        p.setPen(QPen(Qt::white, 3));
        p.drawEllipse(at, 9, 9);
        p.setBrush(Qt::NoBrush);
        // The white ring covers radii 7.5 to 10.5, and this faint dark line at its outer edge sets
        // it off from the pale middle of the wheel.
        p.setPen(QPen(QColor(0, 0, 0, 90), 1));
        p.drawEllipse(at, 10.5, 10.5);
    }
}

void PlaceColorWheel::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT picked(colorAt(event->position()));
}

void PlaceColorWheel::mouseMoveEvent(QMouseEvent* event)
{
    // In a move event button() names no button, so the held ones are tested instead.
    if (event->buttons() & Qt::LeftButton)
        Q_EMIT picked(colorAt(event->position()));
}

// ------------------------------------------------------------------ dialog

const QList<QColor>& PlaceColorDialog::primarySwatches()
{
    // The primary colours of the material palette.
    static const QList<QColor> colors = {
        QColor(0xF4, 0x43, 0x36), QColor(0xE9, 0x1E, 0x63), QColor(0x9C, 0x27, 0xB0), QColor(0x67, 0x3A, 0xB7),
        QColor(0x3F, 0x51, 0xB5), QColor(0x21, 0x96, 0xF3), QColor(0x03, 0xA9, 0xF4), QColor(0x00, 0xBC, 0xD4),
        QColor(0x00, 0x96, 0x88), QColor(0x4C, 0xAF, 0x50), QColor(0x8B, 0xC3, 0x4A), QColor(0xCD, 0xDC, 0x39),
        QColor(0xFF, 0xEB, 0x3B), QColor(0xFF, 0xC1, 0x07), QColor(0xFF, 0x98, 0x00), QColor(0xFF, 0x57, 0x22),
        QColor(0x79, 0x55, 0x48), QColor(0x60, 0x7D, 0x8B)};
    return colors;
}

// The controls are all built before setColor first runs at the end, because it uses them without
// checking. An empty onSave is allowed, and an invalid start falls back to a green that is also
// one of the swatches.
PlaceColorDialog::PlaceColorDialog(const AppColors& colors, const QString& titleText, QColor start,
                                   std::function<void(const QColor&)> onSave, QWidget* parent)
    : QWidget(parent), _onSave(std::move(onSave))
{
    setObjectName(QStringLiteral("placeColorDialog"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);

    auto* title = new QLabel(titleText);
    title->setObjectName(QStringLiteral("colorDialogTitle"));
    title->setWordWrap(true);
    title->setFont(AppFonts::extraBold(17));
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, colors.textColor());
    title->setPalette(tp);
    col->addWidget(title);

    // Six to a row: the rows fit a phone's width as well as a desktop's.
    constexpr int swatchColumns = 6;
    auto* grid = new QGridLayout;
    grid->setSpacing(8);
    const QList<QColor>& swatches = primarySwatches();
    QList<PrimarySwatchButton*> buttons;
    for (int i = 0; i < swatches.size(); ++i) {
        auto* b = new PrimarySwatchButton(swatches[i], [this, c = swatches[i]] { setColor(c); });
        b->setObjectName(QStringLiteral("primarySwatch%1").arg(i));
        // Index 7 lands in row 1, column 1; the 18 colours fill three rows.
        grid->addWidget(b, i / swatchColumns, i % swatchColumns);
        buttons << b;
    }
    // The empty seventh column takes the spare width, so the swatches stay together at the left.
    grid->setColumnStretch(swatchColumns, 1);
    col->addLayout(grid);

    _wheel = new PlaceColorWheel;
    col->addWidget(_wheel);
    connect(_wheel, &PlaceColorWheel::picked, this, [this](const QColor& c) {
        // The wheel sets hue and saturation; the brightness bar keeps its own.
        setColor(QColor::fromHsvF(c.hsvHueF(), c.hsvSaturationF(), _brightness->value() / 255.0f));
    });

    _brightness = new QSlider(Qt::Horizontal);
    _brightness->setObjectName(QStringLiteral("colorBrightness"));
    _brightness->setRange(0, 255);
    // Set before the signal is connected, so it does not reach setColor while the dialog still has
    // no colour.
    _brightness->setValue(255);
    col->addWidget(_brightness);
    connect(_brightness, &QSlider::valueChanged, this, [this](int v) {
        // setColor is moving the bar itself; going on would rebuild the colour from rounded parts
        // and call setColor again from within.
        if (_syncing)
            return;
        // A grey has hue -1, which is raised to 0 here.
        const float hue = std::max(0.0f, _color.hsvHueF());
        setColor(QColor::fromHsvF(hue, _color.hsvSaturationF(), v / 255.0f));
    });

    auto* previewRow = new QHBoxLayout;
    _preview = new QWidget;
    _preview->setObjectName(QStringLiteral("colorPreview"));
    _preview->setFixedSize(44, 44);
    previewRow->addWidget(_preview);
    _previewText = new QLabel;
    _previewText->setFont(AppFonts::medium(15));
    QPalette pp = _previewText->palette();
    pp.setColor(QPalette::WindowText, colors.textColor());
    _previewText->setPalette(pp);
    previewRow->addWidget(_previewText, 1);
    col->addLayout(previewRow);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    AppPrimaryButton::Options cancel;
    cancel.colors = colors;
    cancel.title = appText(QStringLiteral("cancel"));
    cancel.color = Qt::white;
    cancel.textColor = AppColors::primary();
    cancel.borderColor = AppColors::primary();
    cancel.onTap = [this] { closeRouteOf(this); };
    auto* cancelButton = new AppPrimaryButton(cancel);
    cancelButton->setObjectName(QStringLiteral("colorCancelButton"));
    row->addWidget(cancelButton, 1);
    AppPrimaryButton::Options save;
    save.colors = colors;
    save.title = appText(QStringLiteral("save"));
    save.onTap = [this] {
        // The colour and the callback are copied first, so nothing after the close reads the
        // dialog's members.
        const QColor chosen = _color;
        const auto onSave = _onSave;
        closeRouteOf(this);
        if (onSave)
            onSave(chosen);
    };
    auto* saveButton = new AppPrimaryButton(save);
    saveButton->setObjectName(QStringLiteral("colorSaveButton"));
    // A low window scrolls the dialog; the buttons keep a finger's height.
    for (QWidget* b : {static_cast<QWidget*>(cancelButton), static_cast<QWidget*>(saveButton)})
        b->setMinimumHeight(44);
    row->addWidget(saveButton, 1);
    col->addLayout(row);

    // The swatch of the dialog's colour is ringed.
    _swatchRing = [buttons, swatches](const QColor& c) {
        // rgb() leaves alpha out of the comparison. A colour that equals no swatch clears every
        // ring.
        for (int i = 0; i < buttons.size(); ++i)
            buttons[i]->setChosen(swatches[i].rgb() == c.rgb());
    };
    setColor(start.isValid() ? start : QColor(0x4C, 0xAF, 0x50));
}

void PlaceColorDialog::setColor(const QColor& color)
{
    // Colours from the wheel and the bar arrive in HSV form; storing RGB gives the swatch
    // comparison and the hex text one form, and any alpha of the start colour is dropped.
    _color = color.toRgb();
    _color.setAlpha(255);
    _wheel->setMarker(_color);
    _syncing = true;
    // The HSV value is the largest channel, so F44336 moves the bar to 244. The flag must be up
    // around this call, since it emits valueChanged at once.
    _brightness->setValue(_color.value());
    _syncing = false;
    _preview->setStyleSheet(QStringLiteral("background: %1; border-radius: 10px; border: 1px solid rgba(0,0,0,40);")
                                .arg(_color.name()));
    _previewText->setText(_color.name(QColor::HexRgb).toUpper());
    if (_swatchRing)
        _swatchRing(_color);
}

void openPlaceColorDialog(QWidget* context, const QString& title, QColor start,
                          std::function<void(const QColor&)> onSave)
{
    // The colours are read once, on opening, and serve both the card and the dialog.
    const AppColors colors = AppStateSource::currentColors();
    auto* dialog = new PlaceColorDialog(colors, title, start, std::move(onSave));
    auto* scroll = new ColorDialogScroll(dialog);
    auto* frame = new Box(scroll);
    frame->setObjectName(QStringLiteral("placeColorFrame"));
    frame->setFill(colors.cardColor());
    frame->setRadius(16);
    frame->setPadding(QMargins(20, 20, 20, 16));
    pushAppDialog(frame, context, QStringLiteral("PlaceColorDialog"), true, 420);
}
