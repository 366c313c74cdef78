/*
 * Paints a download progress ring in a dialog and gives the updater controller the callbacks that
 * open it, close it and report errors. A change of the progress object runs refresh(), which sets
 * the label and the bar and asks for a repaint; paintEvent() then reads the same object for the
 * arc. That object is held by a weak pointer, so a dialog that outlives it falls back to zero.
 */
#include "ui/screens/settings/updater_dialog_screen.h"

#include "core/config/app_colors.h"
#include "core/config/app_text.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/show_toast.h"

#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

namespace {
// The ring's size and top offset in pixels, shared by the layout margin, the label's position and
// the painting, which have to agree.
constexpr int kRing = 120;
constexpr int kRingTop = 24;
} // namespace

UpdaterDialogScreen::UpdaterDialogScreen(UpdateProgress* progress, QWidget* parent)
    : QWidget(parent), _progress(progress)
{
    setObjectName(QStringLiteral("updaterDialog"));
    const AppColors colors = AppStateSource::currentColors();
    auto* column = new QVBoxLayout(this);
    // The ring is painted rather than laid out, so the top margin keeps its place free: 24 + 120 +
    // 16 = 160 pixels.
    column->setContentsMargins(24, kRingTop + kRing + 16, 24, 24);
    column->setSpacing(12);

    // The percentage sits inside the ring, under the download icon.
    _percent = new QLabel(this);
    _percent->setObjectName(QStringLiteral("updaterPercent"));
    _percent->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    _percent->setFont(AppFonts::weighted(600, 16));
    QPalette pp = _percent->palette();
    pp.setColor(QPalette::WindowText, colors.textColor());
    _percent->setPalette(pp);
    _busy = new QProgressBar;
    _busy->setObjectName(QStringLiteral("updaterIndeterminate"));
    // An equal minimum and maximum of 0 puts a QProgressBar into its moving busy state.
    _busy->setRange(0, 0);
    _busy->setTextVisible(false);
    _busy->setFixedHeight(8);
    _busy->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 4px; background: #E0E0E0; }"
                                        "QProgressBar::chunk { border-radius: 4px; background: %1; }")
                             .arg(AppColors::primary().name()));
    _busy->hide();
    column->addWidget(_busy);

    auto* text = new QLabel(appText(QStringLiteral("downloadingUpdates")));
    text->setAlignment(Qt::AlignCenter);
    text->setWordWrap(true);
    text->setFont(AppFonts::weighted(400, 15));
    text->setPalette(pp);
    column->addWidget(text);

    AppPrimaryButton::Options o{.colors = colors};
    o.title = appText(QStringLiteral("cancel"));
    o.color = AppColors::warning();
    o.borderColor = AppColors::warning();
    o.onTap = [this] {
        // Copied to a local first because closing may destroy the dialog, and _progress with it.
        // After close() nothing is read through this.
        QPointer<UpdateProgress> progress = _progress;
        AppRouter::close(this);
        if (progress)
            progress->setValue(UpdateProgress::cancelled);
    };
    auto* cancel = new AppPrimaryButton(o);
    cancel->setObjectName(QStringLiteral("updaterCancelButton"));
    column->addWidget(cancel);

    if (progress)
        connect(progress, &UpdateProgress::changed, this, &UpdaterDialogScreen::refresh);
    // Fills in the first values, since changed has not been emitted for this dialog yet. With no
    // progress object this is the only refresh, and it shows 0.00 %.
    refresh();
}

void UpdaterDialogScreen::refresh()
{
    // Negative values are shown as zero; 37.456 becomes "37.46 %".
    const double value = _progress ? std::max(0.0, _progress->value()) : 0.0;
    _percent->setText(QString::number(value, 'f', 2) + QStringLiteral(" %"));
    const bool unknown = _progress && _progress->isSizeUnknown();
    _percent->setVisible(!unknown);
    _busy->setVisible(unknown);
    // The arc is painted by hand, so changing the child widgets alone would not redraw it.
    update();
}

void UpdaterDialogScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The label is outside the layout and must be placed again at each resize. At a width of 320
    // it starts at x = 108, y = 86, just under the ring's centre at y = 84.
    _percent->setGeometry((width() - kRing) / 2 + 8, kRingTop + kRing / 2 + 2, kRing - 16, 26);
}

void UpdaterDialogScreen::paintEvent(QPaintEvent*)
{
    const AppColors colors = AppStateSource::currentColors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colors.cardColor());
    p.drawRoundedRect(rect(), 16, 16);

    const QRectF ring((width() - kRing) / 2.0, kRingTop, kRing, kRing);
    const bool unknown = _progress && _progress->isSizeUnknown();
    const double value = _progress && !unknown ? std::clamp(_progress->value(), 0.0, 100.0) : 0.0;
    QPen track(colors.textColor(), 8);
    QColor faint = colors.textColor();
    faint.setAlpha(40);
    track.setColor(faint);
    p.setPen(track);
    p.setBrush(Qt::NoBrush);
    // An 8 pixel pen is centred on its path, so an inset of 4 keeps the stroke within the ring's
    // square. The arc below uses the same inset to lie exactly on the track.
    p.drawEllipse(ring.adjusted(4, 4, -4, -4));
    const QRectF glyph(ring.center().x() - 14, ring.center().y() - 30, 28, 28);
    // The upload icon turned by 180 degrees points down and serves as the download sign.
    p.drawPixmap(glyph.toRect(), appIconPixmap(AppIcon::upload, 28, AppColors::primary(), devicePixelRatioF())
                                     .transformed(QTransform().rotate(180)));
    QPen arc(AppColors::primary(), 8, Qt::SolidLine, Qt::RoundCap);
    p.setPen(arc);
    // Qt counts arcs in sixteenths of a degree, from three o'clock and counterclockwise. Starting
    // at 90 * 16 means the top, and the negative span runs clockwise: 25 % gives -1440, a quarter
    // turn.
    p.drawArc(ring.adjusted(4, 4, -4, -4), 90 * 16, -int(value / 100.0 * 360 * 16));
}

void showUpdaterDialog(QWidget* context, UpdateProgress* progress)
{
    pushAppDialog(new UpdaterDialogScreen(progress), context, QStringLiteral("UpdaterDialogScreen"), false);
}

AppUpdaterController::Screen updaterScreenFor(QWidget* context)
{
    // The controller may keep these callbacks longer than the sheet lives. Each one checks the
    // guard and does nothing once the widget is gone.
    QPointer<QWidget> guard(context);
    AppUpdaterController::Screen screen;
    screen.showUpdateDialog = [guard](UpdateProgress* progress) {
        if (guard)
            showUpdaterDialog(guard, progress);
    };
    screen.closeTop = [guard] {
        if (guard)
            AppRouter::close(guard);
    };
    screen.showError = [guard](const QString& key) {
        if (guard)
            ShowToast::error(guard, appText(key));
    };
    return screen;
}
