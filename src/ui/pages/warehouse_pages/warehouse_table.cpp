/*
 * Draws a table whose cells are WarehouseCell values, sizes its columns and turns taps into
 * signals. The model describes a cell anew each time it is asked; the delegate paints that
 * description, while the table reads it to measure folded columns and to resolve taps. Painting,
 * hit testing and the test helpers share one icon geometry, so an icon is tapped where it is
 * drawn. Column widths follow the viewport, and a table too narrow for its columns folds or grows
 * wider than the view. The fold state is shared by titles, widths and the code that describes
 * cells.
 */
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include "core/config/app_text.h"
#include "ui/config/app_fonts.h"
#include "ui/config/scroll_behavior.h"
#include "ui/widgets/app_file_image.h"
#include "ui/widgets/state_views.h"

#include <algorithm>
#include <QAbstractItemView>
#include <QCache>
#include <QHeaderView>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// Also used for the header's left padding and in the width measurements, so titles and cell
// contents start at the same distance from the column edge.
constexpr int kWarehouseCellPad = 10;
// The tappable square. The icon inside is inset by 8 on each side, which leaves 34 - 16 = 18 for
// the drawing.
constexpr int kWarehouseActionSize = 34;
// Room under the last row, so the floating buttons cover no row.
constexpr int kWarehouseTableFoot = 110;

// Pictures of the rows, decoded once per file and size.
QPixmap warehouseRowPicture(const QString& path, int size)
{
    // Each entry costs 1 by default, so the limit is 200 pictures; beyond it the least recently
    // used ones are dropped.
    static QCache<QString, QPixmap> cache(200);
    // The size is part of the key because the same file is needed at other pixel sizes on other
    // screens: a 48 tile at ratio 2 is stored as "path@96".
    const QString key = path + QLatin1Char('@') + QString::number(size);
    if (QPixmap* hit = cache.object(key))
        return *hit;
    QImageReader reader(path);
    // Applies the orientation stored in the file, so that photos taken sideways come out upright.
    reader.setAutoTransform(true);
    QImage image = reader.read();
    QPixmap pixmap;
    if (!image.isNull())
        pixmap = QPixmap::fromImage(
            image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation));
    // A file that could not be decoded is stored as a null pixmap, so it is not read again at
    // every repaint. The cache owns the heap copy; the pixel data is shared with the returned
    // pixmap.
    cache.insert(key, new QPixmap(pixmap));
    return pixmap;
}

} // namespace

WarehouseCellDelegate::WarehouseCellDelegate(const AppColors& colors, int rowHeight, QObject* parent)
    : QStyledItemDelegate(parent), _colors(colors), _rowHeight(rowHeight)
{
}

QSize WarehouseCellDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width(), _rowHeight);
}

// Icons are packed against the right padding. QRect::right() is the last pixel inside, hence the +
// 1. For a cell 200 wide starting at 0 with two icons, total is 74 and left is 199 - 10 - 74 + 1 =
// 116; the second icon starts at 156 and ends at 189, 10 short of the edge.
QRect WarehouseCellDelegate::actionRect(const QRect& cell, int i, int count)
{
    const int gap = 6;
    const int total = count * kWarehouseActionSize + (count - 1) * gap;
    const int left = cell.right() - kWarehouseCellPad - total + 1;
    return QRect(left + i * (kWarehouseActionSize + gap), cell.center().y() - kWarehouseActionSize / 2,
                 kWarehouseActionSize, kWarehouseActionSize);
}

// Repeats the fonts and gaps of paint() without drawing. A change to a size in either place must
// be made in the other, or folded columns come out too narrow and cut their texts.
int WarehouseCellDelegate::neededWidth(const WarehouseCell& cell)
{
    // One pixel more than the two paddings, so a text that fits exactly is not elided.
    const int pads = 2 * kWarehouseCellPad + 1;
    switch (cell.kind) {
    case WarehouseCell::Kind::picture: return 48 + pads;
    case WarehouseCell::Kind::bar: return 48 + pads;
    case WarehouseCell::Kind::actions: {
        const int count = int(cell.icons.size());
        // Three icons need 3 * 34 + 2 * 6 = 114, plus 21 for the pads. The max keeps a cell
        // without icons from subtracting a gap.
        return count * kWarehouseActionSize + std::max(0, count - 1) * 6 + pads;
    }
    case WarehouseCell::Kind::text: break;
    }
    // A badge cell is measured by its badge alone, since paint() leaves before it reaches the tag
    // and the second line.
    if (cell.badge.isValid())
        return QFontMetrics(AppFonts::extraBold(12)).horizontalAdvance(cell.text) + 20 + 8 + pads;
    const QFontMetrics fm(cell.bold ? AppFonts::extraBold(14) : AppFonts::medium(14));
    int width = fm.horizontalAdvance(cell.text);
    if (!cell.tag.isEmpty())
        width += QFontMetrics(AppFonts::extraBold(10)).horizontalAdvance(cell.tag) + 12 + 6;
    // The second line lies under the first, so the wider of the two counts; the tag sits beside
    // the text and was added to it.
    if (!cell.second.isEmpty())
        width = std::max(width, QFontMetrics(AppFonts::medium(12)).horizontalAdvance(cell.second));
    // 14 for the square and 10 of gap. Added after the max because the square shifts both lines.
    if (cell.square.isValid())
        width += 24;
    return width + pads;
}

void WarehouseCellDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const WarehouseCell cell = index.data(WarehouseTableRoles::Cell).value<WarehouseCell>();
    QStringList cut;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect r = option.rect;
    // Rows on white cards with a thin divider under each.
    p->fillRect(r, cell.ground.isValid() ? cell.ground : _colors.cardColor());
    // Laid over the ground, so a translucent tint lets it show through. The divider comes after
    // both fills, or they would cover it.
    if (cell.rowTint.isValid())
        p->fillRect(r, cell.rowTint);
    p->setPen(QPen(_colors.dividerColor(), 1));
    p->drawLine(r.bottomLeft(), r.bottomRight());
    const QRect inner = r.adjusted(kWarehouseCellPad, 4, -kWarehouseCellPad, -4);
    const qreal dpr = p->device()->devicePixelRatioF();

    switch (cell.kind) {
    case WarehouseCell::Kind::picture: {
        // Low rows shrink the tile: a row 64 high leaves 56 and gives 48, a row 40 high leaves 32
        // and gives 32.
        const int size = std::min(48, inner.height());
        const QRect tile(inner.left(), inner.center().y() - size / 2, size, size);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(tile), 8, 8);
        // The existence check comes first, so a path that fails it never puts a null entry in the
        // cache. The picture is asked for in device pixels, 72 for a 48 tile at ratio 1.5.
        const QPixmap pixmap = cell.imagePath.isEmpty() || !AppFileImage::fileExists(cell.imagePath)
            ? QPixmap()
            : warehouseRowPicture(cell.imagePath, int(size * dpr));
        if (!pixmap.isNull()) {
            p->setClipPath(clip);
            p->drawPixmap(tile, pixmap);
            p->setClipping(false);
        } else {
            p->fillPath(clip, _colors.scaffoldBgColor());
            p->setPen(_colors.textColor());
            p->setFont(AppFonts::extraBold(18));
            p->drawText(tile, Qt::AlignCenter, AppFileImage::placeholderOf(cell.text));
        }
        break;
    }
    case WarehouseCell::Kind::bar: {
        const QRectF track(inner.left(), inner.center().y() - 6, inner.width(), 12);
        QPainterPath back;
        back.addRoundedRect(track, 6, 6);
        p->fillPath(back, _colors.scaffoldBgColor());
        // A fraction of 1.4 fills the whole track; zero or less draws the empty track only.
        const double fill = std::clamp(cell.fraction, 0.0, 1.0);
        if (fill > 0) {
            QPainterPath bar;
            bar.addRoundedRect(QRectF(track.left(), track.top(), track.width() * fill, track.height()), 6, 6);
            p->fillPath(bar, cell.color);
        }
        break;
    }
    case WarehouseCell::Kind::actions: {
        for (int i = 0; i < cell.icons.size(); ++i) {
            const QRect box = actionRect(r, i, int(cell.icons.size()));
            QPainterPath path;
            path.addRoundedRect(QRectF(box), 8, 8);
            p->fillPath(path, _colors.scaffoldBgColor());
            // Works only while the delegate's parent is the view, as the table sets it up; with
            // another parent nothing is recorded. An icon only partly inside the viewport counts
            // as cut.
            if (const auto* view = qobject_cast<const QAbstractItemView*>(parent());
                view && !view->viewport()->rect().contains(box))
                cut << QStringLiteral("action %1").arg(i);
            // The list of inks may be shorter than the list of icons, so the index is checked
            // before the colour.
            const QColor ink = i < cell.inks.size() && cell.inks[i].isValid() ? cell.inks[i] : _colors.textColor();
            p->drawPixmap(box.adjusted(8, 8, -8, -8), appIconPixmap(cell.icons[i], kWarehouseActionSize - 16, ink, dpr));
        }
        break;
    }
    case WarehouseCell::Kind::text: {
        const QFont font = cell.bold ? AppFonts::extraBold(14) : AppFonts::medium(14);
        const QColor ink = cell.color.isValid() ? cell.color : _colors.textColor();
        const QFontMetrics fm(font);
        QRect area = inner;
        if (cell.square.isValid()) {
            const QRectF mark(area.left(), area.center().y() - 7, 14, 14);
            QPainterPath square;
            square.addRoundedRect(mark, 3, 3);
            p->fillPath(square, cell.square);
            area.setLeft(area.left() + 24);
        }
        int lineTop = inner.top();
        int lineHeight = inner.height();
        // With a second line, the first ends just above the middle of the cell and the second
        // starts just below it. Without one, the text is centred in the full height.
        if (!cell.second.isEmpty()) {
            lineHeight = fm.height();
            lineTop = inner.center().y() - lineHeight;
        }
        QRect line(area.left(), lineTop, area.width(), lineHeight);
        if (cell.badge.isValid()) {
            const QFont bf = AppFonts::extraBold(12);
            const QFontMetrics bm(bf);
            // The badge hugs its text with 10 on each side but never outgrows the line.
            const int w = std::min(line.width(), bm.horizontalAdvance(cell.text) + 20);
            QRect badge(line.left(), line.center().y() - 13, w, 26);
            if (cell.align & Qt::AlignHCenter)
                badge.moveLeft(line.center().x() - w / 2);
            QPainterPath path;
            path.addRoundedRect(QRectF(badge), 8, 8);
            p->fillPath(path, cell.badge);
            p->setPen(ink);
            p->setFont(bf);
            // Eliding leaves only 8 of the 20 spare pixels, so a badge can be squeezed by up to 12
            // before its text is cut.
            const QString badgeText = bm.elidedText(cell.text, Qt::ElideRight, badge.width() - 8);
            if (badgeText != cell.text)
                cut << cell.text;
            p->drawText(badge, Qt::AlignCenter, badgeText);
            break;
        }
        int tagWidth = 0;
        const QFont tagFont = AppFonts::extraBold(10);
        if (!cell.tag.isEmpty())
            tagWidth = QFontMetrics(tagFont).horizontalAdvance(cell.tag) + 12 + 6;
        p->setFont(font);
        p->setPen(ink);
        // The tag's width is set aside before eliding, so a long text gives way and the tag stays
        // whole.
        const QString shown = fm.elidedText(cell.text, Qt::ElideRight, std::max(0, line.width() - tagWidth));
        if (shown != cell.text)
            cut << cell.text;
        const Qt::Alignment align = (cell.align & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter;
        p->drawText(line.adjusted(0, 0, -tagWidth, 0), align, shown);
        if (tagWidth > 0) {
            // Measured from the elided text, so the tag follows what is visible by 6. That gap is
            // part of tagWidth, hence the tag itself is tagWidth - 6 wide.
            const int x = line.left() + fm.horizontalAdvance(shown) + 6;
            const QRect tag(x, line.center().y() - 9, tagWidth - 6, 18);
            QPainterPath path;
            path.addRoundedRect(QRectF(tag), 5, 5);
            p->fillPath(path, AppColors::primary());
            p->setPen(Qt::white);
            p->setFont(tagFont);
            p->drawText(tag, Qt::AlignCenter, cell.tag);
        }
        if (!cell.second.isEmpty()) {
            const QFont small = AppFonts::medium(12);
            p->setFont(small);
            p->setPen(_colors.secondaryColor());
            const QRect below(area.left(), line.bottom() + 2, area.width(), QFontMetrics(small).height());
            const QString second = QFontMetrics(small).elidedText(cell.second, Qt::ElideRight, below.width());
            if (second != cell.second)
                cut << cell.second;
            p->drawText(below, align, second);
        }
        break;
    }
    }
    p->restore();
    // What the row last drew cut short, for the screens' tests.
    _cut[index.row()][index.column()] = cut;
    // One call paints one cell, so the row's list is joined from the columns painted so far. A
    // cell that fits again has just stored an empty list, which clears its earlier entry.
    QStringList rowCut;
    for (const QStringList& texts : std::as_const(_cut[index.row()]))
        rowCut << texts;
    QVariantMap rows = property("cutTexts").toMap();
    rows.insert(QString::number(index.row()), rowCut);
    // paint() is const but setProperty() is not. The map is read, changed for this row and written
    // back, so the entries of other rows stay.
    const_cast<WarehouseCellDelegate*>(this)->setProperty("cutTexts", rows);
}

// ------------------------------------------------------------------ table

WarehouseTable::WarehouseTable(const AppColors& colors, QList<Column> columns, WarehouseTableModelBase* model,
                               int rowHeight, QWidget* parent)
    : QWidget(parent), _columns(std::move(columns)), _model(model), _rowHeight(rowHeight)
{
    setObjectName(QStringLiteral("warehouseTable"));
    // Must come before setModel(): the record model starts with zero columns, and setColumnCount()
    // emits no signal that would tell the view later.
    model->setColumnCount(int(_columns.size()));
    _view = new QTableView;
    _view->setObjectName(QStringLiteral("warehouseTableView"));
    _view->setModel(model);
    // The view does not own a delegate set on it, so the parent is what deletes it. paint() also
    // uses this parent to find the viewport.
    _view->setItemDelegate(new WarehouseCellDelegate(colors, rowHeight, _view));
    _view->setFrameShape(QFrame::NoFrame);
    _view->setShowGrid(false);
    _view->setSelectionMode(QAbstractItemView::NoSelection);
    _view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    _view->setFocusPolicy(Qt::NoFocus);
    _view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    _view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _view->verticalHeader()->hide();
    _view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    _view->verticalHeader()->setDefaultSectionSize(rowHeight);
    QHeaderView* head = _view->horizontalHeader();
    head->setSectionResizeMode(QHeaderView::Fixed);
    head->setHighlightSections(false);
    head->setSectionsClickable(false);
    head->setFixedHeight(48);
    head->setFont(AppFonts::extraBold(13));
    head->setStyleSheet(QStringLiteral("QHeaderView::section { background: %1; color: %2; border: none;"
                                       " border-bottom: 1px solid %3; padding-left: %4px; }")
                            .arg(colors.cardColor().name(), colors.secondaryColor().name(),
                                 colors.dividerColor().name())
                            .arg(kWarehouseCellPad));
    setTitles();
    _view->setStyleSheet(QStringLiteral("QTableView { background: %1; border-radius: 12px; }")
                             .arg(colors.cardColor().name()));
    enableKineticScrolling(_view);
    // Mouse releases and resizes of the row area are delivered to the viewport, not to this
    // widget.
    _view->viewport()->installEventFilter(this);

    // The order of adding matters: page 0 is the table and page 1 the empty view, and
    // showsEmptyView() and refreshState() rely on these numbers.
    _stack = new QStackedLayout(this);
    _stack->setContentsMargins(0, 0, 0, 0);
    // The foot keeps the rows clear of the floating buttons.
    auto* framed = _framed = new QWidget;
    auto* framedLayout = new QVBoxLayout(framed);
    framedLayout->setContentsMargins(0, 0, 0, kWarehouseTableFoot);
    framedLayout->addWidget(_view);
    _stack->addWidget(framed);
    auto* empty = new AppEmptyWidget;
    empty->setObjectName(QStringLiteral("emptyView"));
    _stack->addWidget(empty);
    connect(model, &QAbstractItemModel::modelReset, this, &WarehouseTable::refreshState);
    // A folded table's columns are as wide as the figures they show.
    const auto fitFolded = [this] {
        // Unfolded widths depend on the flex values and the viewport only, so new data changes
        // nothing there.
        if (_folded)
            layoutColumns();
    };
    connect(model, &QAbstractItemModel::modelReset, this, fitFolded);
    connect(model, &QAbstractItemModel::rowsInserted, this, fitFolded);
    connect(model, &QAbstractItemModel::dataChanged, this, fitFolded);
    // The model may already hold rows, for which no reset signal will come.
    refreshState();
}

bool WarehouseTable::showsEmptyView() const
{
    return _stack->currentIndex() == 1;
}

void WarehouseTable::hideHeader()
{
    // Does not recompute the height. In a table that uses fitRows(), call this first, or the
    // header's height stays counted until the next refreshState().
    _view->horizontalHeader()->hide();
}

void WarehouseTable::fitRows()
{
    _fit = true;
    _framed->layout()->setContentsMargins(0, 0, 0, 0);
    _view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    refreshState();
}

void WarehouseTable::showHeaderWhenEmpty()
{
    _headerWhenEmpty = true;
    refreshState();
}

void WarehouseTable::refreshState()
{
    _stack->setCurrentIndex(_model->rowCount() == 0 && !_fit && !_headerWhenEmpty ? 1 : 0);
    if (_fit) {
        // isHidden() reports an explicit hide even before the table is on screen, when isVisible()
        // would be false for any header.
        const int head = _view->horizontalHeader()->isHidden() ? 0 : _view->horizontalHeader()->height();
        // Three rows of 64 under a 48 header give 48 + 192 + 4 = 244. With no rows the whole
        // widget is hidden, header included.
        setFixedHeight(head + _model->rowCount() * _rowHeight + 4);
        setVisible(_model->rowCount() > 0);
    }
}

void WarehouseTable::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutColumns();
}

void WarehouseTable::setTitles()
{
    QStringList titles;
    for (const Column& c : _columns) {
        const QString key = _folded && !c.narrowTitleKey.isEmpty() ? c.narrowTitleKey : c.titleKey;
        QString title = key.isEmpty() ? QString() : appText(key);
        if (_folded && !c.foldedTitleKey.isEmpty())
            title += QLatin1Char('\n') + appText(c.foldedTitleKey);
        titles << title;
    }
    _model->setTitles(titles);
    // The model's setTitles() only stores the texts, so the header is told directly to read them
    // again.
    if (_view)
        _view->horizontalHeader()->headerDataChanged(Qt::Horizontal, 0, std::max(0, int(_columns.size()) - 1));
}

void WarehouseTable::layoutColumns()
{
    // The flex of columns that may fold is counted too. The threshold therefore stays the same in
    // both states, and the table does not flip between them at one width.
    int total = 0;
    bool folds = false;
    for (const Column& c : _columns) {
        total += c.flex;
        folds = folds || c.foldsAway;
    }
    // On a narrow screen every column keeps a width its figures can be read
    // in: a table that can fold its columns does, any other is swiped
    // sideways instead.
    constexpr int kLeastWidthPerFlex = 36;
    // Before the first layout the viewport may have no width yet; the widget's own width stands
    // in.
    const int shown = _view->viewport()->width() > 0 ? _view->viewport()->width() : this->width();
    const bool fold = folds && shown < total * kLeastWidthPerFlex;
    // _folded is set before the titles are built and the signal is sent, because both setTitles()
    // and the receivers read it. A receiver that calls refreshCells() may come back here through
    // dataChanged; the state then already matches, so the signal is not sent twice.
    if (fold != _folded) {
        _folded = fold;
        for (int i = 0; i < _columns.size(); ++i)
            _view->setColumnHidden(i, fold && _columns[i].foldsAway);
        setTitles();
        Q_EMIT foldedChanged(fold);
    }
    if (_folded) {
        layoutFolded(shown);
        return;
    }
    const int width = std::max(shown, total * kLeastWidthPerFlex);
    int used = 0;
    for (int i = 0; i < _columns.size(); ++i) {
        // The last column takes the remainder, so integer division loses no pixels: 400 over flex
        // 3, 1, 2 gives 200, 66 and 134. The max avoids dividing by zero when every flex is 0.
        const int w = i + 1 == _columns.size() ? width - used : width * _columns[i].flex / std::max(1, total);
        _view->setColumnWidth(i, w);
        used += w;
    }
}

// Measures every row of every shown column, so the work grows with the list and is repeated at
// each resize and data change while folded.
void WarehouseTable::layoutFolded(int width)
{
    const QFontMetrics head(_view->horizontalHeader()->font());
    int stretch = -1;
    QList<int> widths(_columns.size(), 0);
    int used = 0;
    for (int i = 0; i < _columns.size(); ++i) {
        if (_columns[i].foldsAway)
            continue;
        int need = 0;
        // A folded title can have two lines; the longer one sets the width.
        for (const QString& line : _model->headerData(i, Qt::Horizontal).toString().split(QLatin1Char('\n')))
            need = std::max(need, head.horizontalAdvance(line) + 2 * kWarehouseCellPad + 1);
        for (int row = 0; row < _model->rowCount(); ++row)
            need = std::max(need, WarehouseCellDelegate::neededWidth(_model->cell(row, i)));
        widths[i] = need;
        used += need;
        // The largest flex wins, and the first column on a tie.
        if (stretch < 0 || _columns[i].flex > _columns[stretch].flex)
            stretch = i;
    }
    // The difference may be negative. Needs of 150 and 90 in 360 leave 120 to add; needs adding up
    // to 400 take 40 away from this column, and the clamp below stops it at 0.
    if (stretch >= 0)
        widths[stretch] += width - used;
    for (int i = 0; i < _columns.size(); ++i)
        if (!_columns[i].foldsAway)
            _view->setColumnWidth(i, std::max(0, widths[i]));
}

bool WarehouseTable::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _view->viewport()) {
        if (event->type() == QEvent::Resize)
            layoutColumns();
        if (event->type() == QEvent::MouseButtonRelease) {
            auto* me = static_cast<QMouseEvent*>(event);
            if (me->button() == Qt::LeftButton)
                tapAt(me->position().toPoint());
        }
    }
    // The event is passed on rather than consumed, so the view still handles it.
    return QWidget::eventFilter(watched, event);
}

void WarehouseTable::tapAt(const QPoint& pos)
{
    // Positions are in viewport coordinates, as in visualRect(). Below the last row the index is
    // invalid and the tap does nothing.
    const QModelIndex index = _view->indexAt(pos);
    if (!index.isValid())
        return;
    const WarehouseCell cell = _model->cell(index.row(), index.column());
    if (cell.kind == WarehouseCell::Kind::actions) {
        const QRect rect = _view->visualRect(index);
        for (int i = 0; i < cell.icons.size(); ++i) {
            if (WarehouseCellDelegate::actionRect(rect, i, int(cell.icons.size())).contains(pos)) {
                // Returning here keeps an icon tap from also counting as a row tap. A tap between
                // the icons falls through and does.
                Q_EMIT actionTapped(index.row(), i);
                return;
            }
        }
    }
    Q_EMIT rowTapped(index.row());
}

QPoint WarehouseTable::actionCentre(int row, int action) const
{
    // Takes the icons to be in the last column. The max below still yields a point when that cell
    // has none.
    const int column = int(_columns.size()) - 1;
    const WarehouseCell cell = _model->cell(row, column);
    const QRect rect = _view->visualRect(_model->index(row, column));
    return WarehouseCellDelegate::actionRect(rect, action, std::max(1, int(cell.icons.size()))).center();
}

QPoint WarehouseTable::rowCentre(int row) const
{
    const int column = _columns.size() > 1 ? 1 : 0;
    return _view->visualRect(_model->index(row, column)).center();
}
