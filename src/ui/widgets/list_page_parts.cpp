/*
 * Supplies the shared pieces of a page that lists records, from its head row and search field to
 * its rows, add button and name editor. listBody() assembles such a page and hands back its stack,
 * whose pages showListState() then picks by index. The rows are painted, not built from widgets:
 * the delegate computes one set of rectangles, draws by it and finds taps by it, and reports them
 * as signals. The builder functions return widgets without a parent, so the caller has to place
 * them.
 */
#include "ui/widgets/list_page_parts.h"

#include "core/config/app_text.h"
#include "core/utils/async.h"
#include "providers/printer_devices_provider.h"
#include "providers/provider.h"
#include "ui/config/app_router.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/text_controller.h"

#include <QEvent>
#include <QHash>
#include <QMouseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

// Starts with everything on the upper line and an empty line below it; arrange() later moves only
// the movable widget between the two. The lead and movable widgets are used unchecked, so both
// must be set in the options.
WrappingHeadRow::WrappingHeadRow(Options options, QWidget* parent) : QWidget(parent), _o(std::move(options))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(_o.margins);
    column->setSpacing(0);
    // The row follows the width it is given; its minimum is that of its
    // stacked form.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    _top = new QHBoxLayout;
    _top->setSpacing(_o.spacing);
    _top->addWidget(_o.lead, _o.leadStretches ? 1 : 0);
    if (!_o.leadStretches)
        _top->addStretch(1);
    // The slot to which arrange() returns the movable widget, so that it lands before the trailing
    // ones again: 1 when the lead stretches, 2 when the lead is followed by a stretch item.
    _movableIndex = _top->count();
    _o.movable->setMaximumWidth(_o.movableMaxBeside);
    _top->addWidget(_o.movable, _o.movableStretch);
    for (QWidget* w : _o.trailing)
        _top->addWidget(w);
    // Until this call _top belongs to no widget; adding it makes this row the parent of the
    // widgets gathered in it.
    column->addLayout(_top);
    _below = new QHBoxLayout;
    _below->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_below);
}

// The side margins count towards the width needed on one line, so a change of them can stack or
// unstack the row without any resize.
void WrappingHeadRow::setSideMargins(int side)
{
    _o.margins.setLeft(side);
    _o.margins.setRight(side);
    layout()->setContentsMargins(_o.margins);
    const bool stack = width() < besideWidth();
    if (stack != _stacked)
        arrange(stack);
}

// The narrowest width at which all parts fit on one line, with the movable widget at its minimum.
// For example, margins of 24 + 24, a lead of 200, a spacing of 12, a field of 160 and one trailing
// button of 40 give 48 + 200 + 12 + 160 + 12 + 40 = 472, so the row stacks at 471. arrange()
// changes none of the values read here, which keeps the row from flipping back and forth.
int WrappingHeadRow::besideWidth() const
{
    int width = _o.margins.left() + _o.margins.right();
    width += _o.leadWidth > 0 ? _o.leadWidth : _o.lead->sizeHint().width();
    width += _o.spacing + std::max(_o.movable->minimumWidth(), _o.movable->minimumSizeHint().width());
    for (QWidget* w : _o.trailing)
        width += _o.spacing + w->sizeHint().width();
    return width;
}

// Leaves out the movable widget, which can go to the line below. If it were counted, a parent
// layout would not let the row become narrow enough to stack.
QSize WrappingHeadRow::minimumSizeHint() const
{
    int width = _o.margins.left() + _o.margins.right() + _o.lead->minimumSizeHint().width();
    for (QWidget* w : _o.trailing)
        width += _o.spacing + w->sizeHint().width();
    return QSize(width, layout()->minimumSize().height());
}

// arrange() runs only when the answer changes: it asks for a new layout each time, which repeated
// on every resize step would be wasted work.
void WrappingHeadRow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const bool stack = width() < besideWidth();
    if (stack != _stacked)
        arrange(stack);
}

// Moves the movable widget to the line that `stacked` asks for. It is taken out of both lines
// first, which does nothing for the line that does not hold it, so the previous state need not be
// known.
void WrappingHeadRow::arrange(bool stacked)
{
    _stacked = stacked;
    _top->removeWidget(_o.movable);
    _below->removeWidget(_o.movable);
    // Beside the others the field keeps its width; below them it takes the
    // page's.
    _o.movable->setMaximumWidth(stacked ? QWIDGETSIZE_MAX : _o.movableMaxBeside);
    if (stacked) {
        // The gap between the lines is a margin of the lower one, present only while stacked; the
        // unused lower line therefore adds no height.
        _below->setContentsMargins(0, _o.spacing, 0, 0);
        // A widget that can expand fills the lower line. Any other keeps its hinted width at the
        // left, since without an alignment the layout would stretch it.
        const bool grows = _o.movable->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
        _below->addWidget(_o.movable, 0, grows ? Qt::Alignment() : Qt::AlignLeft);
    } else {
        _below->setContentsMargins(0, 0, 0, 0);
        _top->insertWidget(_movableIndex, _o.movable, _o.movableStretch);
    }
    // Called after the widget sits in its new line, so the callback sees the finished arrangement.
    if (_o.onArranged)
        _o.onArranged(stacked);
    // The height differs between the two forms, so the parent layout has to ask for the size hints
    // again.
    updateGeometry();
}

FittedTitle::FittedTitle(const QString& text, const QFont& font, int smallestPx, QWidget* parent)
    : QLabel(text, parent), _own(font), _smallest(smallestPx)
{
    // A font sized in points reports -1 here, while fit() counts down in pixels; the size is
    // resolved once so that there is a number to start from.
    if (_own.pixelSize() <= 0)
        _own.setPixelSize(QFontInfo(_own).pixelSize());
    setFont(_own);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

// Measured with the full-size font, not the one now shown. A title that has been shrunk would
// otherwise ask for its shrunken width and never be given the room to grow back.
QSize FittedTitle::sizeHint() const
{
    const QFontMetrics fm(_own);
    const QMargins m = contentsMargins();
    return QSize(fm.horizontalAdvance(text()) + m.left() + m.right() + 2 * margin(),
                 fm.height() + m.top() + m.bottom() + 2 * margin());
}

// The width is that of the smallest allowed font, so a layout may squeeze the title that far. The
// height stays that of the full size, so the row does not change height as the text shrinks. The
// std::min covers a font that is already smaller than the limit.
QSize FittedTitle::minimumSizeHint() const
{
    QFont smallest = _own;
    smallest.setPixelSize(std::min(_smallest, _own.pixelSize()));
    const QMargins m = contentsMargins();
    return QSize(QFontMetrics(smallest).horizontalAdvance(text()) + m.left() + m.right() + 2 * margin(),
                 sizeHint().height());
}

void FittedTitle::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    fit();
}

// Tries sizes from the full one downwards and stops at the first whose text fits, so a widened
// title grows again as well. A font at or below the limit skips the loop and keeps its own size.
void FittedTitle::fit()
{
    const int room = contentsRect().width() - 2 * margin();
    QFont f = _own;
    for (int px = _own.pixelSize(); px > _smallest; --px) {
        f.setPixelSize(px);
        if (QFontMetrics(f).horizontalAdvance(text()) <= room)
            break;
    }
    // Setting a font makes the label lay itself out again, so it is set only when the size really
    // changes.
    if (f.pixelSize() != font().pixelSize())
        setFont(f);
}

// Builds the title and search row. Beside the title the search field may be between 160 and 360
// pixels wide; when even 160 does not fit, WrappingHeadRow puts it on a line of its own.
QWidget* ListPageParts::header(const AppColors& colors, const QString& title, TextController* search,
                               std::function<void(const QString&)> onChanged, const QList<QWidget*>& trailing)
{
    auto* name = new FittedTitle(title, AppFonts::extraBold(26));
    name->setObjectName(QStringLiteral("pageTitle"));
    QPalette p = name->palette();
    p.setColor(QPalette::WindowText, colors.textColor());
    name->setPalette(p);
    AppTextField::Options o;
    o.controller = search;
    o.colors = colors;
    o.fillColor = colors.cardColor();
    o.hint = appText(QStringLiteral("search"));
    o.prefixIcon = AppIcon::search;
    o.maxLines = 1;
    o.onChanged = std::move(onChanged);
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("searchField"));
    field->setMinimumWidth(160);
    // The expanding policy is also what arrange() looks at: it lets the field fill the whole lower
    // line when stacked.
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    WrappingHeadRow::Options row;
    row.lead = name;
    row.movable = field;
    row.movableStretch = 2;
    row.trailing = trailing;
    row.movableMaxBeside = 360;
    row.margins = QMargins(24, 16, 24, 12);
    auto* bar = new WrappingHeadRow(row);
    bar->setObjectName(QStringLiteral("listHeader"));
    return bar;
}

QLabel* ListPageParts::formLabel(const AppColors& colors, const QString& text)
{
    auto* l = new QLabel(text);
    l->setFont(AppFonts::extraBold(15));
    l->setWordWrap(true);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, colors.textColor());
    l->setPalette(p);
    return l;
}

QLabel* ListPageParts::textLabel(const QString& text, const QFont& font, const QColor& color)
{
    auto* l = new QLabel(text);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

// `hintKey` is a key looked up through appText(), not the hint itself. A picker field is set to
// open no keyboard.
AppTextField* ListPageParts::formField(const AppColors& colors, TextController* controller, const QString& hintKey,
                                       const QString& objectName, bool picker)
{
    AppTextField::Options o;
    o.controller = controller;
    o.colors = colors;
    o.fillColor = colors.scaffoldBgColor();
    o.hint = appText(hintKey);
    o.maxLines = 1;
    o.pickerMode = picker;
    o.noKeyboard = picker;
    auto* field = new AppTextField(o);
    field->setObjectName(objectName);
    return field;
}

// A plain widget paints no ground of its own from the palette unless auto fill is on, so both the
// flag and the Window colour are needed.
void ListPageParts::paintPageBackground(QWidget* widget, const AppColors& colors)
{
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, colors.scaffoldBgColor());
    widget->setPalette(p);
}

namespace {
// Free space under the last row, so the add button covers none.
class ActionRowsView : public QListView {
public:
    ActionRowsView()
    {
        // setViewportMargins() is protected, which is why the view needs a subclass.
        setViewportMargins(0, 0, 0, 96);
        // Rows are laid out again for a new width: a narrow list puts each
        // row's actions under its title.
        setResizeMode(QListView::Adjust);
    }
};
} // namespace

// The view takes over the delegate and deletes it with itself, so a delegate serves one list only.
// The model is merely referenced and must be kept alive by the caller.
QListView* ListPageParts::actionList(QAbstractItemModel* model, QStyledItemDelegate* delegate)
{
    auto* view = new ActionRowsView;
    view->setObjectName(QStringLiteral("recordList"));
    delegate->setParent(view);
    view->setModel(model);
    view->setItemDelegate(delegate);
    view->setFrameShape(QFrame::NoFrame);
    view->setSelectionMode(QAbstractItemView::NoSelection);
    // Turning editing off does not silence taps: the view still passes mouse events to the
    // delegate's editorEvent(), where they are handled.
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The view measures one row and uses that size for the rest, so the delegate must give all
    // rows the same height. ActionRowDelegate does, as its height depends on the width and the
    // style but not on the row's data.
    view->setUniformItemSizes(true);
    // Mouse tracking and the hover attribute bring the moves without a pressed button, from which
    // the delegate gets its State_MouseOver.
    view->setMouseTracking(true);
    view->viewport()->setAttribute(Qt::WA_Hover);
    view->viewport()->setAutoFillBackground(false);
    view->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    return view;
}

// Loads the printers, then opens a menu over `rect`, which is in the anchor's coordinates. The
// first entry calls onChoose with nullopt, the others with their printer; a failed load shows a
// toast and calls nothing.
void ListPageParts::openPrinterMenu(QWidget* anchor, const QRect& rect, const AppColors& colors,
                                    std::function<void(const std::optional<PrinterInfo>&)> onChoose)
{
    QPointer<QWidget> guard(anchor);
    // The coroutine lambda captures nothing and takes what it needs as parameters by value: those
    // are copied into its frame, while captures would vanish with this temporary lambda at the
    // first suspension.
    Async::unawaited(
        [](QPointer<QWidget> guard, QRect rect, AppColors colors,
           std::function<void(const std::optional<PrinterInfo>&)> onChoose) -> QCoro::Task<> {
            QList<PrinterInfo> printers;
            try {
                printers = co_await globalContainer().future(printerDevicesProvider);
            } catch (const std::exception& e) {
                if (guard)
                    ShowToast::error(guard, QStringLiteral("An Unknown Error: ") + QString::fromUtf8(e.what()));
                co_return;
            }
            // The anchor may have been destroyed while the printers were loading, and everything
            // below becomes its child.
            if (!guard)
                co_return;
            QList<CustomPopupItem> items;
            items.append({appText(QStringLiteral("cancel")), AppIcon::cancel, [onChoose] { onChoose(std::nullopt); },
                          std::nullopt});
            for (const PrinterInfo& printer : printers)
                items.append({printer.name.isEmpty() ? printer.url : printer.name, AppIcon::printer,
                              [onChoose, printer] { onChoose(printer); }, std::nullopt});
            // An invisible anchor over the action, so the menu opens there.
            auto* spot = new QWidget(guard);
            spot->setGeometry(rect);
            auto* menu = new CustomPopupMenu(spot, colors, items, guard);
            menu->setObjectName(QStringLiteral("printerMenu"));
            menu->setGeometry(rect);
            // Put beneath the anchor's other children, so that it does not cover them.
            menu->lower();
            // Each opening makes a new menu widget. It is freed when its route goes, or at once
            // when no route was opened, so repeated openings do not pile up on the anchor.
            Route* route = menu->openMenu();
            if (route)
                QObject::connect(route, &QObject::destroyed, menu, &QObject::deleteLater);
            else
                menu->deleteLater();
        }(guard, rect, colors, std::move(onChoose)),
        QStringLiteral("printerMenu"));
}

// Stacks the head row over four exchangeable views and lays the add button on top. The order in
// which the views are added is a contract with showListState(): 0 loading, 1 error, 2 list, 3
// empty. The first one added is current, so the page starts out as loading.
ListPageParts::ListBody ListPageParts::listBody(const AppColors& colors, QWidget* header, QAbstractItemModel* model,
                                                QStyledItemDelegate* delegate, std::function<void()> onAdd)
{
    ListBody out;
    out.body = new QWidget;
    paintPageBackground(out.body, colors);
    auto* col = new QVBoxLayout(out.body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(header);
    auto* host = new QWidget;
    out.stack = new QStackedLayout(host);
    out.stack->addWidget(new AppLoadingScreen);
    auto* error = new QLabel;
    error->setObjectName(QStringLiteral("errorText"));
    error->setAlignment(Qt::AlignCenter);
    QPalette p = error->palette();
    p.setColor(QPalette::WindowText, colors.textColor());
    error->setPalette(p);
    out.stack->addWidget(error);
    out.list = actionList(model, delegate);
    out.stack->addWidget(out.list);
    auto* empty = new AppEmptyWidget;
    empty->setObjectName(QStringLiteral("emptyView"));
    out.stack->addWidget(empty);
    col->addWidget(host, 1);
    // Not part of the column: the button is a child of the body, which owns it, and it keeps
    // itself in the corner by watching the body's events.
    new FloatingAddButton(out.body, std::move(onAdd));
    return out;
}

// Works only on a stack built by listBody(), because it picks pages by their index there. `empty`
// matters only once data has arrived, and `error` only in the error state. A null stack is
// ignored.
void ListPageParts::showListState(QStackedLayout* stack, ListStatus status, const QString& error, bool empty)
{
    if (!stack)
        return;
    switch (status) {
    case ListStatus::loading: stack->setCurrentIndex(0); break;
    case ListStatus::error:
        // The cast is unchecked and relies on listBody() having added a QLabel as page 1.
        static_cast<QLabel*>(stack->widget(1))->setText(QStringLiteral("An Unknown Error: ") + error);
        stack->setCurrentIndex(1);
        break;
    case ListStatus::data: stack->setCurrentIndex(empty ? 3 : 2); break;
    }
}

// In a window narrower than 600 a sheet takes the full width, so 599 gives 599, while at 600
// `wanted` comes back unchanged. That is also the answer without a context.
std::optional<double> ListPageParts::sheetWidth(QWidget* context, std::optional<double> wanted)
{
    const QWidget* window = context ? context->window() : nullptr;
    if (window && window->width() < 600)
        return double(window->width());
    return wanted;
}

// Reads a plain decimal number with a point, ignoring spaces around it. `out` is written only on
// success and may be null when just the check is wanted.
bool ListPageParts::readDecimal(const QString& text, double* out)
{
    static const QRegularExpression number(QStringLiteral("^[+-]?(\\d+\\.?\\d*|\\.\\d+)$"));
    const QString t = text.trimmed();
    if (!number.match(t).hasMatch())
        return false;
    bool ok = false;
    const double v = t.toDouble(&ok);
    // The pattern sets no limit on the number of digits, so a long enough run can still exceed the
    // range of a double.
    if (!ok || !std::isfinite(v))
        return false;
    if (out)
        *out = v;
    return true;
}

// ------------------------------------------------------------------ add button

FloatingAddButton::FloatingAddButton(QWidget* parent, Action onTap)
    : SimpleButton(nullptr, parent)
    , _grow(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("addButton"));
    setCursor(Qt::PointingHandCursor);
    setOnTap(std::move(onTap));
    // The widget keeps this size while only the face drawn in it grows from 64 to 80 on hover. It
    // therefore never moves under the pointer, and the shadow has room: a face of 80 ends at 88,
    // and its picture at 96.
    setFixedSize(96, 96);
    _grow->setDuration(300);
    connect(_grow, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        _size = v.toDouble();
        update();
    });
    // The button is in no layout, so it learns of the parent's size changes by filtering its
    // events.
    if (parent)
        parent->installEventFilter(this);
    place();
    raise();
}

// Starts from the size now shown rather than from a fixed end, so a pointer that leaves halfway,
// say at 72, shrinks the face from 72 without a jump.
void FloatingAddButton::growTo(double size)
{
    _grow->stop();
    _grow->setStartValue(_size);
    _grow->setEndValue(size);
    _grow->start();
}

void FloatingAddButton::enterEvent(QEnterEvent* event)
{
    SimpleButton::enterEvent(event);
    growTo(80);
}

void FloatingAddButton::leaveEvent(QEvent* event)
{
    SimpleButton::leaveEvent(event);
    growTo(64);
}

bool FloatingAddButton::eventFilter(QObject* watched, QEvent* event)
{
    // A layout request counts too, as place() also raises the button above its siblings. The event
    // is passed on to the base class, not consumed here.
    if (watched == parentWidget() && (event->type() == QEvent::Resize || event->type() == QEvent::Show
                                      || event->type() == QEvent::LayoutRequest))
        place();
    return SimpleButton::eventFilter(watched, event);
}

void FloatingAddButton::setIcon(AppIcon icon)
{
    _icon = icon;
    update();
}

void FloatingAddButton::setSlot(int slot)
{
    _slot = slot;
    place();
}

void FloatingAddButton::place()
{
    if (QWidget* p = parentWidget()) {
        // Slots count from the right, 88 pixels apart. In a parent 400 wide, slot 0 starts at 400
        // - 88 - 16 = 296 and slot 1 at 208; with faces of 64 at rest that leaves 24 between them.
        move(p->width() - (width() - 8) * (_slot + 1) - 16, p->height() - height() - 16);
        raise();
    }
}

void FloatingAddButton::paintEvent(QPaintEvent*)
{
    const double s = _size;
    const QRectF box((width() - s) / 2, (height() - s) / 2, s, s);
    // The square with its shadow and icon, kept as a picture per size: every
    // list page shows the button at rest and repaints it with the page.
    // Only the face's own rectangle is drawn, not the whole widget.
    const QRect area = box.adjusted(-5, -2, 5, 8).toAlignedRect();
    const qreal dpr = devicePixelRatioF();
    // The cache is shared by all these buttons, so whatever changes the picture must be part of
    // the key: the face size in 1/64 pixel, the pixel ratio in hundredths, the icon and the
    // widget's size. Each has its own bits, so two different sets do not run into each other
    // within those ranges.
    const quint64 key = (quint64(quint32(qRound(s * 64))) << 40) | (quint64(quint16(qRound(dpr * 100))) << 24)
                        | (quint64(quint8(_icon)) << 16) | (quint64(quint8(width())) << 8) | quint64(quint8(height()));
    static QHash<quint64, QPixmap> faces;
    auto it = faces.constFind(key);
    if (it == faces.constEnd()) {
        QPixmap face(area.size() * dpr);
        // Set before painting starts, so that the drawing below is in logical pixels although the
        // pixmap holds physical ones.
        face.setDevicePixelRatio(dpr);
        face.fill(Qt::transparent);
        QPainter f(&face);
        f.setRenderHint(QPainter::Antialiasing);
        // Lets the face be drawn in the widget's own coordinates although the pixmap covers only
        // `area`.
        f.translate(-area.topLeft());
        // A soft shadow under the square.
        for (int i = 4; i >= 1; --i) {
            f.setPen(Qt::NoPen);
            f.setBrush(QColor(0, 0, 0, 12));
            // Four faint layers overlap, so the shadow is darkest near the face. The largest, i =
            // 4, reaches 4 to the sides, 1 above and 7 below, which is what the margins of `area`
            // leave room for.
            f.drawRoundedRect(box.adjusted(-i, -i + 3, i, i + 3), 16 + i, 16 + i);
        }
        f.setBrush(AppColors::primary());
        f.setPen(QPen(QColor::fromRgba(0xFF5CF6A9), 2));
        f.drawRoundedRect(box.adjusted(1, 1, -1, -1), 16, 16);
        const double icon = s / 2;
        f.drawPixmap(QRectF(box.center().x() - icon / 2, box.center().y() - icon / 2, icon, icon).toRect(),
                     appIconPixmap(_icon, int(icon), Qt::white, dpr));
        f.end();
        // The growing and shrinking on hover passes through many sizes.
        if (faces.size() > 32)
            faces.clear();
        // Clearing and inserting invalidate the earlier iterator, so it is taken anew from the
        // insert.
        it = faces.insert(key, face);
    }
    QPainter p(this);
    p.drawPixmap(area.topLeft(), *it);
}

// ------------------------------------------------------------------ round button

RoundIconButton::RoundIconButton(const AppColors& colors, AppIcon icon, bool active, Action onTap, int diameter,
                                 QWidget* parent)
    : WebButton([this](bool) {
          // Returns no child to show and only asks for a repaint; paintEvent() reads the hover
          // state itself.
          update();
          return nullptr;
      }, parent)
    , _colors(colors)
    , _icon(icon)
    , _active(active)
{
    setFixedSize(diameter, diameter);
    setCursor(Qt::PointingHandCursor);
    setOnTap(std::move(onTap));
    setProperty("active", active);
}

// The dynamic property repeats the field, so the two must change together.
void RoundIconButton::setActive(bool active)
{
    _active = active;
    setProperty("active", active);
    update();
}

void RoundIconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink = _active ? AppColors::primary() : _colors.secondaryColor();
    p.setBrush(isHovered() ? QColor(0x0B, 0xC2, 0x66, 30) : QColor(Qt::transparent));
    p.setPen(QPen(ink, 1.5));
    // The inset of 1 keeps the ring, which reaches 0.75 beyond its path, from being cut off at the
    // widget's edge.
    p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    const int icon = width() / 2;
    p.drawPixmap((width() - icon) / 2, (height() - icon) / 2,
                 appIconPixmap(_icon, icon, ink, devicePixelRatioF()));
}

// ------------------------------------------------------------------ row button

RowIconButton::RowIconButton(const AppColors& colors, AppIcon icon, const QColor& ink, Action onTap, QWidget* parent)
    : WebButton([this](bool) {
          update();
          return nullptr;
      }, parent)
    , _colors(colors)
    , _icon(icon)
    , _ink(ink)
{
    setFixedSize(40, 40);
    setCursor(Qt::PointingHandCursor);
    setOnTap(std::move(onTap));
}

void RowIconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The hover ground is the icon's own colour at low opacity, so it suits whatever ink the
    // button was given.
    p.setBrush(isHovered() ? QColor(_ink.red(), _ink.green(), _ink.blue(), 28) : QColor(Qt::transparent));
    p.setPen(QPen(_colors.dividerColor(), 1));
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 10, 10);
    p.drawPixmap(10, 10, appIconPixmap(_icon, 20, _ink, devicePixelRatioF()));
}

// ------------------------------------------------------------------ switch

namespace {
// Draws the switch from the owner's flag through a pointer and keeps no state of its own, so the
// two cannot disagree. The flag must outlive the knob, and whoever changes it has to call
// update().
class SwitchKnob : public SimpleButton {
public:
    explicit SwitchKnob(const bool* on) : _on(on)
    {
        setFixedSize(48, 28);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(*_on ? AppColors::primary() : QColor(0xC8, 0xCC, 0xD2));
        p.drawRoundedRect(QRectF(rect()), 14, 14);
        p.setBrush(Qt::white);
        // The circle of 22 keeps 3 pixels to either end: it starts at 3 when off and at 48 - 25 =
        // 23 when on, ending at 45.
        p.drawEllipse(QRectF(*_on ? width() - 25 : 3, 3, 22, 22));
    }

private:
    const bool* _on;
};
} // namespace

SwitchTile::SwitchTile(const AppColors& colors, const QString& title, const QString& subtitle, bool on,
                       std::function<void(bool)> onToggled, QWidget* parent)
    : QWidget(parent)
    , _on(on)
    , _onToggled(std::move(onToggled))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* t = new QLabel(title);
    t->setObjectName(QStringLiteral("switchTitle"));
    t->setFont(AppFonts::medium(15));
    t->setWordWrap(true);
    QPalette p = t->palette();
    p.setColor(QPalette::WindowText, colors.textColor());
    t->setPalette(p);
    texts->addWidget(t);
    if (!subtitle.isEmpty()) {
        auto* s = new QLabel(subtitle);
        s->setObjectName(QStringLiteral("switchSubtitle"));
        s->setFont(AppFonts::regular(13));
        s->setWordWrap(true);
        QPalette sp = s->palette();
        sp.setColor(QPalette::WindowText, colors.secondaryColor());
        s->setPalette(sp);
        texts->addWidget(s);
    }
    row->addLayout(texts, 1);
    auto* knob = new SwitchKnob(&_on);
    knob->setObjectName(QStringLiteral("switch"));
    // The state changes before the callback runs, so the callback gets the new value and finds the
    // tile already showing it.
    knob->setOnTap([this] {
        setOn(!_on);
        if (_onToggled)
            _onToggled(_on);
    });
    _switch = knob;
    row->addWidget(knob, 0, Qt::AlignVCenter);
}

// Does not call _onToggled: a value set from code is not reported back, only a tap is.
void SwitchTile::setOn(bool on)
{
    _on = on;
    setProperty("on", on);
    _switch->update();
}

// ------------------------------------------------------------------ action rows

ActionRowDelegate::ActionRowDelegate(Style style, QObject* parent)
    : QStyledItemDelegate(parent)
    , _style(std::move(style))
{
}

namespace {
// The least room a row's title keeps beside its actions: a person's full
// name or a table's name reads whole in it.
constexpr int kActionRowTitleRoom = 190;
// The height the line of actions takes when it sits under the title.
constexpr int kActionRowActionsLine = 48;
} // namespace

// Decides whether the actions go under the title. With two actions, 90 + 12 + 28 + 80 + 8 = 218
// pixels are taken, so a row of 408 leaves exactly 190 and stays on one line, while 407 wraps. The
// 90 is the sum of the offsets in titleRect(): 16 + 12 + 48 + 14.
bool ActionRowDelegate::wraps(int rowWidth) const
{
    const int n = int(_style.actions.size());
    if (n == 0)
        return false;
    // Beside the actions the title runs from after the tile (90) to 12
    // before the first action, which starts 28 + the actions' width from
    // the right.
    const int beside = rowWidth - 90 - 12 - 28 - n * 40 - (n - 1) * 8;
    return beside < kActionRowTitleRoom;
}

// The height must follow from the same width that the drawing later sees, or a row could wrap its
// actions without having the space for them. The viewport's width is therefore preferred to that
// of the option.
QSize ActionRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    int width = option.rect.width();
    // Rows span the list's width: the wrap follows it.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        width = view->viewport()->width();
    return QSize(option.rect.width(), _style.height + (wraps(width) ? kActionRowActionsLine : 0));
}

// The part of the card that holds the tile and the texts: all of it on one line, only the upper
// part when wrapped. With a style height of 80, a wrapped row is 128 high, its card 120 and this
// part 72.
QRectF ActionRowDelegate::headRect(const QRect& row) const
{
    const QRectF box = QRectF(row).adjusted(16, 0, -16, -8);
    if (!wraps(row.width()))
        return box;
    return QRectF(box.left(), box.top(), box.width(), _style.height - 8);
}

// Where action `i` is drawn and tapped. Positions count back from the right edge, so the last
// action stays in place whatever their number. For a row from 0 to 499 with two actions, `right`
// is 471 and they start at 383 and 431.
QRect ActionRowDelegate::actionRect(const QRect& row, int i) const
{
    const int n = int(_style.actions.size());
    const int size = 40;
    const int gap = 8;
    const int right = row.right() - 28;
    const int x = right - (n - i) * size - (n - i - 1) * gap;
    if (wraps(row.width()))
        return QRect(x, row.top() + _style.height - 12, size, size);
    // Centred on the card, not the row: the 8 taken off is the gap below each card.
    return QRect(x, row.top() + (row.height() - 8 - size) / 2, size, size);
}

// Ends 12 before the first action, or 12 before the card's edge when there are no actions or they
// have moved below.
QRectF ActionRowDelegate::titleRect(const QRect& row) const
{
    const QRectF head = headRect(row);
    const double left = head.left() + 12 + 48 + 14;
    const int n = int(_style.actions.size());
    const double right = n > 0 && !wraps(row.width()) ? actionRect(row, 0).left() - 12 : head.right() - 12;
    return QRectF(left, head.top() + 12, right - left, head.height() / 2 - 10);
}

void ActionRowDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view uses one painter for all its rows, so pens, fonts and hints set here must not leak
    // into the next row.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const AppColors& c = _style.colors;
    const QRectF box = QRectF(option.rect).adjusted(16, 0, -16, -8);
    const QRectF head = headRect(option.rect);
    QPainterPath path;
    path.addRoundedRect(box, 14, 14);
    const bool hovered = _style.hoverable && (option.state & QStyle::State_MouseOver);
    // The hover ground is the same pale green in light and dark colours, which is why the title,
    // the leading text and the icon switch to fixed dark inks while hovered.
    p->fillPath(path, hovered ? QColor(0xE6, 0xF8, 0xEE) : c.cardColor());
    p->setPen(QPen(c.dividerColor(), 1));
    p->drawPath(path);

    const QRectF tile(head.left() + 12, head.center().y() - 24, 48, 48);
    p->setPen(Qt::NoPen);
    p->setBrush(c.isDark() ? QColor(255, 255, 255, 20) : QColor(0xF2, 0xF4, 0xF5));
    p->drawRoundedRect(tile, 12, 12);
    // A row with a leading text (a person's initials) shows it in place of
    // the icon.
    const QVariant leading = index.data(Qt::UserRole + 2);
    if (leading.isValid()) {
        p->setPen(hovered ? QColor(0x33, 0x33, 0x33) : c.textColor());
        p->setFont(AppFonts::extraBold(17));
        p->drawText(tile, Qt::AlignCenter, leading.toString());
    } else {
        p->drawPixmap(QRectF(tile.center().x() - 13, tile.center().y() - 13, 26, 26).toRect(),
                      appIconPixmap(_style.leadingIcon, 26, hovered ? QColor(0x33, 0x33, 0x33) : c.textColor(),
                                    p->device()->devicePixelRatioF()));
    }
    // Two roles work together: one says whether there is a dot, the other gives its colour. A
    // shown dot without a valid colour becomes a hollow ring.
    if (index.data(DotShownRole).toBool()) {
        const QColor dot = index.data(DotRole).value<QColor>();
        const QRectF d(tile.right() - 13, tile.bottom() - 13, 14, 14);
        p->setBrush(dot.isValid() ? QBrush(dot) : QBrush(Qt::NoBrush));
        p->setPen(QPen(dot.isValid() ? QColor(Qt::white) : c.secondaryColor(), 1.5));
        p->drawEllipse(d);
    }

    const int n = int(_style.actions.size());
    const QRectF titleRoom = titleRect(option.rect);
    // Spans the full height of the head, and the two lines are set around its middle. In a head 72
    // high the title occupies 12 to 38 and stands on its lower edge, and the second line starts at
    // 40.
    const QRectF text(titleRoom.left(), head.top(), titleRoom.width(), head.height());
    const QString title = index.data(Qt::DisplayRole).toString();
    const QString second = index.data(Qt::UserRole + 1).toString();
    const QColor ink = hovered ? QColor(0x1B, 0x27, 0x28) : c.textColor();
    p->setPen(ink);
    p->setFont(AppFonts::medium(16));
    const QFontMetrics fm(p->font());
    p->drawText(QRectF(text.left(), text.top() + 12, text.width(), text.height() / 2 - 10),
                Qt::AlignLeft | Qt::AlignBottom, fm.elidedText(title, Qt::ElideRight, int(text.width())));
    p->setPen(c.secondaryColor());
    p->setFont(AppFonts::regular(13));
    const QFontMetrics sm(p->font());
    p->drawText(QRectF(text.left(), text.center().y() + 4, text.width(), text.height() / 2 - 8),
                Qt::AlignLeft | Qt::AlignTop, sm.elidedText(second, Qt::ElideRight, int(text.width())));

    for (int i = 0; i < n; ++i) {
        const QRect r = actionRect(option.rect, i);
        p->setPen(QPen(c.dividerColor(), 1));
        p->setBrush(Qt::NoBrush);
        p->drawRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
        // The inset of 10 leaves 20 of the 40 pixels, the size at which the icon is requested, so
        // it is not scaled.
        p->drawPixmap(r.adjusted(10, 10, -10, -10),
                      appIconPixmap(_style.actions[i].icon, 20, _style.actions[i].ink, p->device()->devicePixelRatioF()));
    }
    p->restore();
}

// Turns a left-button release into a signal, using the same rectangles as paint(). Other events
// are left to the view.
bool ActionRowDelegate::editorEvent(QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option,
                                    const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease)
        return false;
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QPoint pos = mouse->position().toPoint();
    // The actions lie on the card, so they are tested first and end the search; otherwise one tap
    // would also count as a tap on the row.
    for (int i = 0; i < _style.actions.size(); ++i) {
        const QRect r = actionRect(option.rect, i);
        if (r.contains(pos)) {
            // The rectangle goes along, in the viewport's coordinates, so that a receiver can open
            // something right at the action.
            Q_EMIT actionTapped(index.row(), i, r);
            return true;
        }
    }
    // The gap under the card and the strips beside it belong to the row but emit nothing. The
    // space between two actions counts as the row.
    if (option.rect.adjusted(16, 0, -16, -8).contains(pos))
        Q_EMIT rowTapped(index.row());
    return true;
}

// ------------------------------------------------------------------ name editor

NameEditorSheet::NameEditorSheet(const AppColors& colors, const QString& label, const QString& hint,
                                 const QString& initial, std::function<void(const QString&)> onConfirm,
                                 QWidget* parent)
    : QWidget(parent)
    , _name(new TextController(initial, this))
    , _onConfirm(std::move(onConfirm))
{
    // Stacks a label, a focused text field and the buttons, with a stretch that holds the buttons
    // at the bottom. The text controller is a child of the sheet, so it lives as long as the
    // callbacks that read it.
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 32, 24, 24);
    col->setSpacing(12);
    col->addWidget(ListPageParts::formLabel(colors, label));
    AppTextField::Options o;
    o.controller = _name;
    o.colors = colors;
    o.fillColor = colors.scaffoldBgColor();
    o.hint = hint;
    o.maxLines = 1;
    o.autofocus = true;
    // Submitting from the keyboard takes the same path as the confirm button.
    o.onSubmitted = [this](const QString&) { confirm(); };
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("nameField"));
    col->addWidget(field);
    col->addStretch(1);
    ConfirmCancelButton::Options b;
    b.colors = colors;
    b.onConfirm = [this] { confirm(); };
    col->addWidget(new ConfirmCancelButton(b));
}

// Hands over the text exactly as typed: nothing is trimmed, and an empty name reaches the callback
// as well.
void NameEditorSheet::confirm()
{
    if (_onConfirm)
        _onConfirm(_name->text());
}
