/*
 * Draws a model's records as rows or tiles and sets up the list view that shows them. The delegate
 * reads each record through its roles, and its style decides both the layout here and whether the
 * view is a list or a wrapping grid. sizeHint() adds the gap to an item's size and paint() takes
 * it off again, so the two must change together.
 */
#include "ui/widgets/record_list.h"

#include "ui/config/app_fonts.h"
#include "ui/config/scroll_behavior.h"

#include <QPainter>
#include <QPainterPath>

QHash<int, QByteArray> RecordListModelBase::roleNames() const
{
    // Replaces the inherited names rather than adding to them: the display role is known here as
    // "title" only.
    return {{RecordRoles::Title, "title"},      {RecordRoles::Subtitle, "subtitle"},
            {RecordRoles::Leading, "leading"},  {RecordRoles::Key, "key"},
            {RecordRoles::Fill, "fill"}};
}

// ---------------------------------------------------------------- RecordDelegate

namespace {
constexpr int kPadX = 12;
constexpr int kIcon = 20;
constexpr int kSpacing = 12;
} // namespace

RecordDelegate::RecordDelegate(Style style, QObject* parent) : QStyledItemDelegate(parent), _style(std::move(style))
{
    if (!_style.titleColor.isValid())
        _style.titleColor = _style.colors.textColor();
}

QSize RecordDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The gap lies on all four sides: a 100 by 60 tile with a gap of 4 takes 108 by 68, and
    // neighbours stand 8 apart.
    if (_style.shape == Shape::tile)
        return _style.size + QSize(2 * _style.gap, 2 * _style.gap);
    // The default height 44 and gap 2 give 46; the width is at least that of the rectangle
    // offered.
    return QSize(std::max(_style.size.width(), option.rect.width()), _style.size.height() + _style.gap);
}

QRect RecordDelegate::leadingIconRect(const QRect& item) const
{
    // A row's gap is below it, so it is left out of the centring: in a 46 high item with gap 2,
    // the icon starts 12 below the top.
    const int h = item.height() - (_style.shape == Shape::row ? _style.gap : 0);
    return QRect(item.left() + kPadX, item.top() + (h - kIcon) / 2, kIcon, kIcon);
}

void RecordDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The view uses one painter for many items, so the pen, font and hints set here must not leak
    // into the next.
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const AppColors& colors = _style.colors;
    QColor fill = index.data(RecordRoles::Fill).value<QColor>();
    QRectF box;
    if (_style.shape == Shape::row) {
        box = QRectF(option.rect.adjusted(0, 0, 0, -_style.gap));
        // A fill from the model wins over the stripes. Otherwise odd indexes, starting with the
        // second row, take the page colour when striping is on.
        if (!fill.isValid())
            fill = _style.striped && index.row() % 2 == 1 ? colors.scaffoldBgColor() : colors.cardColor();
    } else {
        box = QRectF(option.rect.adjusted(_style.gap, _style.gap, -_style.gap, -_style.gap));
        if (!fill.isValid())
            fill = colors.cardColor();
    }
    QPainterPath path;
    path.addRoundedRect(box, _style.radius, _style.radius);
    p->fillPath(path, fill);
    if (option.state & QStyle::State_Selected) {
        p->setPen(QPen(AppColors::primary(), 2));
        p->drawPath(path);
    }

    const QString title = index.data(RecordRoles::Title).toString();
    const QString subtitle = index.data(RecordRoles::Subtitle).toString();
    const QString leading = index.data(RecordRoles::Leading).toString();
    QFont titleFont = AppFonts::medium(_style.titlePx);
    // One pixel smaller than the title but never below 10, so a title of 10 gets no smaller
    // companion.
    QFont smallFont = AppFonts::medium(std::max(10, _style.titlePx - 1));

    if (_style.shape == Shape::row) {
        int x = int(box.left()) + kPadX;
        const QRect line(x, int(box.top()), int(box.right()) - x - kPadX, int(box.height()));
        // What is still free in the row. The icon and leading text cut it from the left and the
        // subtitle from the right, so the title, drawn last, gets the remainder.
        QRect rest = line;
        if (_style.leadingIcon) {
            const QRect icon = leadingIconRect(option.rect);
            p->drawPixmap(icon, appIconPixmap(*_style.leadingIcon, kIcon, colors.secondaryColor(), p->device()->devicePixelRatioF()));
            // QRect::right() is the last column inside, hence the 1: an icon over columns 12 to 31
            // puts the next text at 44.
            rest.setLeft(icon.right() + 1 + kSpacing);
        }
        if (!leading.isEmpty()) {
            p->setFont(smallFont);
            p->setPen(colors.secondaryColor());
            const int w = QFontMetrics(smallFont).horizontalAdvance(leading);
            p->drawText(QRect(rest.left(), rest.top(), w, rest.height()), Qt::AlignVCenter | Qt::AlignLeft, leading);
            rest.setLeft(rest.left() + w + kSpacing);
        }
        if (!subtitle.isEmpty()) {
            p->setFont(smallFont);
            p->setPen(colors.secondaryColor());
            const int w = QFontMetrics(smallFont).horizontalAdvance(subtitle);
            p->drawText(QRect(rest.right() - w, rest.top(), w, rest.height()), Qt::AlignVCenter | Qt::AlignRight, subtitle);
            rest.setRight(rest.right() - w - kSpacing);
        }
        p->setFont(titleFont);
        p->setPen(_style.titleColor);
        // The title alone is shortened when space runs out. In a very narrow row the remaining
        // width can turn negative, so it is held at 0.
        p->drawText(rest, Qt::AlignVCenter | Qt::AlignLeft,
                    QFontMetrics(titleFont).elidedText(title, Qt::ElideRight, std::max(0, rest.width())));
    } else {
        const QRect inner = box.toRect().adjusted(kPadX, 10, -kPadX, -10);
        const QFontMetrics small(smallFont);
        QRect titleArea = inner;
        if (!subtitle.isEmpty()) {
            p->setFont(smallFont);
            p->setPen(colors.secondaryColor());
            const QRect sub(inner.left(), inner.bottom() - small.height() + 1, inner.width(), small.height());
            p->drawText(sub, Qt::AlignLeft | Qt::AlignVCenter, small.elidedText(subtitle, Qt::ElideRight, sub.width()));
            titleArea.setBottom(sub.top() - 4);
        }
        p->setFont(titleFont);
        p->setPen(_style.titleColor);
        // Wraps over several lines instead of being elided as in a row.
        p->drawText(titleArea, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, title);
    }
    p->restore();
}

// ---------------------------------------------------------------- RecordListView

RecordListView::RecordListView(RecordListModelBase* model, RecordDelegate* delegate, bool kinetic, QWidget* parent)
    : QListView(parent), _delegate(delegate)
{
    setObjectName(QStringLiteral("recordList"));
    // setItemDelegate() does not take ownership, so the view becomes the parent explicitly. The
    // model is not reparented.
    delegate->setParent(this);
    setModel(model);
    setItemDelegate(delegate);
    setFrameShape(QFrame::NoFrame);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Lets the view measure one item for all, which holds because sizeHint() ignores the index.
    setUniformItemSizes(true);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    if (delegate->style().shape == RecordDelegate::Shape::tile) {
        setViewMode(QListView::IconMode);
        setFlow(QListView::LeftToRight);
        setWrapping(true);
        // Wraps the tiles again whenever the view's width changes.
        setResizeMode(QListView::Adjust);
        // Icon mode would otherwise let the user drag tiles about freely.
        setMovement(QListView::Static);
    }
    if (kinetic)
        enableKineticScrolling(this);
}

int RecordListView::rowAt(const QPoint& viewportPos) const
{
    const QModelIndex index = indexAt(viewportPos);
    return index.isValid() ? index.row() : -1;
}
