/*
 * Builds what a screen shows in place of its content while that loads, fails or is empty, and the
 * warning strips. The loading ring is painted from the value of a looping animation that is
 * started when the widget is shown and stopped when it is hidden. The error view runs the caller's
 * retry from its button, and RefErrorScreen makes one without a retry after logging the error. The
 * empty view takes its picture from a cache that its instances share. The main till strip reads
 * the link's state once and then follows its signal.
 */
#include "ui/widgets/state_views.h"

#include "core/network/api.h"
#include "core/config/asset_paths.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_theme.h"
#include "core/config/app_text.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/dis.h"

#include <QDebug>
#include <QHash>
#include <QImageReader>
#include <QLabel>
#include <QLoggingCategory>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

// With QtDebugMsg as the threshold, debug lines of this category are on unless the logging rules
// turn them off.
Q_LOGGING_CATEGORY(lcScreens, "till.screens", QtDebugMsg)

AppLoadingScreen::AppLoadingScreen(QMargins insets, QWidget* parent) : QWidget(parent), _insets(insets)
{
    setObjectName(QStringLiteral("appLoadingScreen"));
    _spin = new QVariantAnimation(this);
    _spin->setStartValue(0.0);
    _spin->setEndValue(360.0);
    // One full turn a second; the loop count of -1 repeats it until hideEvent() stops it.
    _spin->setDuration(1000);
    _spin->setLoopCount(-1);
    // Only the ring is drawn again at each step: the screen around it stays.
    connect(_spin, &QVariantAnimation::valueChanged, this,
            [this] { update(ringBox().toAlignedRect().adjusted(-2, -2, 2, 2)); });
}

QRectF AppLoadingScreen::ringBox() const
{
    // The centre is taken on a QRectF because QRect::center() works in whole pixels: for a width
    // of 400 it gives 199, where the true middle is 200. With a left inset of 100 in a 400 x 300
    // widget the area's centre is (250, 150), so the box starts at (210, 110).
    QRectF box(0, 0, 80, 80);
    box.moveCenter(QRectF(rect().marginsRemoved(_insets)).center());
    return box;
}

QSize AppLoadingScreen::sizeHint() const
{
    return QSize(80 + _insets.left() + _insets.right(), 80 + _insets.top() + _insets.bottom());
}

void AppLoadingScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Starting an animation that already runs has no effect, so repeated show events do not make
    // the ring jump back.
    _spin->start();
}

void AppLoadingScreen::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A hidden ring would otherwise keep the animation timer ticking for nothing.
    _spin->stop();
}

void AppLoadingScreen::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = ringBox();
    const double stroke = 8;
    // A pen paints half its width on each side of the path, so the path lies 4 pixels inside the
    // box: a ring of 72 x 72 whose outer edge just touches the 80 x 80 box.
    const QRectF ring = box.adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QPen pen(AppColors::primary(), stroke);
    // Square caps lengthen each end of the arc by half the stroke, so the gap looks a little
    // smaller than a quarter turn.
    pen.setCapStyle(Qt::SquareCap);
    p.setPen(pen);
    const double angle = _spin->currentValue().toDouble();
    // drawArc() counts in sixteenths of a degree and anticlockwise, so the negated angle turns the
    // ring clockwise. At 90 degrees the start is -1440; the span stays 4320, three quarters of the
    // circle.
    p.drawArc(ring, int(-angle * 16), 270 * 16);
}

AppLoadingScreen* RefLoadingScreen()
{
    // Made without a parent: the caller owns it until it is placed in a layout or given a parent.
    return new AppLoadingScreen();
}

AppErrorScreen::AppErrorScreen(const AppColors& colors, std::function<void()> retry, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appErrorScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);
    // This stretch and its twin at the end share the spare height equally, which keeps the content
    // in the middle.
    layout->addStretch();
    QWidget* title = AppText::bold16(appText(QStringLiteral("sorryErrorText")));
    // findChild() searches below the returned widget, not the widget itself; if it finds no label
    // the title keeps the colour it came with.
    if (auto* label = title->findChild<QLabel*>()) {
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, colors.textColor());
        label->setPalette(pal);
    }
    layout->addWidget(title, 0, Qt::AlignHCenter);
    _hint = new QLabel(this);
    _hint->setObjectName(QStringLiteral("errorHint"));
    _hint->setWordWrap(true);
    _hint->setAlignment(Qt::AlignHCenter);
    _hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QPalette hintPalette = _hint->palette();
    hintPalette.setColor(QPalette::WindowText, colors.textColor());
    _hint->setPalette(hintPalette);
    // A hidden widget takes no room in a layout, so the title and the button stand together until
    // setHint() gives a text.
    _hint->hide();
    // The whole width, so that its lines wrap to the room there is.
    layout->addWidget(_hint);
    AppPrimaryButton::Options o;
    o.colors = colors;
    o.title = appText(QStringLiteral("tryAgain"));
    o.radius = 14;
    o.insets = QMargins(24, 12, 24, 12);
    // The button keeps its own copy of `retry`, so whatever the function refers to must live as
    // long as this view does.
    o.onTap = [retry] {
        if (!retry)
            return;
        // A failing refresh stays on this view.
        try {
            // This runs while Qt handles an event, and Qt does not support exceptions that pass
            // through its event loop.
            retry();
        } catch (...) {
        }
    };
    auto* button = new AppPrimaryButton(std::move(o));
    button->setObjectName(QStringLiteral("tryAgainButton"));
    layout->addWidget(button, 0, Qt::AlignHCenter);
    layout->addStretch();
}

void AppErrorScreen::setHint(const QString& text)
{
    _hint->setText(text);
    // An empty text hides the label again and gives its room back.
    _hint->setVisible(!text.isEmpty());
}

AppErrorScreen* RefErrorScreen(const AppColors& colors, const QString& error, const QString& stackTrace)
{
    // noquote() writes the strings as they are, so a stack trace keeps its line breaks instead of
    // showing them escaped.
    qCDebug(lcScreens).noquote() << "RefErrorScreen saying: " << error << stackTrace;
    return new AppErrorScreen(colors);
}

AppEmptyWidget::AppEmptyWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("appEmptyWidget"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(24);
    layout->addStretch();
    auto* picture = new QLabel;
    picture->setObjectName(QStringLiteral("emptyPicture"));
    picture->setAlignment(Qt::AlignCenter);
    auto* text = new QLabel(appText(QStringLiteral("dataNotFound")));
    text->setObjectName(QStringLiteral("emptyText"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(picture, 0, Qt::AlignHCenter);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch();
    // Colour, picture side and font depend on the theme and the scale, so they are set in this
    // callback and not once in the constructor.
    whenScaled(this, [picture, text](const ResponsiveSizes& s) {
        // The words in the text colour of the theme the view is shown in.
        const QColor ink = AppStateSource::currentColors().textColor();
        // Setting a palette sends change events, so it is done only when the colour really
        // differs.
        if (text->palette().color(QPalette::WindowText) != ink) {
            QPalette palette = text->palette();
            palette.setColor(QPalette::WindowText, ink);
            text->setPalette(palette);
        }
        const int side = s.si(100);
        // The label has its size whether or not a picture can be read, so the words below it stay
        // in place.
        picture->setFixedSize(side, side);
        if (const QPixmap pixmap = emptyPicture(side); !pixmap.isNull())
            picture->setPixmap(pixmap);
        text->setFont(AppFonts::extraBold(s.s(20)));
    });
}

QPixmap AppEmptyWidget::emptyPicture(int side)
{
    // Decoding and scaling the picture costs more than building the rest of
    // a page; every empty view of one size shows the same pixels.
    static QHash<int, QPixmap> pictures;
    // A hit returns a QPixmap that shares its pixels with the cached one, so nothing is decoded or
    // copied.
    if (auto it = pictures.constFind(side); it != pictures.constEnd())
        return *it;
    QImageReader reader(AssetPaths::file(QStringLiteral("images/out-of-stock.png")));
    // The reader is made to deliver a square, whatever the file's proportions, so the scaling
    // below gives exactly side x side.
    reader.setScaledSize(QSize(200, 200));
    const QImage image = reader.read();
    // A failed read is not stored, so the next call tries the file again.
    if (image.isNull())
        return {};
    // Keeps the cache small while sizes change: it holds up to nine pictures, and the next new
    // size empties it before going in. Labels keep their pictures, since a QPixmap shares its data
    // by reference count.
    if (pictures.size() > 8)
        pictures.clear();
    return *pictures.insert(
        side, QPixmap::fromImage(image.scaled(side, side, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)));
}

QLabel* newAlertBanner(const QString& text, QWidget* parent)
{
    auto* banner = new QLabel(text, parent);
    banner->setAlignment(Qt::AlignCenter);
    banner->setWordWrap(true);
    banner->setMargin(8);
    QFont font = banner->font();
    font.setBold(true);
    banner->setFont(font);
    banner->setStyleSheet(QStringLiteral("QLabel { background: #C62828; color: white; }"));
    return banner;
}

QWidget* newMainTillBanner(QWidget* parent)
{
    QLabel* banner = newAlertBanner(appText(QStringLiteral("mainTillOffline")), parent);
    banner->setObjectName(QStringLiteral("mainTillBanner"));
    MainTillLink& link = MainTillLink::instance();
    // The signal tells of later changes, so the state at this moment has to be read here.
    banner->setVisible(!link.reachable());
    // The banner is the connection's context object: when it is destroyed the connection goes too,
    // and the link never calls into a deleted label.
    QObject::connect(&link, &MainTillLink::reachableChanged, banner,
                     [banner](bool reachable) { banner->setVisible(!reachable); });
    return banner;
}
