/*
 * Shows the lines of a place's draft order as a list of cards and carries out the changes made to
 * them. OrderLineModel turns the draft and the saved order into rows, OrderLineDelegate paints a
 * row and tells which part of its card lies under a point, and OrderLinesView turns mouse and key
 * events into callbacks. OrderItemCardNew works on one line and decides whether a change goes
 * straight to the draft, is refused, or needs a reason first. Lowering a saved line to a smaller
 * amount runs in a fixed order: reason dialog, draft update, database write.
 */
#include "ui/screens/order_screens/order_item_card.h"

#include "providers/order_set_provider.h"

#include "controllers/order_controller.h"
#include "core/config/app_text.h"
#include "core/database/isar_database.h"
#include "core/database/order_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/order_models/order_cancellation.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "core/utils/employee_roles.h"
#include "providers/catalogue_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/screens/order_screens/order_item_detail.h"
#include "ui/screens/order_screens/order_panel_logic.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/box.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/text_controller.h"

#include <QApplication>
#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QFocusEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmapCache>
#include <QVBoxLayout>

#include <cmath>

// --------------------------------------------------------------- texts

QString OrderLineText::formatDecimal(double value)
{
    // NaN and infinity leave here, since the rounding and the trimming of zeros below make sense
    // for finite numbers alone.
    if (std::isnan(value) || std::isinf(value))
        return QString::number(value);
    // Three decimals at most, so 1.25 becomes "1.250" and is then trimmed to "1.25", while 2
    // becomes "2.000" and ends as "2".
    QString text = QString::number(std::round(value * 1000) / 1000, 'f', 3);
    if (text.contains(QLatin1Char('.'))) {
        // The zeros go first and the bare point after them. The check for a point outside the loop
        // keeps the zeros of a whole number such as "100" from being cut.
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    // A tiny negative value such as -0.0004 rounds to minus zero, prints as "-0.000" and would be
    // left as "-0".
    if (text == QLatin1String("-0"))
        text = QStringLiteral("0");
    return text;
}

// Reads an amount typed by hand: a comma counts as the decimal point and spaces are dropped, so "1
// 250,5" gives 1250.5. Empty text, or text with two separators such as "1,250.5", gives no value.
// Negative numbers and zero are returned as they are, so the caller has to handle them.
std::optional<double> OrderLineText::tryParseNum(const QString& text)
{
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    t.remove(QLatin1Char(' '));
    bool ok = false;
    const double v = t.toDouble(&ok);
    // "nan", "inf" and "1e999" read as numbers but are none.
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return v;
}

double OrderLineText::stepped(double amount, double step)
{
    return std::round((amount + step) * 1000) / 1000;
}

// --------------------------------------------------------------- model

namespace {
QString amountWithMeasure(const OrderItem& line)
{
    QString text = DoubleFormatter::toMeasure(line.amount);
    if (line.product.measure && !line.product.measure->isEmpty())
        text += QLatin1Char(' ') + *line.product.measure;
    return text;
}

// Tells whether both lists hold the same lines in the same order, judged by product, place and
// marking code. Amount, comment and price are left out on purpose of the comparison: a difference
// there needs a repaint but no change of rows.
bool sameShape(const QList<OrderLineRow>& rows, const QList<OrderItem>& lines)
{
    if (rows.size() != lines.size())
        return false;
    for (int i = 0; i < lines.size(); ++i) {
        if (rows[i].line.product.id != lines[i].product.id || rows[i].line.placeId != lines[i].placeId
            || rows[i].line.markingCode != lines[i].markingCode)
            return false;
    }
    return true;
}
} // namespace

int OrderLineModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

// Serves the texts and states of a row. An index that is invalid or past the end gives an empty
// value.
QVariant OrderLineModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= _rows.size())
        return {};
    const OrderLineRow& r = _rows.at(index.row());
    const OrderItem& line = r.line;
    switch (role) {
    case NameRole: return line.product.name;
    case AmountRole: return amountWithMeasure(line);
    case SumRole: return DoubleFormatter::priceUZS(line.amount * line.product.price);
    case PriceRole: {
        QString text = DoubleFormatter::priceUZS(line.product.price);
        if (line.product.measure && !line.product.measure->isEmpty())
            text += QStringLiteral("/ ") + *line.product.measure;
        return text;
    }
    case CommentRole: return line.comment.value_or(QString());
    case ChangedRole: return r.changed;
    // How far the card is tinted, from 0 (plain) to 1 (full tint). Without a recorded flip t is 1,
    // so the row sits at its end state. A quarter of the way through a fade, a line that became
    // changed gives 0.25 and one that stopped being changed gives 0.75. The clamp also covers a
    // system clock that was set back.
    case GroundRole: {
        const auto it = _flippedAt.constFind(line.product.id);
        double t = 1;
        if (it != _flippedAt.constEnd())
            t = std::clamp(double(QDateTime::currentMSecsSinceEpoch() - *it) / groundFadeMs, 0.0, 1.0);
        return r.changed ? t : 1 - t;
    }
    case KeyRole: return line.product.id;
    case PressedRole: return index.row() == _pressedRow;
    default: return {};
    }
}

// A line counts as changed when there is no saved order, when the saved order lacks its product,
// or when the amounts differ. Other differences, such as a new comment, do not count.
bool OrderLineModel::changedAgainst(const OrderItem& line, const std::optional<Order>& saved)
{
    if (!saved)
        return true;
    for (const OrderItem& s : saved->products) {
        if (s.product.id == line.product.id)
            return s.amount != line.amount;
    }
    return true;
}

// Marks one row as pressed; -1 clears the mark.
void OrderLineModel::setPressedRow(int row)
{
    if (row == _pressedRow)
        return;
    // The member is changed before the signals go out, because a view answering dataChanged reads
    // PressedRole through data(). Both the old and the new row are announced, and the range check
    // skips -1 and rows that have gone since.
    const int before = std::exchange(_pressedRow, row);
    for (const int r : {before, row})
        if (r >= 0 && r < _rows.size())
            Q_EMIT dataChanged(index(r), index(r), {PressedRole});
}

// True while at least one flip is younger than the fade time. Old entries stay in _flippedAt and
// simply count as finished; the view uses this answer to start and stop its repaint timer.
bool OrderLineModel::fading() const
{
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (qint64 at : _flippedAt) {
        if (now - at < groundFadeMs)
            return true;
    }
    return false;
}

// Rebuilds the rows from the draft's lines and picks the mildest signal that describes the
// difference: changed data, one row appended, or a full reset. Removing or reordering lines ends
// in the reset.
void OrderLineModel::setLines(const QList<OrderItem>& lines, const std::optional<Order>& saved, bool decreaseRight,
                              bool administrator)
{
    // The changed state of the old rows by product id, gathered before the rows are replaced, so
    // that a flip can be noticed below.
    QHash<QString, bool> before;
    for (const OrderLineRow& r : _rows)
        before.insert(r.line.product.id, r.changed);
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    QList<OrderLineRow> rows;
    rows.reserve(lines.size());
    for (const OrderItem& line : lines) {
        OrderLineRow r;
        r.line = line;
        r.changed = changedAgainst(line, saved);
        const auto was = before.constFind(line.product.id);
        // A fade starts just for a product that was already shown and whose state has turned. A
        // new line has no earlier state, gets no entry, and so appears with its full tint at once.
        if (was != before.constEnd() && *was != r.changed)
            _flippedAt.insert(line.product.id, now);
        // Without the right to decrease, a line still gets its minus while it differs from the
        // saved order, so a waiter can take back what was just added. The 0.1 step down follows
        // the changed state or the administrator flag, not the decrease right.
        r.showDelete = decreaseRight;
        r.showMinus = decreaseRight || r.changed;
        r.showMinusTenth = r.changed || administrator;
        rows << r;
    }
    // The comparison needs the old _rows, so it comes before the move. The same holds for the
    // append check further down.
    if (sameShape(_rows, lines)) {
        _rows = std::move(rows);
        if (!_rows.isEmpty())
            Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 1));
        return;
    }
    // A line added at the end (the common tap on a tile) is one inserted row.
    if (lines.size() == _rows.size() + 1 && sameShape(_rows, lines.mid(0, _rows.size()))) {
        // With three rows shown and a fourth line added, row 3 is inserted and rows 0 to 2 are
        // then announced as changed, because their amounts or buttons may differ too. The first
        // line of an empty list has no earlier rows to announce.
        beginInsertRows({}, int(_rows.size()), int(_rows.size()));
        _rows = std::move(rows);
        endInsertRows();
        if (_rows.size() > 1)
            Q_EMIT dataChanged(index(0), index(int(_rows.size()) - 2));
        return;
    }
    beginResetModel();
    _rows = std::move(rows);
    endResetModel();
}

// --------------------------------------------------------------- delegate

namespace {
constexpr int kButton = 36;
constexpr int kGap = 6;
constexpr int kAmountWidth = 76;

// The card's ground: accent green at 20 % over the card, `t` of the way in.
QColor groundOf(const AppColors& colors, double t)
{
    // At t = 0 the result is the plain card colour. At t = 0.5 the weight of the green is 0.1, and
    // at t = 1 it is 0.2, with the rest coming from the base.
    const QColor base = colors.isDark() ? colors.cardColor() : QColor(Qt::white);
    const QColor green = AppColors::primary();
    const double a = 0.2 * std::clamp(t, 0.0, 1.0);
    return QColor::fromRgbF(base.redF() * (1 - a) + green.redF() * a, base.greenF() * (1 - a) + green.greenF() * a,
                            base.blueF() * (1 - a) + green.blueF() * a);
}

// The product's first picture from its local file, cut to a square; none
// when there is no readable file (the tile then shows the first letter).
QPixmap pictureOf(const Product& product, int size)
{
    if (!product.images || product.images->isEmpty())
        return {};
    const QString path = product.images->first();
    // The size is part of the key, so the same file cut to two sizes gives two entries.
    const QString key = QStringLiteral("orderLine:%1:%2").arg(size).arg(path);
    QPixmap pm;
    if (QPixmapCache::find(key, &pm))
        return pm;
    const QImage image(path);
    // Scaling by expanding makes the shorter side match the square, and the copy then takes the
    // part from the top left. For a size of 52, a picture of 800 by 400 becomes 104 by 52, and its
    // left half is kept.
    if (!image.isNull())
        pm = QPixmap::fromImage(image.scaled(size, size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation)
                                    .copy(0, 0, size, size));
    QPixmapCache::insert(key, pm);
    return pm;
}

// Draws a minus, or a plus when asked, around the centre of the box. The size is the full length
// of a stroke, so 12 reaches 6 to each side.
void drawSign(QPainter& p, const QRectF& box, bool plus, const QColor& color, double size = 12)
{
    QPen pen(color, 2.4, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const QPointF c = box.center();
    p.drawLine(QPointF(c.x() - size / 2, c.y()), QPointF(c.x() + size / 2, c.y()));
    if (plus)
        p.drawLine(QPointF(c.x(), c.y() - size / 2), QPointF(c.x(), c.y() + size / 2));
}
} // namespace

OrderLineDelegate::OrderLineDelegate(const AppColors& colors, OrderLineLook look, QObject* parent)
    : QStyledItemDelegate(parent), _colors(colors), _look(look)
{
}

// The height depends on the look alone. The view relies on this: it asks with an empty option and
// index and multiplies the answer by the number of rows.
QSize OrderLineDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    switch (_look) {
    case OrderLineLook::phone: return QSize(option.rect.width(), 112);
    case OrderLineLook::compact: return QSize(option.rect.width(), 46);
    case OrderLineLook::full: return QSize(option.rect.width(), 76);
    }
    return {};
}

// The one place where the parts of a card are laid out; paint() draws into these rectangles and
// partAt() tests against them, so drawing and hit areas stay together. A part the look or the row
// does not have gives an empty rectangle.
QRect OrderLineDelegate::partRect(const QRect& card, const OrderLineRow& row, OrderLinePart part) const
{
    if (_look == OrderLineLook::full) {
        const QRect inner = card.adjusted(8, 4, -8, -4);
        const int y = inner.center().y() - kButton / 2;
        // The buttons are placed from the right edge inwards; the + 1 is there because
        // QRect::right() is the last pixel inside. On a card 400 wide starting at 0, plus is at x
        // 356, amount at 274, minus at 232 and remove at 190. When minus is hidden, remove moves
        // up to 232.
        int x = inner.right() + 1 - kButton;
        const QRect plus(x, y, kButton, kButton);
        x -= kGap + kAmountWidth;
        const QRect amount(x, y, kAmountWidth, kButton);
        QRect minus, remove;
        if (row.showMinus) {
            x -= kGap + kButton;
            minus = QRect(x, y, kButton, kButton);
        }
        if (row.showDelete) {
            x -= kGap + kButton;
            remove = QRect(x, y, kButton, kButton);
        }
        switch (part) {
        case OrderLinePart::plus: return plus;
        case OrderLinePart::amount: return amount;
        case OrderLinePart::minus: return minus;
        case OrderLinePart::remove: return remove;
        // The body takes what is left of the last button placed, so it grows when buttons are
        // hidden. In the 400 wide example with both buttons it is 176 wide.
        case OrderLinePart::body: return QRect(inner.left(), inner.top(), x - inner.left() - kGap, inner.height());
        default: return {};
        }
    }
    if (_look == OrderLineLook::phone) {
        const QRect inner = card.adjusted(12, 8, -12, -8);
        const int h = 34;
        const int y = inner.bottom() + 1 - h;
        // The buttons share the bottom strip evenly with gaps of 8. On a card 400 wide the inner
        // width is 376, which gives four buttons of 88 or, without the 0.1 step down, three of
        // 120.
        const int count = row.showMinusTenth ? 4 : 3;
        const int w = (inner.width() - (count - 1) * 8) / count;
        auto at = [&](int i) { return QRect(inner.left() + i * (w + 8), y, w, h); };
        switch (part) {
        case OrderLinePart::plus: return at(0);
        case OrderLinePart::plusTenth: return at(1);
        case OrderLinePart::minusOne: return at(2);
        case OrderLinePart::minusTenth: return row.showMinusTenth ? at(3) : QRect();
        case OrderLinePart::body: return QRect(inner.left(), inner.top(), inner.width(), y - inner.top() - 4);
        default: return {};
        }
    }
    // A compact card has no buttons; the whole of it is body.
    return part == OrderLinePart::body ? card : QRect();
}

// Names the part under a point. The gaps between buttons, and the places of hidden ones, fall
// through to body, and none is returned just for points outside the card.
OrderLinePart OrderLineDelegate::partAt(const QRect& card, const OrderLineRow& row, const QPoint& pos) const
{
    if (!card.contains(pos))
        return OrderLinePart::none;
    for (OrderLinePart part : {OrderLinePart::plus, OrderLinePart::minus, OrderLinePart::remove,
                               OrderLinePart::amount, OrderLinePart::plusTenth, OrderLinePart::minusOne,
                               OrderLinePart::minusTenth}) {
        const QRect r = partRect(card, row, part);
        if (!r.isEmpty() && r.contains(pos))
            return part;
    }
    return OrderLinePart::body;
}

void OrderLineDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // The whole row is needed for the layout, not just its roles, so the delegate paints nothing
    // for another kind of model, a proxy included.
    const auto* model = qobject_cast<const OrderLineModel*>(index.model());
    if (!model)
        return;
    const OrderLineRow& row = model->row(index.row());
    const OrderItem& line = row.line;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRect card = option.rect;
    const QColor ink = _colors.isDark() ? _colors.textColor() : QColor(0x1A, 0x1A, 0x1A);
    const QColor muted = _colors.isDark() ? QColor(0xAA, 0xAA, 0xAA) : QColor(0x70, 0x70, 0x70);
    const QColor green = AppColors::primary();
    const QColor red = AppColors::warning();
    const QString name = line.product.name;
    const QString sum = DoubleFormatter::priceUZS(line.amount * line.product.price);

    // A pressed card darkens (lightens in the dark theme) at once.
    const QColor pressedShade = _colors.isDark() ? QColor(255, 255, 255, 36) : QColor(0, 0, 0, 30);
    const bool pressed = index.data(OrderLineModel::PressedRole).toBool();
    if (_look == OrderLineLook::compact) {
        // The tint goes down first, the pressed shade over it and the texts last, so a pressed
        // card keeps its fade and its texts stay at full strength.
        p->fillRect(card, groundOf(_colors, index.data(OrderLineModel::GroundRole).toDouble()));
        if (pressed)
            p->fillRect(card, pressedShade);
        p->setPen(QPen(_colors.isDark() ? QColor(0x44, 0x44, 0x44) : QColor(0xE3, 0xE3, 0xE3), 1));
        p->drawLine(card.bottomLeft(), card.bottomRight());
        const QRect inner = card.adjusted(12, 0, -12, 0);
        const int sumW = 120;
        const int amountW = 80;
        p->setFont(AppFonts::weighted(600, 15));
        p->setPen(ink);
        // The name gets what the fixed amount and sum columns leave: on a card 400 wide, 376 - 120
        // - 80 - 16 = 160 pixels, with the rest cut off by an ellipsis.
        const QRect nameR(inner.left(), inner.top(), inner.width() - sumW - amountW - 16, inner.height());
        p->drawText(nameR, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(p->font()).elidedText(name, Qt::ElideRight, nameR.width()));
        p->setFont(AppFonts::medium(14));
        p->setPen(muted);
        p->drawText(QRect(nameR.right() + 8, inner.top(), amountW, inner.height()), Qt::AlignRight | Qt::AlignVCenter,
                    amountWithMeasure(line));
        p->setFont(AppFonts::weighted(700, 15));
        p->setPen(green);
        p->drawText(QRect(inner.right() - sumW, inner.top(), sumW, inner.height()), Qt::AlignRight | Qt::AlignVCenter,
                    sum);
        p->restore();
        return;
    }

    // The view uses no spacing, so the cards make their own: 3 pixels left free above and below
    // put 6 between two neighbours. The hit area is still the whole item rectangle.
    const QRectF cardF = QRectF(card).adjusted(0, 3, 0, -3);
    QPainterPath path;
    path.addRoundedRect(cardF, 12, 12);
    p->fillPath(path, groundOf(_colors, index.data(OrderLineModel::GroundRole).toDouble()));
    if (pressed)
        p->fillPath(path, pressedShade);
    p->setPen(QPen(_colors.isDark() ? QColor(0x3A, 0x3A, 0x3A) : QColor(0xE6, 0xE6, 0xE6), 1));
    p->drawPath(path);

    // Paints a rounded button ground. A default QColor() is invalid and means no outline.
    auto button = [&](const QRect& r, const QColor& fill, const QColor& border) {
        QPainterPath b;
        b.addRoundedRect(QRectF(r), 10, 10);
        p->fillPath(b, fill);
        if (border.isValid()) {
            p->setPen(QPen(border, 1));
            p->drawPath(b);
        }
    };

    if (_look == OrderLineLook::phone) {
        const QRect inner = card.adjusted(12, 8, -12, -8);
        p->setFont(AppFonts::weighted(700, 16));
        p->setPen(ink);
        p->drawText(QRect(inner.left(), inner.top(), inner.width(), 22), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(p->font()).elidedText(name, Qt::ElideRight, inner.width()));
        p->setFont(AppFonts::medium(14));
        p->setPen(muted);
        const QRect second(inner.left(), inner.top() + 26, inner.width(), 20);
        p->drawText(second, Qt::AlignLeft | Qt::AlignVCenter, model->data(index, OrderLineModel::PriceRole).toString());
        p->setFont(AppFonts::weighted(700, 16));
        p->setPen(green);
        p->drawText(second, Qt::AlignRight | Qt::AlignVCenter, amountWithMeasure(line));
        const QColor lightRed = QColor(0xFF, 0xE5, 0xE5);
        // Draws one step button with its sign and label centred as a pair: 14 for the sign, 6
        // between and the measured label width. A button missing from the row's layout is skipped
        // through its empty rectangle.
        auto step = [&](OrderLinePart part, bool plus, const QString& label) {
            const QRect r = partRect(card, row, part);
            if (r.isEmpty())
                return;
            button(r, plus ? QColor(0xE6, 0xF8, 0xEE) : lightRed, QColor());
            const QColor c = plus ? green : red;
            const QFont f = AppFonts::weighted(700, 14);
            const int tw = QFontMetrics(f).horizontalAdvance(label);
            const double x = r.center().x() - (14 + 6 + tw) / 2.0;
            drawSign(*p, QRectF(x, r.top(), 14, r.height()), plus, c, 12);
            p->setFont(f);
            p->setPen(c);
            p->drawText(QRectF(x + 20, r.top(), tw + 2, r.height()), Qt::AlignLeft | Qt::AlignVCenter, label);
        };
        step(OrderLinePart::plus, true, QStringLiteral("1"));
        step(OrderLinePart::plusTenth, true, QStringLiteral("0.1"));
        step(OrderLinePart::minusOne, false, QStringLiteral("1"));
        step(OrderLinePart::minusTenth, false, QStringLiteral("0.1"));
        p->restore();
        return;
    }

    // Full desktop card.
    const QRect inner = card.adjusted(8, 4, -8, -4);
    const QRect image(inner.left() + 4, inner.center().y() - 26, 52, 52);
    QPainterPath imagePath;
    imagePath.addRoundedRect(QRectF(image), 10, 10);
    p->fillPath(imagePath, _colors.isDark() ? QColor(0x33, 0x3A, 0x3C) : QColor(0xEE, 0xF4, 0xF0));
    const QPixmap picture = pictureOf(line.product, image.width());
    if (!picture.isNull()) {
        // The inner save and restore limit the rounded clip to the picture; without them the texts
        // and buttons painted next would be clipped away.
        p->save();
        p->setClipPath(imagePath);
        p->drawPixmap(image, picture);
        p->restore();
    } else {
        p->setFont(AppFonts::extraBold(22));
        p->setPen(green);
        p->drawText(image, Qt::AlignCenter, name.isEmpty() ? QString() : name.left(1).toUpper());
    }

    const QRect body = partRect(card, row, OrderLinePart::body);
    const int textLeft = image.right() + 12;
    // The text runs from the picture to the end of the body, so a long name gets more room when
    // buttons are hidden. The lower bound of 10 keeps the width positive on a very narrow card.
    const QRect textR(textLeft, inner.top() + 4, std::max(10, body.right() - textLeft), inner.height() - 8);
    const QString comment = line.comment.value_or(QString());
    const bool hasComment = !comment.trimmed().isEmpty();
    // The text area of a 76 high card is 60 high: two lines of 30, or three of 20 when there is a
    // comment. A comment of blanks counts as none.
    const int lines = hasComment ? 3 : 2;
    const int lineH = textR.height() / lines;
    p->setFont(AppFonts::weighted(700, 15));
    p->setPen(ink);
    p->drawText(QRect(textR.left(), textR.top(), textR.width(), lineH), Qt::AlignLeft | Qt::AlignVCenter,
                QFontMetrics(p->font()).elidedText(name, Qt::ElideRight, textR.width()));
    int y = textR.top() + lineH;
    if (hasComment) {
        QFont f = AppFonts::medium(13);
        f.setItalic(true);
        p->setFont(f);
        p->setPen(QColor(0xFF, 0x98, 0x00));
        p->drawText(QRect(textR.left(), y, textR.width(), lineH), Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(f).elidedText(comment, Qt::ElideRight, textR.width()));
        y += lineH;
    }
    p->setFont(AppFonts::weighted(700, 14));
    p->setPen(green);
    p->drawText(QRect(textR.left(), y, textR.width(), lineH), Qt::AlignLeft | Qt::AlignVCenter, sum);

    const QRect plus = partRect(card, row, OrderLinePart::plus);
    button(plus, green, QColor());
    drawSign(*p, plus, true, Qt::white, 14);
    const QRect minus = partRect(card, row, OrderLinePart::minus);
    if (!minus.isEmpty()) {
        button(minus, _colors.isDark() ? QColor(0x3A, 0x3A, 0x3A) : QColor(0xF1, 0xF1, 0xF1), QColor());
        drawSign(*p, minus, false, ink, 14);
    }
    const QRect remove = partRect(card, row, OrderLinePart::remove);
    if (!remove.isEmpty()) {
        button(remove, QColor(0xFF, 0xE5, 0xE5), QColor());
        // The icon is asked for at the device's pixel ratio so it stays sharp on scaled screens;
        // the offset of 10 is half its size and centres it.
        p->drawPixmap(remove.center() - QPoint(10, 10), appIconPixmap(AppIcon::trash, 20, red, p->device()->devicePixelRatioF()));
    }
    const QRect amount = partRect(card, row, OrderLinePart::amount);
    button(amount, _colors.isDark() ? QColor(0x22, 0x26, 0x27) : QColor(Qt::white),
           _colors.isDark() ? QColor(0x55, 0x55, 0x55) : QColor(0xD0, 0xD0, 0xD0));
    p->setFont(AppFonts::weighted(700, 15));
    p->setPen(ink);
    p->drawText(amount, Qt::AlignCenter, amountWithMeasure(line));
    p->restore();
}

// --------------------------------------------------------------- view

OrderLinesView::OrderLinesView(OrderLineModel* model, OrderLineDelegate* delegate, Actions actions, QWidget* parent)
    : QListView(parent), _model(model), _delegate(delegate), _actions(std::move(actions))
{
    setObjectName(QStringLiteral("orderLines"));
    // The view becomes the delegate's parent and deletes it. The model is not reparented here, so
    // its owner has to keep it alive while the view uses it.
    delegate->setParent(this);
    setModel(model);
    setItemDelegate(delegate);
    // Lets the list view measure one item and use it for the rest, which holds because the
    // delegate's height is the same for each row.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view is made as tall as its rows in fitHeight(), so there is nothing to scroll inside
    // it.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSpacing(0);
    setMouseTracking(false);
    // The panel behind shows through: nothing here is marked translucent,
    // which would leave the area to keep stale pixels.
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Tells a single tap from a double tap on a compact card. Both callbacks run later than the
    // release that caused them, so they clear the pressed mark and check _tapRow against the
    // current row count, since lines may have gone in the meantime.
    _tap = new DeferredTap(
        [this] {
            _model->setPressedRow(-1);
            if (_tapRow >= 0 && _tapRow < _model->rowCount() && _actions.onPart)
                _actions.onPart(_tapRow, OrderLinePart::body);
        },
        [this] {
            _model->setPressedRow(-1);
            if (_tapRow >= 0 && _tapRow < _model->rowCount() && _actions.onDoubleTap)
                _actions.onDoubleTap(_tapRow);
        },
        this);
    // While a card's ground fades the cards are repainted.
    _fade = new QTimer(this);
    // About 60 repaints a second while a fade runs.
    _fade->setInterval(16);
    connect(_fade, &QTimer::timeout, this, [this] {
        // The repaint is requested before the check, so the tick that finds the fade finished
        // still paints the final colour.
        viewport()->update();
        if (!_model->fading())
            _fade->stop();
    });
    // setLines() records a flip before it emits dataChanged, so fading() already sees it here. The
    // pressed mark sends the same signal but starts nothing when no fade is running.
    connect(model, &QAbstractItemModel::dataChanged, this, [this] {
        if (_model->fading() && !_fade->isActive())
            _fade->start();
    });
    // The signals that can change the number of rows lead to a new height; dataChanged does not,
    // as row heights are constant.
    auto fit = [this] { fitHeight(); };
    connect(model, &QAbstractItemModel::modelReset, this, fit);
    connect(model, &QAbstractItemModel::rowsInserted, this, fit);
    connect(model, &QAbstractItemModel::rowsRemoved, this, fit);
    fitHeight();
}

OrderLinesView::~OrderLinesView()
{
    // An open amount field goes without reporting: its panel is going too.
    qApp->removeEventFilter(this);
    // The filters come off before the delete, so that no focus event of the dying field gets into
    // eventFilter() and reports an amount.
    if (_editor) {
        _editor->removeEventFilter(this);
        delete _editor;
    }
}

// Asks for the height of the full list: three full cards give 3 * 76 = 228 pixels, and an empty
// list gives 0. The width of 200 is a plain starting value.
QSize OrderLinesView::sizeHint() const
{
    const int rows = _model->rowCount();
    const int h = rows == 0 ? 0 : rows * _delegate->sizeHint(QStyleOptionViewItem(), QModelIndex()).height();
    return QSize(200, h);
}

QSize OrderLinesView::minimumSizeHint() const
{
    return sizeHint();
}

// Fixes the height to the content. It has to run after the model has changed its rows, since it
// counts them anew.
void OrderLinesView::fitHeight()
{
    setFixedHeight(sizeHint().height());
}

void OrderLinesView::mousePressEvent(QMouseEvent* event)
{
    // The position, the time and the row of the press are kept for the release, which needs them
    // for the swipe and for the length of the tap.
    _pressPos = event->position().toPoint();
    _pressClock.start();
    const QModelIndex pressed = indexAt(_pressPos);
    _pressRow = pressed.isValid() ? pressed.row() : -1;
    if (_editor && !_editor->geometry().contains(_pressPos))
        leaveAmount();
    // A card whose tap opens its sheet only after the double-tap time looks
    // pressed from the press on.
    if (_pressRow >= 0 && _delegate->look() == OrderLineLook::compact
        && _delegate->partAt(visualRect(pressed), _model->row(_pressRow), _pressPos) == OrderLinePart::body)
        _model->setPressedRow(_pressRow);
    event->accept();
}

void OrderLinesView::wheelEvent(QWheelEvent* event)
{
    // An ignored wheel event travels on to the parent widget, so a scroll area around the list
    // scrolls instead of the list swallowing the wheel.
    event->ignore();
}

// Qt sends press, release, double click, release. On a button nothing is done here and the second
// release triggers it again; on the body the double tap is handled now and the second release has
// to be skipped.
void OrderLinesView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // A double click on a button is a second press of it; on the card body
    // it is the card's double tap.
    const QPoint pos = event->position().toPoint();
    const QModelIndex index = indexAt(pos);
    if (!index.isValid())
        return;
    const OrderLinePart part = _delegate->partAt(visualRect(index), _model->row(index.row()), pos);
    if (part == OrderLinePart::body) {
        if (_delegate->look() == OrderLineLook::compact) {
            _tapRow = index.row();
            _tap->doubleTap();
        } else if (_delegate->look() == OrderLineLook::full && _actions.onDoubleTap) {
            _actions.onDoubleTap(index.row());
        }
        // Without this flag the release that follows would count as another tap on the body. It is
        // set for the phone look too, where a double click has no action of its own.
        _skipRelease = true;
    }
    event->accept();
}

// The place where buttons act: the part under the release decides, and the press position matters
// just for the swipe. A single tap on the body reports at once on a phone, goes through the
// deferred tap on a compact card, and does nothing on a full one.
void OrderLinesView::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->button() != Qt::LeftButton)
        return;
    if (_skipRelease) {
        _skipRelease = false;
        return;
    }
    const QPoint pos = event->position().toPoint();
    // A swipe towards the start edge deletes on a phone; the card does not
    // slide away, it goes when the draft drops its line.
    if (_delegate->look() == OrderLineLook::phone && _pressRow >= 0 && _pressPos.x() - pos.x() >= swipeDistance
        && std::abs(_pressPos.y() - pos.y()) < swipeDistance) {
        if (_actions.onSwipe)
            _actions.onSwipe(_pressRow);
        return;
    }
    const QModelIndex index = indexAt(pos);
    const int row = index.isValid() ? index.row() : -1;
    const OrderLinePart part =
        index.isValid() ? _delegate->partAt(visualRect(index), _model->row(row), pos) : OrderLinePart::none;
    // Let go off the card it pressed: no sheet is coming.
    if (!_tap->pending() && !(part == OrderLinePart::body && row == _model->pressedRow()))
        _model->setPressedRow(-1);
    if (!index.isValid())
        return;
    switch (part) {
    case OrderLinePart::none: return;
    case OrderLinePart::amount: editAmount(row); return;
    case OrderLinePart::body:
        if (_delegate->look() == OrderLineLook::compact) {
            _tapRow = row;
            // The time the button was held goes along with the tap, measured from the clock
            // started in mousePressEvent().
            _tap->tap(_pressClock.isValid() ? _pressClock.elapsed() : 0);
        } else if (_delegate->look() == OrderLineLook::phone && _actions.onPart) {
            _actions.onPart(row, part);
        }
        return;
    default:
        if (_actions.onPart)
            _actions.onPart(row, part);
    }
}

// Opens a text field over the amount of a full card and returns it. Returns null for a row out of
// range and for looks without an amount part.
QLineEdit* OrderLinesView::editAmount(int row)
{
    // An amount still being edited is finished first. Its callback may change the lines, which is
    // why the row is checked against the model after this and not before.
    if (_editor)
        finishEditor(false);
    if (row < 0 || row >= _model->rowCount())
        return nullptr;
    const OrderLineRow& r = _model->row(row);
    const QRect rect = _delegate->partRect(visualRect(_model->index(row)), r, OrderLinePart::amount);
    if (rect.isEmpty())
        return nullptr;
    auto* editor = new QLineEdit(viewport());
    editor->setObjectName(QStringLiteral("lineAmountEditor"));
    editor->setAlignment(Qt::AlignCenter);
    editor->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    editor->setFont(AppFonts::weighted(700, 15));
    editor->setStyleSheet(QStringLiteral("QLineEdit { border: 2px solid %1; border-radius: 10px; background: white;"
                                         " color: #111; }")
                              .arg(AppColors::primary().name()));
    editor->setGeometry(rect);
    editor->setText(OrderLineText::formatDecimal(r.line.amount));
    editor->selectAll();
    editor->installEventFilter(this);
    // The filter on the field catches its keys and loss of focus; the one on the application sees
    // mouse presses on other widgets, which would not reach this view. Both are removed again when
    // the field closes.
    qApp->installEventFilter(this);
    editor->show();
    editor->setFocus(Qt::MouseFocusReason);
    _editor = editor;
    _editorRow = row;
    // The product id is remembered because the row number can shift while the field is open.
    _editorKey = r.line.product.id;
    return editor;
}

void OrderLinesView::leaveAmount()
{
    if (_editor)
        finishEditor(false);
}

// Decides how an open amount field ends. Enter submits, Escape discards, and moving the focus or
// pressing elsewhere applies the text as not submitted. Enter and Escape are swallowed; a press
// outside still reaches the widget it was meant for.
bool OrderLinesView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _editor) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
                finishEditor(true);
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                dropEditor();
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            // When the window only lost focus the field stays open; when
            // the page is going nothing typed is applied.
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
                // A field that is no longer visible loses its focus because the page is being
                // hidden, so its text is discarded rather than applied.
                if (!_editor->isVisible())
                    dropEditor();
                else
                    finishEditor(false);
            }
        }
    } else if (_editor && event->type() == QEvent::MouseButtonPress) {
        // A tap anywhere outside the field ends it (also on controls that
        // take no focus).
        const QPoint global = static_cast<QMouseEvent*>(event)->globalPosition().toPoint();
        // The press may belong to another widget, so its position is taken in screen coordinates
        // and mapped into the field.
        if (!_editor->rect().contains(_editor->mapFromGlobal(global)))
            finishEditor(false);
    }
    return QListView::eventFilter(watched, event);
}

// Closes the field without reporting its text.
void OrderLinesView::dropEditor()
{
    QPointer<QLineEdit> editor = _editor;
    // Cleared before hide(), because hiding a focused field sends a FocusOut that would otherwise
    // come back into eventFilter() and end the field a second time.
    _editor = nullptr;
    qApp->removeEventFilter(this);
    if (!editor)
        return;
    editor->removeEventFilter(this);
    editor->hide();
    // Deleted later and not at once, since this can run from inside the field's own key or focus
    // event.
    editor->deleteLater();
}

// Closes the field and reports its text; the flag tells whether it was confirmed with Enter. As in
// dropEditor(), the member is cleared first against a second entry through the focus event.
void OrderLinesView::finishEditor(bool submitted)
{
    QPointer<QLineEdit> editor = _editor;
    _editor = nullptr;
    qApp->removeEventFilter(this);
    if (!editor)
        return;
    const QString text = editor->text();
    editor->removeEventFilter(this);
    editor->hide();
    editor->deleteLater();
    // The line is looked up again by product id. When it left the draft during editing, the typed
    // text has no target and is not reported.
    int row = -1;
    for (int i = 0; i < _model->rowCount(); ++i) {
        if (_model->row(i).line.product.id == _editorKey) {
            row = i;
            break;
        }
    }
    // The callback comes last, when the field is already detached, so it may change the model or
    // open another field.
    if (row >= 0 && _actions.onAmountText)
        _actions.onAmountText(row, text, submitted);
}

// --------------------------------------------------------------- actions

OrderItemCardNew::OrderItemCardNew(OrderItem line, std::optional<Order> savedOrder, Employee employee,
                                   OrderPermission permission, bool phone, QWidget* context)
    : _line(std::move(line)), _saved(std::move(savedOrder)), _employee(std::move(employee)),
      _permission(permission), _phone(phone), _context(context)
{
}

// The administrator check comes first and needs no permission flag. A cashier follows the
// cashier's flag, and the remaining roles follow the waiter's.
bool OrderItemCardNew::decreaseRight(const Employee& employee, const OrderPermission& permission)
{
    if (EmployeeRoles::isAdmin(employee))
        return true;
    if (EmployeeRoles::isCashierSync(employee))
        return permission.canCahierDecrease;
    return permission.canWaiterDecrease;
}

// The amount of this product in the saved state of the place, not in the draft. Zero or less is
// treated by the callers as never saved, so no reason is needed to take the line out.
double OrderItemCardNew::getSavedAmount() const
{
    return OrderTaking::baselineAmount(_line.placeId, _line.product.id);
}

// Tells whether setting this line to the value would bring the product below its saved amount.
// With 5 saved and another line holding 2, a value of 2 gives 4 and lowers it, while a value of 3
// gives 5 and does not. A negative value counts as 0.
bool OrderItemCardNew::lowersSaved(double value) const
{
    const double saved = getSavedAmount();
    if (saved <= 0)
        return false;
    // The place's other lines of the product count with this one.
    double held = std::max(value, 0.0);
    for (const OrderItem& l : OrderTaking::draftLinesOf(_line.placeId)) {
        // This line is left out of the sum because its new amount is already in held; adding its
        // old amount would hide the decrease.
        if (l.product.id == _line.product.id && !OrderSetNotifier::sameLine(l, _line))
            held += l.amount;
    }
    return held < saved;
}

bool OrderItemCardNew::hasNegative(const OrderItem& candidate) const
{
    return OrderController::hasNegativeItem(OrderTaking::container(), candidate);
}

void OrderItemCardNew::toastRefusal() const
{
    if (_context)
        ShowToast::error(_context, appText(QStringLiteral("doNotDecreaseText")));
}

// Sets the line to a new amount, where zero or less means deletion. The card is passed by value,
// here and in the other coroutines, so the coroutine keeps its own copy and does not depend on the
// caller's object while it is suspended.
QCoro::Task<> OrderItemCardNew::updateAmount(OrderItemCardNew card, double value)
{
    const OrderItem candidate = card._line.copyWith({.amount = value});
    if (card.hasNegative(candidate)) {
        card.toastRefusal();
        co_return;
    }
    if (!card._context)
        co_return;
    // A saved line taken down (the phone's minus, a typed amount, the
    // phone's detail sheet): the reason is asked and sent with the write,
    // so that the main till records who took it out and why.
    if (value < card._line.amount && card.lowersSaved(value)) {
        co_await decreaseWithReason(card, value, card._line.amount - std::max(value, 0.0));
        co_return;
    }
    if (value <= 0) {
        Async::unawaited(OrderTaking::deleteItem(card._line, card._context, card._saved),
                         QStringLiteral("OrderItemCardNew"));
        co_return;
    }
    OrderTaking::updateItem(candidate, card._context);
}

// Takes one off the line. With 2 saved, a line of 5 goes to 4 without questions, while a line of 2
// would fall to 1, below the saved amount, and needs the decrease right and a reason.
QCoro::Task<> OrderItemCardNew::desktopMinus(OrderItemCardNew card)
{
    if (card.hasNegative(card._line)) {
        card.toastRefusal();
        co_return;
    }
    const double next = card._line.amount - 1;
    const double saved = card.getSavedAmount();
    if (next >= saved || saved <= 0) {
        // An unsaved line of 1 or less ends at zero or below here, and updateAmount() then deletes
        // it.
        co_await updateAmount(card, next);
        co_return;
    }
    if (!decreaseRight(card._employee, card._permission)) {
        card.toastRefusal();
        co_return;
    }
    co_await decreaseWithReason(card, next, 1);
}

QCoro::Task<> OrderItemCardNew::deleteButton(OrderItemCardNew card)
{
    if (card.hasNegative(card._line)) {
        card.toastRefusal();
        co_return;
    }
    co_await deleteWithReason(card, true);
}

// Takes the whole line out. A product without a saved amount goes at once; otherwise the right is
// checked before the dialog opens, so nobody types a reason just to be refused.
QCoro::Task<> OrderItemCardNew::deleteWithReason(OrderItemCardNew card, bool record)
{
    const double saved = card.getSavedAmount();
    if (saved <= 0) {
        if (card._context)
            Async::unawaited(OrderTaking::deleteItem(card._line, card._context, card._saved),
                             QStringLiteral("OrderItemCardNew"));
        co_return;
    }
    if (!decreaseRight(card._employee, card._permission)) {
        card.toastRefusal();
        co_return;
    }
    QWidget* context = card._context;
    const std::optional<QString> reason = co_await askCancelReason(context);
    // No value means the dialog was cancelled. The context is tested again because the widget may
    // have gone while the dialog was open.
    if (!reason || !card._context)
        co_return;
    // An empty text means confirmed without a reason, and is passed on as no reason rather than as
    // an empty one.
    const std::optional<QString> given = reason->isEmpty() ? std::nullopt : reason;
    // The store records the quantity taken out, with the reason, in the
    // write that lowers the saved line.
    Async::unawaited(OrderTaking::deleteItem(card._line, card._context, card._saved, given),
                     QStringLiteral("OrderItemCardNew"));
}

// Applies the text of the amount field. Text that is not a number changes nothing.
QCoro::Task<> OrderItemCardNew::typedAmount(OrderItemCardNew card, QString text, bool submitted)
{
    const std::optional<double> value = OrderLineText::tryParseNum(text);
    if (!value)
        co_return; // the field shows the current amount again
    // Leaving the field without Enter must not count as a change. A line of 0.3333 is shown as
    // "0.333", so the comparison is made on the shown form; comparing the numbers would overwrite
    // the amount with the rounded one.
    if (!submitted
        && OrderLineText::formatDecimal(*value) == OrderLineText::formatDecimal(card._line.amount))
        co_return;
    co_await updateAmount(card, *value);
}

QCoro::Task<> OrderItemCardNew::showCommentDialog(OrderItemCardNew card)
{
    const QString current = card._line.comment.value_or(QString());
    QWidget* context = card._context;
    const std::optional<QString> result = co_await askComment(context, current);
    // No value is a cancelled dialog and leaves the line alone, whereas an empty text is a
    // decision to remove the comment.
    if (!result || !card._context)
        co_return;
    const OrderItem changed = result->isEmpty() ? card._line.copyWith({.clearComment = true})
                                                : card._line.copyWith({.comment = *result});
    OrderTaking::updateItem(changed, card._context);
}

QCoro::Task<> OrderItemCardNew::openDetail(OrderItemCardNew card)
{
    if (!card._context)
        co_return;
    // Both callbacks carry a copy of the card, so they work with the line as it was when the sheet
    // was opened.
    auto* sheet = new OrderItemDetailScreen(
        card._line, [card](double value) -> QCoro::Task<> { co_await detailAmount(card, value); },
        [card]() -> QCoro::Task<> { co_await deleteWithReason(card, true); }, card._phone);
    QWidget* context = card._context;
    const std::optional<double> width = 600;
    co_await showDesktopModal(sheet, context, width);
}

// Applies an amount chosen in the detail sheet. A phone follows the same path as its buttons; on
// the desktop a reason is asked only when the value lies below both the current and the saved
// amount. With 3 saved and 5 on the line, 4 is written directly and 2 asks.
QCoro::Task<> OrderItemCardNew::detailAmount(OrderItemCardNew card, double value)
{
    const OrderItem candidate = card._line.copyWith({.amount = value});
    if (card.hasNegative(candidate)) {
        card.toastRefusal();
        co_return;
    }
    if (!card._context)
        co_return;
    if (card._phone) {
        co_await updateAmount(card, value);
        co_return;
    }
    const double saved = card.getSavedAmount();
    if (value >= card._line.amount || value >= saved || saved <= 0) {
        OrderTaking::updateItem(candidate, card._context);
        co_return;
    }
    co_await decreaseWithReason(card, value, card._line.amount - value);
}

// Asks for the reason and then lowers or deletes the line. A cancelled dialog leaves the draft
// untouched.
QCoro::Task<> OrderItemCardNew::decreaseWithReason(OrderItemCardNew card, double next, double removed)
{
    QWidget* context = card._context;
    const std::optional<QString> reason = co_await askCancelReason(context);
    if (!reason || !card._context)
        co_return;
    const std::optional<QString> given = reason->isEmpty() ? std::nullopt : reason;
    if (next > 0) {
        // The draft is updated before saveThrough(), which reads the lines to store from the draft
        // and would otherwise write the old amount.
        OrderTaking::updateItem(card._line.copyWith({.amount = next}), card._context);
        co_await saveThrough(card, given);
    } else {
        Async::unawaited(OrderTaking::deleteItem(card._line, card._context, card._saved, given),
                         QStringLiteral("OrderItemCardNew"));
    }
    // The store records the quantity taken out with the write (one record).
}

// Writes the draft lines of the place into its stored order, together with the reason. When the
// place has no stored order, nothing is written.
QCoro::Task<> OrderItemCardNew::saveThrough(OrderItemCardNew card, std::optional<QString> reason)
{
    const QString placeId = card._line.placeId;
    // While the write runs, the refresh that the order's change sets off
    // leaves the place alone; once written, what was stored is the place's
    // saved state. Read against the saved state of before, the lowered line
    // would be taken off the stored one a second time and leave the panel
    // empty.
    auto draft = OrderTaking::container().notifier(orderSetProvider);
    draft->beginSave(placeId);
    // Ends the save on leaving the coroutine by whichever way: the early return, the normal end or
    // an exception. A place left in the saving state would go on being skipped by the refresh.
    struct EndSave {
        decltype(draft) notifier;
        QString place;
        ~EndSave() { notifier->endSave(place); }
    } endSave{draft, placeId};
    OrderDatabase store;
    std::optional<Order> open = co_await store.getPlaceOrder(placeId);
    if (!open)
        co_return;
    // Read after the order has been fetched, so draft changes made during that wait are part of
    // the write.
    const QList<OrderItem> lines = OrderTaking::draftLinesOf(placeId);
    open->products = lines;
    // Lowered from the order as just read: a change made since is a
    // conflict, never dropped.
    open->expectedUpdatedDate = open->updatedDate;
    open->updatedDate = DateTime::now().toIso8601();
    co_await store.updatePlaceOrder(*open, reason, placeId);
    // Runs before endSave goes out of scope, so the place already has its new saved state when
    // refreshes may touch it again.
    draft->applySavedWrite(placeId, open->products, lines);
}

// --------------------------------------------------------------- dialogs

namespace {
const AppModel* settingsNow()
{
    return AppStateSource::current()->snapshot().model;
}

QLabel* dialogTitle(const QString& text, const AppColors& colors)
{
    auto* title = new QLabel(text);
    title->setFont(AppFonts::extraBold(18));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(colors.textColor().name()));
    return title;
}

// A chip of a preset: `fill` and `ink`, selected with a border.
SimpleButton* chip(const QString& text, const QColor& fill, const QColor& ink, const QColor& border)
{
    // The label sits in a Box and the Box in the button. askCancelReason() depends on this nesting
    // when it casts the button's child back to a Box.
    auto* label = new QLabel(text);
    label->setFont(AppFonts::medium(14));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(ink.name()));
    auto* box = new Box(label);
    box->setFill(fill);
    box->setRadius(16);
    box->setPadding(QMargins(12, 6, 12, 6));
    if (border.isValid())
        box->setBorder(border, 1.5);
    auto* button = new SimpleButton(box);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

// The dialog's preset texts as chips, three to a row, added to `col`; the
// caller gives each its tap. `namePattern` takes the chip's index.
QList<SimpleButton*> presetChips(QVBoxLayout* col, const QStringList& presets, const QColor& fill, const QColor& ink,
                                 const QString& namePattern)
{
    QList<SimpleButton*> chips;
    // No presets means no grid is added, so the column does not get an empty row with its spacing.
    if (presets.isEmpty())
        return chips;
    auto* wrap = new QGridLayout;
    wrap->setSpacing(8);
    for (int i = 0; i < presets.size(); ++i) {
        SimpleButton* c = chip(presets[i], fill, ink, QColor());
        c->setObjectName(namePattern.arg(i));
        chips << c;
        // Filled row by row: chip 4 goes to row 1, column 1, counted from 0.
        wrap->addWidget(c, i / 3, i % 3);
    }
    col->addLayout(wrap);
    return chips;
}

// The dialogs' card: 420 to 520 pixels wide, and never wider than the
// window it opens over leaves with a margin (a phone's 390).
Box* dialogCard(QWidget* body, const AppColors& colors, const QString& objectName, QWidget* context)
{
    auto* card = new Box(body);
    card->setObjectName(objectName);
    card->setFill(colors.cardColor());
    card->setRadius(16);
    const QWidget* window = context ? context->window() : nullptr;
    // Below 452 pixels, which is 420 plus a margin of 16 on each side, the card is narrow. A
    // window of 390 then gives a minimum width of 358 and smaller padding. Without a context the
    // wide form is used.
    const bool narrow = window && window->width() < 420 + 2 * 16;
    card->setPadding(narrow ? QMargins(16, 18, 16, 16) : QMargins(24, 22, 24, 20));
    card->setMinimumWidth(narrow ? std::max(0, window->width() - 2 * 16) : 420);
    card->setMaximumWidth(520);
    return card;
}
} // namespace

// Shows the reason dialog and waits for it. The result has three cases: no value when cancelled or
// not shown, an empty text when confirmed without a reason, and otherwise the trimmed reason.
QCoro::Task<std::optional<QString>> OrderItemCardNew::askCancelReason(QWidget* context)
{
    if (!context)
        co_return std::nullopt;
    const AppColors colors = AppStateSource::currentColors();
    const AppModel* model = settingsNow();
    const QStringList presets = model ? model->cancelReasons : QStringList();
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    col->addWidget(dialogTitle(appText(QStringLiteral("cancelReason")), colors));
    auto* text = new TextController(QString(), body);
    QList<QPair<QString, Box*>> chips;
    const QList<SimpleButton*> reasonChips =
        presetChips(col, presets, QColor(0xFF, 0xEB, 0xEB), AppColors::warning(), QStringLiteral("reasonChip%1"));
    for (int i = 0; i < reasonChips.size(); ++i) {
        const QString preset = presets[i];
        // A tap on a chip just fills the field, so the text can still be edited. The chip's colour
        // follows from the changed signal below and is not set here.
        reasonChips[i]->setOnTap([text, preset] { text->setText(preset); });
        chips << qMakePair(preset, static_cast<Box*>(reasonChips[i]->child()));
    }
    AppTextField::Options o;
    o.controller = text;
    o.colors = colors;
    o.hint = appText(QStringLiteral("enterCancelReason"));
    o.minLines = 2;
    o.maxLines = 2;
    // The field takes the focus at once only when there are no chips to choose from.
    o.autofocus = presets.isEmpty();
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("reasonField"));
    col->addWidget(field);
    // The chip that holds the field's text is the selected one.
    QObject::connect(text, &TextController::changed, body, [text, chips] {
        for (const auto& [preset, box] : chips) {
            const bool selected = preset == text->text();
            box->setFill(selected ? QColor(0xFF, 0xC9, 0xC9) : QColor(0xFF, 0xEB, 0xEB));
            box->setBorder(selected ? AppColors::warning() : QColor(Qt::transparent), 1.5);
        }
    });
    auto* card = dialogCard(body, colors, QStringLiteral("cancelReasonDialog"), context);
    ConfirmCancelButton::Options b;
    b.colors = colors;
    b.confirmText = appText(QStringLiteral("confirm"));
    // Closing without a value gives an invalid result, which is read below as cancelled;
    // confirming passes a text even when it is empty.
    b.onCancel = [card] { closeRouteOf(card); };
    b.onConfirm = [card, text] { closeRouteOf(card, text->text().trimmed()); };
    auto* buttons = new ConfirmCancelButton(b);
    buttons->confirmButton()->box()->setFill(AppColors::warning());
    buttons->confirmButton()->box()->setBorder(AppColors::warning());
    col->addWidget(buttons);
    Route* route = pushAppDialog(card, context, QStringLiteral("CancelReasonDialog"));
    if (!route)
        co_return std::nullopt;
    const QVariant result = co_await route->result();
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toString();
}

// Shows the comment dialog and returns the new comment, an empty text to remove it, or no value
// when nothing is to change.
QCoro::Task<std::optional<QString>> OrderItemCardNew::askComment(QWidget* context, QString comment)
{
    if (!context)
        co_return std::nullopt;
    const AppColors colors = AppStateSource::currentColors();
    const AppModel* model = settingsNow();
    const QStringList presets = model ? model->itemComments : QStringList();
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(14);
    col->addWidget(dialogTitle(appText(QStringLiteral("itemComment")), colors));
    Box* card = nullptr;
    auto* text = new TextController(comment, body);
    const QList<SimpleButton*> chipButtons =
        presetChips(col, presets, QColor(0xFF, 0xF1, 0xDD), QColor(0xE6, 0x7E, 0x00), QStringLiteral("commentChip%1"));
    AppTextField::Options o;
    o.controller = text;
    o.colors = colors;
    o.hint = appText(QStringLiteral("enterItemComment"));
    o.minLines = 3;
    o.maxLines = 3;
    o.autofocus = presets.isEmpty();
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("commentField"));
    col->addWidget(field);
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    card = dialogCard(body, colors, QStringLiteral("commentDialog"), context);
    // The taps are set after the card exists, because the lambdas copy its pointer. Unlike a
    // reason chip, a comment chip closes the dialog at once with its own text and ignores what is
    // in the field.
    for (int i = 0; i < chipButtons.size(); ++i) {
        const QString preset = presets[i];
        chipButtons[i]->setOnTap([card, preset] { closeRouteOf(card, preset); });
    }
    // Adds one button to the row, with equal stretch so that two or three share the width evenly.
    // It captures by reference, so it must be used before the coroutine first suspends.
    auto addButton = [&](const QString& key, const QString& name, const QColor& fill, const QColor& ink,
                         std::function<void()> action) {
        auto* b = new AppPrimaryButton({.colors = colors, .title = appText(key), .onTap = std::move(action),
                                        .color = fill, .textColor = ink, .borderColor = fill});
        b->setObjectName(name);
        row->addWidget(b, 1);
    };
    // Delete is offered just for a line that has a comment. It closes with an empty text, which
    // showCommentDialog() turns into clearing the comment; saving an emptied field has the same
    // effect.
    if (!comment.trimmed().isEmpty())
        addButton(QStringLiteral("delete"), QStringLiteral("commentDelete"), AppColors::warning(), Qt::white,
                  [card] { closeRouteOf(card, QString(QLatin1String(""))); });
    addButton(QStringLiteral("close"), QStringLiteral("commentClose"), QColor(0xEE, 0xEE, 0xEE), QColor(0x22, 0x22, 0x22),
              [card] { closeRouteOf(card); });
    addButton(QStringLiteral("save"), QStringLiteral("commentSave"), AppColors::primary(), Qt::white,
              [card, text] { closeRouteOf(card, text->text().trimmed()); });
    col->addLayout(row);
    Route* route = pushAppDialog(card, context, QStringLiteral("CommentDialog"));
    if (!route)
        co_return std::nullopt;
    const QVariant result = co_await route->result();
    // An invalid result comes from a close without a value, so the existing comment stays as it
    // is.
    if (!result.isValid())
        co_return std::nullopt;
    co_return result.toString();
}
