#include "ui/screens/order_screens/orders_widgets/order_card_grid.h"

#include "core/utils/async.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsEffect>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace {

constexpr int kGridMargin = 4;     // around the cards
constexpr int kGridGap = 16;       // between the cards, across and down
constexpr int kCardLeastHeight = 170;
constexpr int kGridRoomBelow = 80; // below the last row
constexpr qint64 kMakeMs = 5;      // cards made in one turn of the loop, at most (past one card)
// How far a card's shadow reaches beyond it, at most (its blur and offset
// stay within the gap between the cards).
constexpr int kShadowReach = 15;

// The shadows made, for every grid of the program: a page opened again
// finds its cards' shadow made. The most recent few are kept.
struct KeptShadow {
    QSize size;
    qreal ratio;
    bool dark;
    std::optional<QColor> cardColor;
    QImage image;
};
constexpr qsizetype kShadowsKept = 8;

QList<KeptShadow>& keptShadows()
{
    static QList<KeptShadow> kept;
    return kept;
}

QRect shadowAround(const QRect& card)
{
    return card.adjusted(-kShadowReach, -kShadowReach, kShadowReach, kShadowReach);
}

// The grid's body: it draws the cards' shadows under them.
class OrderCardGridBody : public QWidget {
public:
    std::function<void(QPainter&, const QRegion&)> drawShadows;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!drawShadows)
            return;
        QPainter painter(this);
        drawShadows(painter, event->region());
    }
};

} // namespace

QString thinScrollBarStyle()
{
    return QStringLiteral("QScrollBar:vertical { width: 6px; background: transparent; margin: 0; } "
                          "QScrollBar::handle:vertical { background: rgba(128, 128, 128, 110); border-radius: 3px; "
                          "min-height: 32px; } "
                          "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; } "
                          "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }");
}

OrderCardGrid::OrderCardGrid(int columns, QWidget* parent)
    : QScrollArea(parent)
    , _columns(std::max(1, columns))
    , _body(new OrderCardGridBody)
    , _makeMore(new QTimer(this))
    , _turnEnds(new QTimer(this))
    , _makeShadow(new QTimer(this))
    , _rowHeight(kCardLeastHeight)
{
    setObjectName(QStringLiteral("orderCardGrid"));
    // The body is sized here: as wide as the view, as tall as every row.
    setWidgetResizable(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }")
                  + thinScrollBarStyle());
    _body->setObjectName(QStringLiteral("orderCardGridBody"));
    static_cast<OrderCardGridBody*>(_body)->drawShadows = [this](QPainter& painter, const QRegion& exposed) {
        drawShadows(painter, exposed);
    };
    setWidget(_body);
    viewport()->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &OrderCardGrid::placeCards);
    _makeMore->setSingleShot(true);
    _makeMore->setInterval(0);
    connect(_makeMore, &QTimer::timeout, this, &OrderCardGrid::placeCards);
    _makeShadow->setSingleShot(true);
    _makeShadow->setInterval(0);
    connect(_makeShadow, &QTimer::timeout, this, &OrderCardGrid::makeOwedShadow);
    // Fires on the loop's next turn: the time spent making cards is counted
    // per turn, whichever calls made them (a new list, then the grid shown).
    _turnEnds->setSingleShot(true);
    _turnEnds->setInterval(0);
}

OrderCardGrid::~OrderCardGrid()
{
    letGoOfTheListBefore();
    Async::releaseOffLoop(std::move(_orders));
}

void OrderCardGrid::setOrders(const QList<Order>& orders, const AppColors& colors, std::optional<double> percentSum,
                              std::optional<QColor> cardColor)
{
    // The same list drawn the same way (a page redrawn while its list
    // reloads): the cards made stay.
    if (orders.isSharedWith(_orders) && orders.size() == _orders.size() && colors.isDark() == _colors.isDark()
        && percentSum == _percentSum && cardColor == _cardColor && !_orders.isEmpty())
        return;
    const int scrolled = verticalScrollBar()->value();
    for (OrderCard* card : std::as_const(_cards))
        delete card;
    _cards.clear();
    _body->update();
    // The list held before may be the last copy of a long one: it is let go
    // on a worker once the new list's cards in view are made, so that its
    // freeing does not share the core with their making.
    letGoOfTheListBefore();
    _letGo = std::exchange(_orders, orders);
    _colors = colors;
    _percentSum = percentSum;
    _cardColor = cardColor;
    if (!_rowMeasured && !_orders.isEmpty()) {
        // Every row is as tall as the tallest card: one with a discount line
        // and a receipt mark. (Read through const: the list is shared with
        // the page's, and a write access would copy every order.)
        Order tallest = std::as_const(_orders).first();
        tallest.status = QStringLiteral("completed");
        tallest.discountAmount = 1;
        tallest.fiscalReceiptSeq = 1;
        OrderCard probe(tallest, colors, percentSum, cardColor, _body);
        probe.ensurePolished();
        _rowHeight = std::max(kCardLeastHeight, probe.sizeHint().height());
        _rowMeasured = true;
    }
    fitBody();
    verticalScrollBar()->setValue(scrolled);
    // A new list comes with other work in the same turn (the page redrawn):
    // one row of cards now (a short list shows whole at once), the rest on
    // the next turns.
    startTurn();
    _turnSpentMs = kMakeMs;
    _rowOwed = true;
    placeCards();
}

int OrderCardGrid::rowCount() const
{
    return int((_orders.size() + _columns - 1) / _columns);
}

int OrderCardGrid::contentHeight() const
{
    const int rows = rowCount();
    if (rows == 0)
        return 0;
    // (No gap before the room below the last row, as in a grid layout,
    // where an empty row takes none.)
    return 2 * kGridMargin + rows * _rowHeight + (rows - 1) * kGridGap + kGridRoomBelow;
}

void OrderCardGrid::fitBody()
{
    const QSize view = viewport()->size();
    const QSize wanted(view.width(), std::max(view.height(), contentHeight()));
    if (_body->size() != wanted)
        _body->resize(wanted);
}

QRect OrderCardGrid::cellOf(qsizetype index, int width) const
{
    const int row = int(index / _columns);
    const int column = int(index % _columns);
    // The columns share the width equally, the odd pixels given out as a
    // grid layout gives them: each column's share (in 256ths of a pixel)
    // rounded, what rounding took or gave carried to the next column.
    const qint64 room = std::max(0, width - 2 * kGridMargin - (_columns - 1) * kGridGap);
    const qint64 share = room * 256 / _columns;
    qint64 carried = 0;
    int left = 0;
    int columnWidth = 0;
    for (int c = 0; c <= column; ++c) {
        carried += share;
        const int w = int(carried % 256 < 128 ? carried / 256 : carried / 256 + 1);
        carried -= qint64(w) * 256;
        if (c < column)
            left += w;
        else
            columnWidth = w;
    }
    return {kGridMargin + left + column * kGridGap, kGridMargin + row * (_rowHeight + kGridGap), columnWidth,
            _rowHeight};
}

void OrderCardGrid::placeCards()
{
    const int rows = rowCount();
    if (rows == 0) {
        letGoOfTheListBefore();
        return;
    }
    const int pitch = _rowHeight + kGridGap;
    const int top = verticalScrollBar()->value();
    const int view = std::max(1, viewport()->height());
    const auto rowAt = [&](int y) { return std::clamp((std::max(0, y - kGridMargin)) / pitch, 0, rows - 1); };
    // Cards are made for the rows in view and half a screen around them,
    // and kept while they lie within two screens of the view.
    const int firstShown = rowAt(top);
    const int firstMade = rowAt(top - view / 2);
    const int lastMade = rowAt(top + view + view / 2);
    const int firstKept = rowAt(top - 2 * view);
    const int lastKept = rowAt(top + 3 * view);
    for (auto it = _cards.begin(); it != _cards.end();) {
        const int row = int(it.key() / _columns);
        if (row >= firstKept && row <= lastKept) {
            ++it;
            continue;
        }
        // Later: the wheel or a key that scrolled may still be on its way
        // through it.
        _body->update(shadowAround(it.value()->geometry()));
        it.value()->hide();
        it.value()->deleteLater();
        it = _cards.erase(it);
    }
    // The rows in view first, then those below, then those above (nearest
    // first). A card takes a millisecond or two to make and show: past
    // kMakeMs in one turn of the loop (and at least one card) the rest are
    // made on the next turns, so a screen of them, or a long jump of the
    // bar, does not hold the loop.
    std::vector<int> order;
    for (int row = firstShown; row <= lastMade; ++row)
        order.push_back(row);
    for (int row = firstShown - 1; row >= firstMade; --row)
        order.push_back(row);
    startTurn();
    QElapsedTimer spent;
    spent.start();
    const int width = _body->width();
    const auto over = [&] { return !_rowOwed && _turnMade > 0 && _turnSpentMs + spent.elapsed() >= kMakeMs; };
    for (const int row : order) {
        const qsizetype first = qsizetype(row) * _columns;
        const qsizetype end = std::min(_orders.size(), first + _columns);
        bool made = false;
        for (qsizetype i = first; i < end; ++i) {
            if (_cards.contains(i))
                continue;
            if (over()) {
                _turnSpentMs += spent.elapsed();
                _makeMore->start();
                return;
            }
            auto* card = new OrderCard(_orders.at(i), _colors, _percentSum, _cardColor, _body);
            // The body draws its shadow (drawShadows).
            card->setGraphicsEffect(nullptr);
            card->setMinimumHeight(kCardLeastHeight);
            card->setGeometry(cellOf(i, width));
            card->show();
            _body->update(shadowAround(card->geometry()));
            _cards.insert(i, card);
            ++_turnMade;
            made = true;
        }
        if (made)
            _rowOwed = false;
    }
    _turnSpentMs += spent.elapsed();
    letGoOfTheListBefore();
}

void OrderCardGrid::letGoOfTheListBefore()
{
    if (!_letGo.isEmpty())
        Async::releaseOffLoop(std::exchange(_letGo, {}));
}

void OrderCardGrid::startTurn()
{
    if (_turnEnds->isActive())
        return;
    _turnSpentMs = 0;
    _turnMade = 0;
    _turnEnds->start();
}

void OrderCardGrid::layoutCards()
{
    const int width = _body->width();
    for (auto it = _cards.cbegin(); it != _cards.cend(); ++it)
        it.value()->setGeometry(cellOf(it.key(), width));
    _body->update();
    placeCards();
}

void OrderCardGrid::drawShadows(QPainter& painter, const QRegion& exposed)
{
    for (const OrderCard* card : std::as_const(_cards)) {
        const QRect around = shadowAround(card->geometry());
        if (!card->isVisible() || !exposed.intersects(around))
            continue;
        if (const std::optional<QImage> shadow = keptShadowOf(card->size())) {
            painter.drawImage(around.topLeft(), *shadow);
        } else if (!_shadowsOwed.contains(card->size())) {
            // Made on a turn of its own: the first paint of a new size
            // would hold the loop for both.
            _shadowsOwed.append(card->size());
            _makeShadow->start();
        }
    }
}

void OrderCardGrid::makeOwedShadow()
{
    if (_shadowsOwed.isEmpty())
        return;
    const QSize size = _shadowsOwed.takeFirst();
    if (!_orders.isEmpty() && !keptShadowOf(size))
        makeShadow(size);
    for (const OrderCard* card : std::as_const(_cards))
        if (card->size() == size)
            _body->update(shadowAround(card->geometry()));
    if (!_shadowsOwed.isEmpty())
        _makeShadow->start();
}

std::optional<QImage> OrderCardGrid::keptShadowOf(const QSize& size) const
{
    const qreal ratio = devicePixelRatioF();
    for (const KeptShadow& kept : std::as_const(keptShadows()))
        if (kept.size == size && kept.ratio == ratio && kept.dark == _colors.isDark() && kept.cardColor == _cardColor)
            return kept.image;
    return std::nullopt;
}

void OrderCardGrid::makeShadow(const QSize& size)
{
    const qreal ratio = devicePixelRatioF();
    QList<KeptShadow>& shadows = keptShadows();
    // A card of that size on a clear stage, drawn through the shadow effect
    // it is made with and again without it: what the effect added around
    // the card (taken out from under the card's own pixels) is its shadow.
    // The grid draws it, then the card without its effect over it: the same
    // pixels, the blur made once a size instead of at every paint.
    QWidget stage;
    stage.resize(size + QSize(2 * kShadowReach, 2 * kShadowReach));
    auto* card = new OrderCard(std::as_const(_orders).first(), _colors, _percentSum, _cardColor, &stage);
    card->setGeometry(QRect(QPoint(kShadowReach, kShadowReach), size));
    const auto draw = [&] {
        QImage image(stage.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        stage.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const QImage both = draw();
    if (card->graphicsEffect())
        card->graphicsEffect()->setEnabled(false);
    const QImage alone = draw();
    QImage shadow(both.size(), QImage::Format_ARGB32_Premultiplied);
    shadow.setDevicePixelRatio(ratio);
    for (int y = 0; y < shadow.height(); ++y) {
        const auto* b = reinterpret_cast<const QRgb*>(both.constScanLine(y));
        const auto* a = reinterpret_cast<const QRgb*>(alone.constScanLine(y));
        auto* out = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < shadow.width(); ++x) {
            // both = card + (1 - card's alpha) * shadow, premultiplied.
            const int cover = 255 - qAlpha(a[x]);
            if (cover == 0) {
                out[x] = 0;
                continue;
            }
            const auto part = [&](int inBoth, int inAlone) {
                return std::clamp(((inBoth - inAlone) * 255 + cover / 2) / cover, 0, 255);
            };
            out[x] = qRgba(part(qRed(b[x]), qRed(a[x])), part(qGreen(b[x]), qGreen(a[x])),
                           part(qBlue(b[x]), qBlue(a[x])), part(qAlpha(b[x]), qAlpha(a[x])));
        }
    }
    if (shadows.size() >= kShadowsKept)
        shadows.removeFirst();
    shadows.append({size, ratio, _colors.isDark(), _cardColor, shadow});
}

bool OrderCardGrid::eventFilter(QObject* watched, QEvent* event)
{
    const bool handled = QScrollArea::eventFilter(watched, event);
    if (watched == viewport() && event->type() == QEvent::Resize) {
        takeColumnsOfWidth();
        fitBody();
        layoutCards();
    }
    return handled;
}

void OrderCardGrid::fitColumnsToWidth(int leastCardWidth, int most)
{
    _leastCardWidth = std::max(1, leastCardWidth);
    _mostColumns = std::max(1, most);
    takeColumnsOfWidth();
    fitBody();
    layoutCards();
}

int OrderCardGrid::columnsFor(int width) const
{
    if (_leastCardWidth <= 0)
        return _columns;
    const int room = std::max(0, width - 2 * kGridMargin);
    // n cards and the n - 1 gaps between them.
    const int fit = (room + kGridGap) / (_leastCardWidth + kGridGap);
    return std::clamp(fit, 1, _mostColumns);
}

void OrderCardGrid::takeColumnsOfWidth()
{
    // A card's cell follows from its index and the columns: the cards made
    // move to their new cells when laid out again (layoutCards).
    _columns = columnsFor(viewport()->width());
}
