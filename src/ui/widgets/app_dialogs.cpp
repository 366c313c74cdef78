/*
 * Builds dialog cards and side sheets and pushes them as modal routes on the window's
 * AppNavigator, each with a placement callback that computes its rectangle from the window area.
 * Buttons write their answer into shared state and then remove the route; the waiting coroutine
 * wakes on the route's result and reads that answer. The confirmation and the two-button question
 * share one builder, while the receipt question assembles its own card. Side sheets go through
 * AppCustomDialog, and a tap outside one first checks for typed input. Without a navigator nothing
 * is shown and the functions return their null or negative result.
 */
#include "ui/widgets/app_dialogs.h"

#include "ui/widgets/global_barcode_listener.h"

#include "core/config/app_colors.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"
#include "core/config/app_text.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/box.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/state_views.h"
#include "core/utils/async.h"

#include <QGraphicsEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The side sheet's shadow, drawn as rings of falling strength around the
// panel's outline. A blurring effect would blur the whole sheet again at
// every repaint inside it (each key typed, each blink of the caret); the
// rings cost a few strokes.
class SheetShadowEffect : public QGraphicsEffect {
public:
    SheetShadowEffect(double cornerRadius, QObject* parent) : QGraphicsEffect(parent), _corner(cornerRadius) {}

    // Must cover whatever draw() paints, or the outer rings would be cut off or left behind on
    // repaint. The outermost ring lies 7.5 out with a pen 1 wide, so it reaches 8, which is
    // kSpread; the shift by -1 makes that 9 on the left.
    QRectF boundingRectFor(const QRectF& rect) const override
    {
        return rect.adjusted(-kSpread + kOffsetX, -kSpread, kSpread, kSpread);
    }

protected:
    void draw(QPainter* painter) override
    {
        // The rings follow the source's rectangle moved one unit left, which makes the shadow
        // slightly wider on the side that faces the page.
        const QRectF r = sourceBoundingRect(Qt::LogicalCoordinates).translated(kOffsetX, 0);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setBrush(Qt::NoBrush);
        // Ring d lies d + 0.5 outside the outline, in the middle of its one-unit band, so
        // neighbouring rings meet without gaps. The alpha falls from 27 at d = 0 to 2 at d = 7, so
        // the shadow ends without a visible step.
        for (int d = 0; d < kSpread; ++d) {
            // A blur of the outline: half the strength at the edge, falling
            // off as a bell curve's tail.
            const double alpha = kAlpha * 0.5 * std::erfc((d + 0.5) / (kSigma * std::sqrt(2.0)));
            painter->setPen(QPen(QColor(0, 0, 0, int(std::lround(alpha))), 1.0));
            const double grow = d + 0.5;
            // The corner radius grows with the ring, which keeps the arcs concentric with the
            // panel's corner and the band equally thick around it.
            painter->drawPath(outline(r.adjusted(-grow, -grow, grow, grow), _corner + grow));
        }
        painter->restore();
        // The panel is painted last because the shift pushes the innermost ring under its right
        // edge.
        drawSource(painter);
    }

private:
    static constexpr int kSpread = 8;
    static constexpr double kOffsetX = -1;
    static constexpr double kAlpha = 60;
    static constexpr double kSigma = 4;

    // Rounded on the left, square on the right: the sheet stands on the
    // window's right edge.
    static QPainterPath outline(const QRectF& r, double radius)
    {
        // Limited to half the shorter side, so that the two left arcs cannot overlap on a very
        // small rectangle.
        const double rad = std::min(radius, std::min(r.width(), r.height()) / 2.0);
        QPainterPath path;
        path.moveTo(r.left() + rad, r.top());
        path.lineTo(r.right(), r.top());
        path.lineTo(r.right(), r.bottom());
        path.lineTo(r.left() + rad, r.bottom());
        // Qt counts arc angles counterclockwise from three o'clock, so a sweep of -90 runs
        // clockwise: here from the bottom to the left, and in the upper arc from the left to the
        // top. The path thus goes round in one direction.
        path.arcTo(QRectF(r.left(), r.bottom() - 2 * rad, 2 * rad, 2 * rad), -90, -90);
        path.lineTo(r.left(), r.top() + rad);
        path.arcTo(QRectF(r.left(), r.top(), 2 * rad, 2 * rad), 180, -90);
        path.closeSubpath();
        return path;
    }

    double _corner;
};
const QColor kDialogBarrier = QColor(0, 0, 0, 138); // black at 54 %
// Black at about 39 %, lighter than the barrier behind dialogs.
const QColor kSheetBarrier = QColor(0, 0, 0, 100);

// Gives the content its preferred size, raised to its minimums and to `minWidth`, and centres it
// in `area`. The window has the last word: a hint of 280 with a `minWidth` of 320 gives 320, but
// in a window 300 wide it gives 300.
QRect centred(const QRect& area, QWidget* content, int minWidth = 0)
{
    // (A minimum size set on the content counts too: the widget never takes
    // less, and a rect narrower than it would put it off the centre.)
    QSize size = content->sizeHint()
                     .expandedTo(content->minimumSizeHint())
                     .expandedTo(content->minimumSize())
                     .expandedTo(QSize(minWidth, 0));
    size = size.boundedTo(area.size());
    // Wrapped text needs more height when it gets less width, so the height is asked for again
    // once the width is settled. This replaces the hinted height and is again limited to the
    // window.
    if (content->hasHeightForWidth())
        size.setHeight(std::min(area.height(), content->heightForWidth(size.width())));
    QRect r(QPoint(0, 0), size);
    r.moveCenter(area.center());
    return r;
}

// Returns a label without a parent; the layout or Box it is put into takes it over. Word wrap lets
// its height depend on its width, which centred() takes into account.
QLabel* questionLabel(const QString& text, const QFont& font, const QColor& color, const QString& name)
{
    auto* label = new QLabel(text);
    label->setObjectName(name);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignCenter);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// A question's answer: its text on a rounded fill, pressed as one button.
SimpleButton* answerButton(const QString& text, const QString& name, const QColor& fill, const QColor& ink)
{
    // The label gets an empty object name, since the name belongs to the button around it.
    auto* label = questionLabel(text, AppFonts::weighted(500, 16), ink, QString());
    auto* box = new Box(label);
    box->setFill(fill);
    box->setRadius(10);
    box->setPadding(QMargins(16, 12, 16, 12));
    auto* button = new SimpleButton(box);
    button->setObjectName(name);
    return button;
}

// The confirmation and the question: a warning icon over texts over a "no"
// and a "yes" button, on a card centred over the window. What sets the two
// apart is filled in by each.
struct YesNoDialog {
    // Filled by the caller and used up by showYesNoDialog(). The widget pointers do not own
    // anything: the labels and `buttons` become children of the card when it is built, and `no`
    // and `yes` must already sit inside `buttons`.
    QString objectName; // of the card
    QString routeName;
    int iconSize = 40;
    QColor iconColor;
    int spacing = 16; // between the icon, the texts and the buttons
    QList<QLabel*> texts;
    QWidget* buttons = nullptr; // holds `no` and `yes`
    SimpleButton* no = nullptr;
    SimpleButton* yes = nullptr;
    QMargins padding;
    int minWidth = 320;
    bool barrierDismissible = true;
    std::function<void()> onYes; // runs when "yes" has closed the dialog
};

// Shows `d`; completes when the dialog has closed, true for "yes".
QCoro::Task<bool> showYesNoDialog(AppNavigator* nav, YesNoDialog d, AppColors colors)
{
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(d.spacing);
    auto* icon = new QLabel;
    icon->setPixmap(appIconPixmap(AppIcon::warning, d.iconSize, d.iconColor));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    for (QLabel* text : d.texts)
        column->addWidget(text);
    column->addWidget(d.buttons);

    auto* dialog = new Box(body);
    dialog->setObjectName(d.objectName);
    dialog->setFill(colors.cardColor());
    dialog->setRadius(16);
    dialog->setPadding(d.padding);
    dialog->setMinimumWidth(d.minWidth);
    dialog->setMaximumWidth(480);

    Route::Options o;
    o.kind = Route::Kind::modal;
    o.name = d.routeName;
    o.barrierDismissible = d.barrierDismissible;
    o.barrierColor = kDialogBarrier;
    // The width is held between `minWidth` and 480, whatever the content hints.
    o.placement = [minWidth = d.minWidth](const QRect& area, QWidget* content, double) {
        QRect r = centred(area, content);
        r.setWidth(std::clamp(r.width(), minWidth, 480));
        // setWidth() keeps the left edge and moves the right one, so the centre has to be
        // restored. In a window 1000 wide, a card cut from 600 to 480 would stay at x = 200; this
        // moves it to 260.
        r.moveCenter(area.center());
        return r;
    };
    Route* route = nav->push(dialog, o);
    QPointer<Route> guard(route);
    // Shared between the "yes" handler and this coroutine, because the handler belongs to a button
    // whose life does not match the coroutine's. It starts as false, so closing in any way other
    // than "yes" counts as "no".
    auto answer = std::make_shared<bool>(false);
    d.no->setOnTap([nav = QPointer<AppNavigator>(nav), guard] {
        if (nav && guard)
            nav->remove(guard);
    });
    // The answer is stored before the route is removed, since removal can complete the result that
    // the coroutine below waits for. `onYes` does not depend on the guards: it runs even if the
    // navigator or the route has gone by then.
    d.yes->setOnTap([nav = QPointer<AppNavigator>(nav), guard, answer, onYes = std::move(d.onYes)] {
        *answer = true;
        if (nav && guard)
            nav->remove(guard);
        if (onYes)
            onYes();
    });
    co_await route->result();
    co_return bool(*answer);
}
} // namespace

// Finds the route through the widget instead of taking the top one, so a sheet can be closed while
// a question lies above it. Does nothing when there is no navigator or no route for the widget.
void closeRouteOf(QWidget* widget, const QVariant& result)
{
    AppNavigator* nav = AppNavigator::of(widget);
    if (!nav)
        return;
    if (Route* route = nav->routeOf(widget))
        nav->remove(route, result);
}

// Returns null when `context` has no navigator, so the caller must check before it closes or
// awaits the route. The loading widget is created after that check and is never left without an
// owner.
Route* showAppLoadingDialog(QWidget* context)
{
    AppNavigator* nav = AppNavigator::of(context);
    if (!nav)
        return nullptr;
    auto* loading = new AppLoadingScreen(QMargins(100, 100, 100, 100));
    Route::Options o;
    o.kind = Route::Kind::modal;
    o.name = QStringLiteral("AppLoadingDialog");
    o.barrierDismissible = false;
    o.barrierColor = kDialogBarrier;
    o.placement = [](const QRect& area, QWidget* content, double) { return centred(area, content); };
    return nav->push(loading, o);
}

// Takes over `content` in both outcomes: without a navigator it is deleted here, and the caller
// must not touch it after a null return.
Route* pushAppDialog(QWidget* content, QWidget* context, const QString& name, bool dismissible, int minWidth)
{
    AppNavigator* nav = AppNavigator::of(context);
    if (!nav) {
        delete content;
        return nullptr;
    }
    Route::Options o;
    o.kind = Route::Kind::modal;
    o.name = name;
    o.barrierDismissible = dismissible;
    o.barrierColor = kDialogBarrier;
    o.placement = [minWidth](const QRect& area, QWidget* c, double) { return centred(area, c, minWidth); };
    return nav->push(content, o);
}

// Without a navigator the task completes at once and `onConfirm` is not run, so an unasked
// question never counts as a "yes".
QCoro::Task<> showConfirmDialog(QWidget* context, std::function<void()> onConfirm, const QString& question)
{
    AppNavigator* nav = AppNavigator::of(context);
    if (!nav)
        co_return;
    const AppColors colors = AppStateSource::currentColors();

    YesNoDialog d;
    d.objectName = QStringLiteral("confirmDialog");
    d.routeName = QStringLiteral("ConfirmDialog");
    d.iconSize = 40;
    d.iconColor = QColor::fromRgba(0xFFFFC107);
    d.spacing = 16;
    d.texts << questionLabel(question, AppFonts::weighted(500, 16), colors.textColor(),
                             QStringLiteral("confirmQuestion"));

    d.buttons = new QWidget;
    d.buttons->setFixedHeight(40);
    auto* row = new QHBoxLayout(d.buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Captures by reference, which is enough because it is called just below, before the coroutine
    // first suspends. Equal stretch and no spacing give each button half of the row.
    auto makeButton = [&](const QString& key, const QString& name) {
        auto* label = new QLabel(appText(key));
        label->setAlignment(Qt::AlignCenter);
        label->setFont(AppFonts::weighted(400, 17));
        label->setContentsMargins(0, 8, 0, 8);
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, colors.textColor());
        label->setPalette(lp);
        auto* button = new SimpleButton(label);
        button->setObjectName(name);
        row->addWidget(button, 1);
        return button;
    };
    d.no = makeButton(QStringLiteral("no"), QStringLiteral("confirmNoButton"));
    d.yes = makeButton(QStringLiteral("yes"), QStringLiteral("confirmYesButton"));

    d.padding = QMargins(24, 24, 24, 16);
    d.minWidth = 320;
    d.barrierDismissible = true;
    d.onYes = std::move(onConfirm);
    // Awaited rather than started on its own, so this task ends when the dialog has closed. The
    // bool is dropped because "yes" is reported through `onConfirm`.
    co_await showYesNoDialog(nav, std::move(d), colors);
}

namespace {
// The cross of a sheet's own close button, in a light round.
class SheetCloseMark : public QWidget {
protected:
    // Drawn around the centre, so the cross keeps its size while the disc follows the widget. In a
    // mark 40 wide the disc is 36 across and the strokes run from 14 to 26.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect()).adjusted(2, 2, -2, -2);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0xEE, 0xF0, 0xF2));
        p.drawEllipse(r);
        p.setPen(QPen(QColor(0x33, 0x33, 0x33), 2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = r.center();
        p.drawLine(c + QPointF(-6, -6), c + QPointF(6, 6));
        p.drawLine(c + QPointF(-6, 6), c + QPointF(6, -6));
    }
};
} // namespace

// `width` is merely remembered for requestedWidth(); the real width comes from the placement
// callback in pushDesktopModal().
AppCustomDialog::AppCustomDialog(QWidget* child, std::optional<double> width, QWidget* parent)
    : QWidget(parent), _width(width)
{
    setObjectName(QStringLiteral("appCustomDialog"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* panel = new Box(child);
    panel->setObjectName(QStringLiteral("sideSheetPanel"));
    // White in the light theme; in the dark one the page colour the sheets
    // paint themselves in (a white edge round them otherwise).
    const AppColors colors = AppStateSource::currentColors();
    panel->setFill(colors.isDark() ? colors.scaffoldBgColor() : QColor(Qt::white));
    panel->setCornerRadii(16, 0, 0, 16);
    layout->addWidget(panel);
    // Uses the panel's own corner radius of 16, so the rings follow its rounded side; the two
    // values must change together. setGraphicsEffect() makes the panel the owner of the effect.
    panel->setGraphicsEffect(new SheetShadowEffect(16, panel));
    whenScaled(panel, [panel](const ResponsiveSizes& s) {
        const int inset = s.si(16);
        panel->setPadding(QMargins(inset, inset, inset, inset));
    });
    // A child of the dialog and not of the panel, and in no layout: it floats over the content and
    // is placed by hand in resizeEvent(). It stays hidden until a resize shows that the sheet
    // fills its parent.
    auto* close = new SimpleButton(new SheetCloseMark, this);
    close->setObjectName(QStringLiteral("sideSheetClose"));
    close->setFixedSize(40, 40);
    close->setOnTap([this] { closeRouteOf(this); });
    close->hide();
    _close = close;
}

// Shows the close mark when the sheet is at least as wide as its parent. A sheet 400 wide in a
// 1200 window keeps it hidden; in a window 400 wide it appears at x = 352, 8 from the right edge.
void AppCustomDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QWidget* frame = parentWidget();
    _close->setVisible(frame && width() >= frame->width());
    _close->move(width() - _close->width() - 8, 8);
    // Keeps the mark above the panel, which covers the whole dialog.
    _close->raise();
}

// Stops at the first sign of input. A mark set by property counts for any widget, while the field
// checks need text that was edited and is not empty, so a field typed into and then cleared does
// not hold the sheet open.
bool holdsTypedInput(const QWidget* root)
{
    if (!root)
        return false;
    const auto marked = [](const QWidget* w) { return w->property(holdsTypedInputProperty).toBool(); };
    // Checked separately because findChildren() returns descendants and not the root itself. A
    // property that was never set reads as false.
    if (marked(root))
        return true;
    // A search typed into a picker is no input to keep.
    const auto inSearch = [root](const QWidget* w) {
        // Looks at the widget and its parents up to, but not including, `root`. A field inside a
        // container called "searchPanel" is skipped too, while a root with "search" in its own
        // name does not switch the check off.
        for (; w && w != root; w = w->parentWidget())
            if (w->objectName().contains(QLatin1String("search"), Qt::CaseInsensitive))
                return true;
        return false;
    };
    for (const QWidget* w : root->findChildren<QWidget*>()) {
        // Comes before the search test, so a choice marked by property counts even inside a search
        // area.
        if (marked(w))
            return true;
        if (inSearch(w))
            continue;
        // Typed on any keyboard: the hardware one, or the till's own
        // keyboard or keypad writing into the field's text.
        if (const auto* field = qobject_cast<const AppTextField*>(w);
            field && field->controller() && field->controller()->typed() && !field->controller()->text().isEmpty())
            return true;
        // Qt clears the modified flag on setText(), so a value loaded by code does not count until
        // the user edits it.
        if (const auto* line = qobject_cast<const QLineEdit*>(w); line && !line->isReadOnly() && line->isModified()
                                                                    && !line->text().isEmpty())
            return true;
        if (const auto* text = qobject_cast<const QPlainTextEdit*>(w);
            text && !text->isReadOnly() && text->document()->isModified() && !text->toPlainText().isEmpty())
            return true;
    }
    return false;
}

namespace {
// Asks whether the sheet is to close though it holds typed input; closes it
// on "yes".
QCoro::Task<> askBeforeDroppingSheet(QPointer<QWidget> sheet)
{
    QuestionDialog question{.title = appText(QStringLiteral("dropTypedTitle")),
                            .text = appText(QStringLiteral("dropTypedText")),
                            .noText = appText(QStringLiteral("dropTypedNo")),
                            .yesText = appText(QStringLiteral("dropTypedYes"))};
    const bool drop = co_await showQuestionDialog(sheet, std::move(question));
    if (drop && sheet)
        closeRouteOf(sheet);
}
} // namespace

// Takes over `content` like pushAppDialog(): it is deleted when there is no navigator, and null is
// returned.
Route* pushDesktopModal(QWidget* content, QWidget* context, std::optional<double> width)
{
    AppNavigator* nav = AppNavigator::of(context);
    if (!nav) {
        delete content;
        return nullptr;
    }
    auto* sheet = new AppCustomDialog(content, width);
    // A side sheet works for the page beside it: scans go to that page.
    sheet->setProperty(GlobalBarcodeListener::scansGoBelowProperty, true);
    // The width of a sheet without one is fixed when it is built.
    const int sheetWidth = width ? int(*width + 0.5) : nav->width() / 2;
    Route::Options o;
    o.kind = Route::Kind::modal;
    // Named after the content, because the wrapping sheet has the same type for every screen.
    o.name = AppRouter::routeName(content);
    o.barrierDismissible = true;
    // Returning true keeps the sheet open, false lets the tap close it. The callback has to answer
    // at once, so the question runs as a separate task, which closes the sheet itself if the user
    // agrees.
    o.keepOnBarrierTap = [held = QPointer<QWidget>(sheet)] {
        if (!held || !holdsTypedInput(held))
            return false;
        Async::unawaited(askBeforeDroppingSheet(held), QStringLiteral("sheet"));
        return true;
    };
    o.barrierColor = kSheetBarrier;
    o.transitionMs = sideSheetSlideMs;
    o.placement = [sheetWidth](const QRect& area, QWidget*, double progress) {
        // Worked out from the current area at each call. A sheet that asks for 600 gets 600 in a
        // window 700 wide, and the full 550 in a window 550 wide, which is under phoneWidth.
        const int w = area.width() < AppCustomDialog::phoneWidth ? area.width() : std::min(sheetWidth, area.width());
        // Slides in from just beyond the right edge, its own width away: the
        // first frame of the slide already shows its edge (from a whole
        // window width away a narrow sheet stays out of sight for most of
        // the slide).
        const int x = area.right() + 1 - w + int((1.0 - progress) * w);
        return QRect(x, area.top(), w, area.height());
    };
    return nav->push(sheet, o);
}

// An invalid QVariant comes back when no route could be opened, and also when the sheet is closed
// by its own mark, which passes no result. Callers have to treat it as "nothing chosen".
QCoro::Task<QVariant> showDesktopModal(QWidget* content, QWidget* context, std::optional<double> width)
{
    Route* route = pushDesktopModal(content, context, width);
    if (!route)
        co_return QVariant();
    co_return co_await route->result();
}


// False also when there is no navigator, so a question that could not be shown has the same effect
// as "no".
QCoro::Task<bool> showQuestionDialog(QWidget* context, QuestionDialog question)
{
    AppNavigator* nav = AppNavigator::of(context);
    if (!nav)
        co_return false;
    const AppColors colors = AppStateSource::currentColors();

    YesNoDialog d;
    d.objectName = QStringLiteral("questionDialog");
    d.routeName = QStringLiteral("QuestionDialog");
    d.iconSize = 44;
    d.iconColor = question.orangeIcon ? QColor(0xFF, 0x98, 0x00) : QColor(0xFF, 0xC1, 0x07);
    d.spacing = 12;
    d.texts << questionLabel(question.title, AppFonts::weighted(600, 18), colors.textColor(),
                             QStringLiteral("questionTitle"))
            << questionLabel(question.text, AppFonts::weighted(400, 15), colors.textColor(),
                             QStringLiteral("questionText"));

    d.buttons = new QWidget;
    auto* row = new QHBoxLayout(d.buttons);
    // The 8 on top adds to the column's spacing of 12, which sets the buttons 20 below the text.
    row->setContentsMargins(0, 8, 0, 0);
    row->setSpacing(12);
    auto makeButton = [&](const QString& text, const QString& name, const QColor& fill, const QColor& ink) {
        SimpleButton* button = answerButton(text, name, fill, ink);
        row->addWidget(button, 1);
        return button;
    };
    // darker(108) divides the brightness by 1.08, so the "no" button stands out slightly from the
    // card in whichever theme is active.
    d.no = makeButton(question.noText, QStringLiteral("questionNoButton"), colors.cardColor().darker(108),
                      colors.textColor());
    d.yes = makeButton(question.yesText, QStringLiteral("questionYesButton"), QColor(0xFF, 0x98, 0x00), Qt::white);

    d.padding = QMargins(24, 24, 24, 20);
    d.minWidth = 360;
    d.barrierDismissible = false;
    const bool yes = co_await showYesNoDialog(nav, std::move(d), colors);
    co_return yes;
}

// Has three answers, so it builds its own card instead of using YesNoDialog. `notNow` is the
// result wherever no button was pressed: no navigator, no route, or a route closed from elsewhere.
QCoro::Task<ReceiptAnswer> showReceiptQuestionDialog(QWidget* context, QString title, QString text)
{
    AppNavigator* nav = AppNavigator::of(context);
    if (!nav)
        co_return ReceiptAnswer::notNow;
    const AppColors colors = AppStateSource::currentColors();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    auto* icon = new QLabel;
    icon->setPixmap(appIconPixmap(AppIcon::warning, 44, QColor(0xFF, 0x98, 0x00)));
    icon->setAlignment(Qt::AlignCenter);
    column->addWidget(icon);
    column->addWidget(questionLabel(title, AppFonts::weighted(600, 18), colors.textColor(), QStringLiteral("questionTitle")));
    column->addWidget(
        questionLabel(text, AppFonts::weighted(400, 15), colors.textColor(), QStringLiteral("receiptQuestionText")));

    auto* dialog = new Box(body);
    dialog->setObjectName(QStringLiteral("receiptQuestionDialog"));
    dialog->setFill(colors.cardColor());
    dialog->setRadius(16);
    dialog->setPadding(QMargins(24, 24, 24, 20));
    dialog->setMinimumWidth(320);
    dialog->setMaximumWidth(480);
    auto answer = std::make_shared<ReceiptAnswer>(ReceiptAnswer::notNow);
    QPointer<Box> card(dialog);
    const auto addButton = [&](const QString& key, const QString& name, ReceiptAnswer value, const QColor& fill,
                               const QColor& ink) {
        SimpleButton* button = answerButton(appText(key), name, fill, ink);
        // Captures by value, since the handler runs long after addButton() has returned. The
        // answer is written before the close, because closing can wake the coroutine that reads
        // it.
        button->setOnTap([card, answer, value] {
            *answer = value;
            if (card)
                closeRouteOf(card);
        });
        column->addWidget(button);
    };
    addButton(QStringLiteral("fiscalReceiptRegistered"), QStringLiteral("receiptRegisteredButton"),
              ReceiptAnswer::registered, AppColors::primary(), Qt::white);
    addButton(QStringLiteral("fiscalReceiptSendNew"), QStringLiteral("receiptSendNewButton"), ReceiptAnswer::sendNew,
              QColor(0xFF, 0x98, 0x00), Qt::white);
    addButton(QStringLiteral("fiscalReceiptNotNow"), QStringLiteral("receiptNotNowButton"), ReceiptAnswer::notNow,
              colors.cardColor().darker(108), colors.textColor());

    // Takes over the card, which must not be used after a null return. Passing false for
    // `dismissible` means that a tap outside does not count as an answer.
    Route* route = pushAppDialog(dialog, context, QStringLiteral("ReceiptQuestionDialog"), false, 320);
    if (!route)
        co_return ReceiptAnswer::notNow;
    co_await route->result();
    const ReceiptAnswer chosen = *answer;
    co_return chosen;
}

void confirmDeleteAndClose(QWidget* screen, const QString& question, std::function<QCoro::Task<>()> deletion,
                           const QString& taskName)
{
    QPointer<QWidget> self(screen);
    // The deletion is held by the coroutine's own frame, so it outlives the
    // dialog and the screen.
    auto run = [](QPointer<QWidget> self, std::function<QCoro::Task<>()> deletion) -> QCoro::Task<> {
        // If the deletion throws, the lines below are skipped and the screen stays open.
        co_await deletion();
        if (self)
            closeRouteOf(self);
    };
    // Two tasks run one after the other: the question, logged under `taskName` plus "Question",
    // and the deletion under `taskName`. "yes" merely starts the second, so the question's task
    // does not wait for the deletion. On "no" the deletion is never started and the screen
    // remains.
    Async::unawaited(showConfirmDialog(
                         screen, [self, run, deletion = std::move(deletion), taskName] {
                             Async::unawaited(run(self, deletion), taskName);
                         },
                         question),
                     taskName + QStringLiteral("Question"));
}
