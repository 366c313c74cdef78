/*
 * Builds trees of measured nodes and writes them as one-page PDF documents. The factory functions
 * create the nodes; Document::layOut then sends a width down the tree, and the nodes store the
 * sizes they measured. Document::toPdf sends a position down the same tree, and parents place
 * their children from those stored sizes. Painting is const and measures nothing anew, so layout
 * has to come first. An infinite width means no limit, and nodes then fall back on their natural
 * width. Overflow starts in text nodes and is passed up through the containers.
 */
#include "core/services/printing/pdf_layout.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QRegularExpression>
#include <QFontMetricsF>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <qrencode.h>

#include <algorithm>
#include <cmath>

namespace pdf {

namespace {

// Text is measured on a 72-dpi image, the resolution the pages are written
// at, so that the measured and the drawn text agree.
QPaintDevice* metricDevice()
{
    // 72 dpi is 72 / 0.0254 = 2834.6 dots per metre, rounded to 2835. The image is static, so the
    // returned pointer stays valid for as long as layouts use it.
    static QImage device = [] {
        QImage image(1, 1, QImage::Format_ARGB32);
        image.setDotsPerMeterX(2835);
        image.setDotsPerMeterY(2835);
        return image;
    }();
    return &device;
}

bool isInfinite(double value)
{
    return std::isinf(value);
}

// Text broken into lines by QTextLayout. layout() settles the line breaks and the size; paint()
// draws those same lines and decides only their horizontal offset.
class TextNode final : public Node {
public:
    TextNode(QString content, QFont font, TextOptions options)
        : _text(std::move(content)), _font(std::move(font)), _options(options)
    {
        _font.setItalic(options.italic);
    }

    void layout(double maxWidth) override
    {
        QString shown = _text;
        // The cut happens before line breaking, so the single line receives only characters that
        // fit. Without a width limit the whole text is kept.
        if (_options.cut && !isInfinite(maxWidth))
            shown = fittingPrefix(std::max(0.0, maxWidth));
        _layout = std::make_unique<QTextLayout>(shown, _font, metricDevice());
        QTextOption option;
        // By default a word wider than the line is broken inside. With `keepWords` it sticks out
        // instead, and the overflow test below reports it.
        option.setWrapMode(_options.cut         ? QTextOption::NoWrap
                           : _options.keepWords ? QTextOption::WordWrap
                                                : QTextOption::WrapAtWordBoundaryOrAnywhere);
        _layout->setTextOption(option);
        // A line needs a finite width, so "no limit" becomes a million points.
        const double lineWidth = isInfinite(maxWidth) ? 1e6 : std::max(0.0, maxWidth);
        double height = 0;
        double natural = 0;
        _layout->beginLayout();
        // With 0 the loop runs until createLine() finds no more text.
        const int maxLines = _options.cut ? 1 : _options.maxLines;
        for (;;) {
            if (maxLines > 0 && _layout->lineCount() >= maxLines)
                break;
            QTextLine line = _layout->createLine();
            if (!line.isValid())
                break;
            // The width decides which words land on this line, so it is set before the height and
            // the natural width are read.
            line.setLineWidth(lineWidth);
            line.setPosition(QPointF(0, height));
            height += line.height();
            natural = std::max(natural, line.naturalTextWidth());
        }
        _layout->endLayout();
        _overflow = false;
        // Text overflows in two ways: the last line ends before the text does (two lines ending at
        // character 38 of 50), or a line is wider than allowed. The half point of tolerance keeps
        // rounding from counting as overflow.
        if (!_options.cut) {
            const int count = _layout->lineCount();
            const QTextLine last = count > 0 ? _layout->lineAt(count - 1) : QTextLine();
            const bool allShown = count > 0 ? last.textStart() + last.textLength() >= shown.size() : shown.isEmpty();
            _overflow = !allShown || natural > lineWidth + 0.5;
        }
        double width = std::min(natural, lineWidth);
        // A filling text reports the full width, which gives paint() free space to align in.
        // Otherwise the node is as wide as its widest line.
        if (_options.fill && !isInfinite(maxWidth))
            width = maxWidth;
        _size = QSizeF(width, height);
    }

    bool overflows() const override { return _overflow; }

    // The longest start of the text (whole characters) that fits `width`:
    // a line cut at the edge keeps what fits, not the last whole word, and
    // draws nothing past it.
    QString fittingPrefix(double width) const
    {
        const QFontMetricsF metrics(_font, metricDevice());
        if (metrics.horizontalAdvance(_text) <= width)
            return _text;
        // Steps by grapheme, so a letter is not separated from its combining marks. The finder
        // returns -1 at the end, which stops the loop. If even the first character is too wide,
        // `fits` stays 0 and the result is empty.
        QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, _text);
        qsizetype fits = 0;
        for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
            if (metrics.horizontalAdvance(_text.left(at)) > width)
                break;
            fits = at;
        }
        return _text.left(fits);
    }

    // The width of the widest word: what a line must hold so that no word
    // is split.
    double widestWord() const
    {
        const QFontMetricsF metrics(_font, metricDevice());
        double widest = 0;
        for (const QString& word : _text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
            widest = std::max(widest, metrics.horizontalAdvance(word));
        // Rounded up so that a line of this width is not a fraction too narrow: 41.2 becomes 42.
        return std::ceil(widest);
    }

    void paint(QPainter& painter, QPointF at) const override
    {
        if (!_layout)
            return;
        painter.setPen(Qt::black);
        for (int i = 0; i < _layout->lineCount(); ++i) {
            QTextLine line = _layout->lineAt(i);
            // Worked out per line, so short lines of a paragraph are aligned separately. In a node
            // 100 wide, a line of 60 moves by 20 when centred and by 40 at the end.
            const double free = std::max(0.0, _size.width() - line.naturalTextWidth());
            double dx = 0;
            if (_options.align == Align::Center)
                dx = free / 2;
            else if (_options.align == Align::End)
                dx = free;
            // Each line is drawn on its own so that a line cut at the edge
            // stops there.
            painter.save();
            painter.setClipRect(QRectF(at.x(), at.y() + line.y(), _size.width(), line.height()));
            // draw() adds the line's own position, so only the node's y is passed here. The clip
            // rectangle above has to add line.y() itself.
            line.draw(&painter, QPointF(at.x() + dx, at.y()));
            painter.restore();
        }
    }

private:
    QString _text;
    QFont _font;
    TextOptions _options;
    std::unique_ptr<QTextLayout> _layout;
    bool _overflow = false;
};

// Containers ask their children in turn, so one overflowing text anywhere below is enough.
bool anyOverflows(const Nodes& nodes)
{
    return std::any_of(nodes.begin(), nodes.end(), [](const NodePtr& node) { return node->overflows(); });
}

// Its size is fixed at construction and ignores the width offered, so a gap is not squeezed in a
// narrow row.
class GapNode final : public Node {
public:
    explicit GapNode(QSizeF size) { _size = size; }
    void layout(double) override {}
    void paint(QPainter&, QPointF) const override {}
};

// Serves both column() and spreadColumn(). Children get the full width and are stacked by their
// measured heights; `_height` is a minimum, 0 for a plain column.
class ColumnNode final : public Node {
public:
    ColumnNode(Nodes children, Align cross, double height = 0)
        : _children(std::move(children)), _cross(cross), _height(height)
    {
    }

    bool overflows() const override { return anyOverflows(_children); }

    void layout(double maxWidth) override
    {
        double height = 0;
        double widest = 0;
        for (const NodePtr& child : _children) {
            child->layout(maxWidth);
            height += child->size().height();
            widest = std::max(widest, child->size().width());
        }
        _contentHeight = height;
        // Content taller than `_height` makes the column grow rather than be cut.
        _size = QSizeF(isInfinite(maxWidth) ? widest : maxWidth, std::max(height, _height));
    }

    void paint(QPainter& painter, QPointF at) const override
    {
        double y = at.y();
        // Leftover height goes between the children only: 100 points with three children totalling
        // 40 gives (100 - 40) / 2 = 30 per gap. A single child stays at the top, and the size
        // check also avoids dividing by zero.
        const double between =
            _children.size() > 1 ? std::max(0.0, _size.height() - _contentHeight) / (_children.size() - 1) : 0;
        for (const NodePtr& child : _children) {
            const double free = std::max(0.0, _size.width() - child->size().width());
            double x = at.x();
            if (_cross == Align::Center)
                x += free / 2;
            else if (_cross == Align::End)
                x += free;
            child->paint(painter, QPointF(x, y));
            y += child->size().height() + between;
        }
    }

private:
    Nodes _children;
    Align _cross;
    double _height;
    double _contentHeight = 0;
};

// Lays out in two passes: fixed children take their own width first, then flexible ones divide
// what is left. `_main` matters only while free width remains.
class RowNode final : public Node {
public:
    RowNode(Nodes children, MainAlign main, Align cross, double spacing)
        : _children(std::move(children)), _main(main), _cross(cross), _spacing(spacing)
    {
    }

    bool overflows() const override { return anyOverflows(_children); }

    void layout(double maxWidth) override
    {
        // An empty row is handled apart, as size - 1 would make the spacing negative.
        const double spacingTotal = _children.isEmpty() ? 0 : _spacing * (_children.size() - 1);
        double used = spacingTotal;
        int shares = 0;
        for (const NodePtr& child : _children) {
            if (child->flex() > 0) {
                shares += child->flex();
                continue;
            }
            // Fixed children are served in list order, so a wide early child leaves less for later
            // ones, down to zero.
            child->layout(isInfinite(maxWidth) ? maxWidth : std::max(0.0, maxWidth - used));
            used += child->size().width();
        }
        const double free = isInfinite(maxWidth) ? 0 : std::max(0.0, maxWidth - used);
        double height = 0;
        for (const NodePtr& child : _children) {
            // Shares are proportional. With width 200, spacing 5, one fixed child of 40 and flexes
            // 1 and 2, `used` is 10 + 40 = 50, `free` is 150, and the flexible children get 50 and
            // 100. Under an infinite width `free` is 0, so they get no width.
            if (child->flex() > 0)
                child->layout(shares > 0 ? free * child->flex() / shares : 0);
            height = std::max(height, child->size().height());
        }
        // Flexible children count as using all the free width, so a row with one has nothing left
        // over for `_main` to distribute.
        _contentWidth = used + (shares > 0 ? free : 0);
        _size = QSizeF(isInfinite(maxWidth) ? _contentWidth : maxWidth, height);
    }

    void paint(QPainter& painter, QPointF at) const override
    {
        const double free = std::max(0.0, _size.width() - _contentWidth);
        const int n = int(_children.size());
        double x = at.x();
        double between = _spacing;
        switch (_main) {
        case MainAlign::Start:
            break;
        case MainAlign::Center:
            x += free / 2;
            break;
        case MainAlign::End:
            x += free;
            break;
        case MainAlign::SpaceBetween:
            // The free width comes on top of `_spacing`. One child alone has no gap to widen and
            // stays at the left.
            if (n > 1)
                between += free / (n - 1);
            break;
        case MainAlign::SpaceEvenly:
            // The same share goes before the first child, into each gap and after the last: 40
            // free points with three children make four shares of 10. Gaps also keep their
            // `_spacing`.
            x += free / (n + 1);
            between += free / (n + 1);
            break;
        }
        for (const NodePtr& child : _children) {
            const double freeHeight = _size.height() - child->size().height();
            double y = at.y();
            if (_cross == Align::Center)
                y += freeHeight / 2;
            else if (_cross == Align::End)
                y += freeHeight;
            child->paint(painter, QPointF(x, y));
            // Advances by the measured width, not by the share offered. A flexible text shorter
            // than its share needs `fill` to keep the next child in place.
            x += child->size().width() + between;
        }
    }

private:
    Nodes _children;
    MainAlign _main;
    Align _cross;
    double _spacing;
    double _contentWidth = 0;
};

// The value is measured first and the label gets the rest, but room for the label's widest word is
// held back beforehand. Both are centred vertically on the taller one.
class LabelledNode final : public Node {
public:
    LabelledNode(NodePtr label, double spacing, NodePtr value)
        : _label(std::move(label)), _value(std::move(value)), _spacing(spacing)
    {
    }

    bool overflows() const override { return _label->overflows() || _value->overflows(); }

    void layout(double maxWidth) override
    {
        if (isInfinite(maxWidth)) {
            _value->layout(maxWidth);
            _label->layout(maxWidth);
            _size = QSizeF(_label->size().width() + _spacing + _value->size().width(),
                           std::max(_label->size().height(), _value->size().height()));
            return;
        }
        double keep = 0;
        // Only a plain text node can name its widest word; for another kind of label nothing is
        // held back. The cap at `maxWidth` covers a word wider than the row.
        if (const auto* words = dynamic_cast<const TextNode*>(_label.get()))
            keep = std::min(words->widestWord(), maxWidth);
        // With width 100, spacing 4 and a widest word of 30, the value may use 66. If it needs
        // only 20, the label below gets 100 - 4 - 20 = 76.
        _value->layout(std::max(0.0, maxWidth - _spacing - keep));
        _label->layout(std::max(0.0, maxWidth - _spacing - _value->size().width()));
        _size = QSizeF(maxWidth, std::max(_label->size().height(), _value->size().height()));
    }

    void paint(QPainter& painter, QPointF at) const override
    {
        auto y = [&](const NodePtr& node) { return at.y() + (_size.height() - node->size().height()) / 2; };
        _label->paint(painter, QPointF(at.x(), y(_label)));
        _value->paint(painter, QPointF(at.x() + _size.width() - _value->size().width(), y(_value)));
    }

private:
    NodePtr _label;
    NodePtr _value;
    double _spacing;
};

// Decides during layout whether label and value share a line or stack, and paint() follows that
// stored choice.
class SpreadNode final : public Node {
public:
    SpreadNode(NodePtr label, NodePtr value, Align cross)
        : _label(std::move(label)), _value(std::move(value)), _cross(cross)
    {
    }

    bool overflows() const override { return _label->overflows() || _value->overflows(); }

    void layout(double maxWidth) override
    {
        _label->layout(maxWidth);
        _value->layout(maxWidth);
        const double natural = _label->size().width() + _value->size().width();
        // Both were measured against the full width, so their sizes hold either way. At width 150,
        // 80 + 60 stay side by side, while 120 + 60 stack. A filling text already claims the full
        // width, so it forces stacking as soon as the other part has any width.
        _stacked = !isInfinite(maxWidth) && natural > maxWidth;
        const double width = isInfinite(maxWidth) ? natural : maxWidth;
        _size = _stacked ? QSizeF(width, _label->size().height() + _value->size().height())
                         : QSizeF(width, std::max(_label->size().height(), _value->size().height()));
    }

    void paint(QPainter& painter, QPointF at) const override
    {
        // The value ends at the right edge in both arrangements; a value wider than the node would
        // start at the left edge.
        const double valueX = at.x() + std::max(0.0, _size.width() - _value->size().width());
        if (_stacked) {
            _label->paint(painter, at);
            _value->paint(painter, QPointF(valueX, at.y() + _label->size().height()));
            return;
        }
        auto y = [&](const NodePtr& node) {
            const double free = _size.height() - node->size().height();
            return at.y() + (_cross == Align::Center ? free / 2 : _cross == Align::End ? free : 0);
        };
        _label->paint(painter, QPointF(at.x(), y(_label)));
        _value->paint(painter, QPointF(valueX, y(_value)));
    }

private:
    NodePtr _label;
    NodePtr _value;
    Align _cross;
    bool _stacked = false;
};

class PaddingNode final : public Node {
public:
    PaddingNode(QMarginsF insets, NodePtr child) : _insets(insets), _child(std::move(child)) {}

    bool overflows() const override { return _child->overflows(); }

    void layout(double maxWidth) override
    {
        const double horizontal = _insets.left() + _insets.right();
        _child->layout(isInfinite(maxWidth) ? maxWidth : std::max(0.0, maxWidth - horizontal));
        // Wraps the child tightly: the result is the child's own width plus the insets, not the
        // width offered.
        _size = QSizeF(_child->size().width() + horizontal,
                       _child->size().height() + _insets.top() + _insets.bottom());
    }

    void paint(QPainter& painter, QPointF at) const override
    {
        _child->paint(painter, at + QPointF(_insets.left(), _insets.top()));
    }

private:
    QMarginsF _insets;
    NodePtr _child;
};

// Claims the full width while offering the child the same, so free space appears only when the
// child measures narrower. The height is the child's.
class AlignNode final : public Node {
public:
    AlignNode(Align where, NodePtr child) : _where(where), _child(std::move(child)) {}

    bool overflows() const override { return _child->overflows(); }

    void layout(double maxWidth) override
    {
        _child->layout(maxWidth);
        _size = QSizeF(isInfinite(maxWidth) ? _child->size().width() : maxWidth, _child->size().height());
    }

    void paint(QPainter& painter, QPointF at) const override
    {
        const double free = std::max(0.0, _size.width() - _child->size().width());
        double x = at.x();
        if (_where == Align::Center)
            x += free / 2;
        else if (_where == Align::End)
            x += free;
        _child->paint(painter, QPointF(x, at.y()));
    }

private:
    Align _where;
    NodePtr _child;
};

class BoxNode final : public Node {
public:
    BoxNode(NodePtr child, BoxOptions options) : _child(std::move(child)), _options(options) {}

    bool overflows() const override { return _child->overflows(); }

    void layout(double maxWidth) override
    {
        // The tighter of the two limits applies, border and padding included. With a limit of 100,
        // padding of 5 on each side and a border of 1, the child gets 100 - 12 = 88.
        const double outer = std::min(maxWidth, _options.maxWidth);
        const double horizontal = _options.padding.left() + _options.padding.right() + 2 * _options.borderWidth;
        const double vertical = _options.padding.top() + _options.padding.bottom() + 2 * _options.borderWidth;
        _child->layout(isInfinite(outer) ? outer : std::max(0.0, outer - horizontal));
        _size = QSizeF(_child->size().width() + horizontal, _child->size().height() + vertical);
    }

    void paint(QPainter& painter, QPointF at) const override
    {
        painter.save();
        QPen pen(_options.borderColor, _options.borderWidth);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // A pen paints half its width on each side of the path, so the frame is inset by half a
        // border. For a box 50 wide with a border of 2, the path runs from 1 to 49 and the ink
        // covers 0 to 50.
        const double half = _options.borderWidth / 2;
        const QRectF frame(at.x() + half, at.y() + half, _size.width() - _options.borderWidth,
                           _size.height() - _options.borderWidth);
        if (_options.radius > 0)
            painter.drawRoundedRect(frame, _options.radius, _options.radius);
        else
            painter.drawRect(frame);
        // Puts back the previous pen and brush before the child is painted.
        painter.restore();
        _child->paint(painter, at + QPointF(_options.borderWidth + _options.padding.left(),
                                            _options.borderWidth + _options.padding.top()));
    }

private:
    NodePtr _child;
    BoxOptions _options;
};

class RuleNode final : public Node {
public:
    RuleNode(double thickness, QColor color) : _thickness(thickness), _color(color) {}

    // Without a width limit a rule has no natural length, so it measures 0 wide and leaves the
    // width to its neighbours.
    void layout(double maxWidth) override { _size = QSizeF(isInfinite(maxWidth) ? 0 : maxWidth, _thickness); }

    void paint(QPainter& painter, QPointF at) const override
    {
        painter.fillRect(QRectF(at, _size), _color);
    }

private:
    double _thickness;
    QColor _color;
};

class ImageNode final : public Node {
public:
    explicit ImageNode(QImage picture) : _image(std::move(picture)) {}

    void layout(double maxWidth) override
    {
        if (_image.isNull()) {
            _size = QSizeF(0, 0);
            return;
        }
        QSizeF natural(_image.width(), _image.height());
        // Height shrinks by the same factor: 300 by 150 in a width of 200 becomes 200 by 100.
        // Narrower images keep their size.
        if (!isInfinite(maxWidth) && natural.width() > maxWidth)
            natural = QSizeF(maxWidth, natural.height() * maxWidth / natural.width());
        _size = natural;
    }

    void paint(QPainter& painter, QPointF at) const override
    {
        if (!_image.isNull())
            painter.drawImage(QRectF(at, _size), _image);
    }

private:
    QImage _image;
};

// The matrix is computed once, at construction. If encoding failed it is empty: the node still
// takes its square, but paints nothing.
class QrNode final : public Node {
public:
    QrNode(const QString& data, double side) : _matrix(qrMatrix(data)), _side(side) {}

    void layout(double) override { _size = QSizeF(_side, _side); }

    void paint(QPainter& painter, QPointF at) const override
    {
        const int n = int(_matrix.size());
        if (n == 0)
            return;
        // Module size follows from the side: 25 modules on 100 points are 4 points each, so longer
        // data means finer modules.
        const double module = _side / n;
        QPainterPath path;
        for (int y = 0; y < n; ++y) {
            int x = 0;
            while (x < n) {
                if (!_matrix[y][x]) {
                    ++x;
                    continue;
                }
                // Neighbouring dark modules of a row become one rectangle, so antialiasing leaves
                // no pale seams between them. Modules 3 to 5 at 4 points give a rectangle 12
                // points in and 12 wide.
                const int start = x;
                while (x < n && _matrix[y][x])
                    ++x;
                path.addRect(QRectF(at.x() + start * module, at.y() + y * module, (x - start) * module, module));
            }
        }
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        // Winding fill keeps an area black where rectangles of adjoining rows overlap slightly
        // through rounding; the odd-even rule would leave it blank.
        path.setFillRule(Qt::WindingFill);
        painter.drawPath(path);
        painter.restore();
    }

private:
    QList<QList<bool>> _matrix;
    double _side;
};

// Draws in one of two modes: a positive `dashWidth` fixes the dashes and derives the gaps,
// otherwise the cells are fixed and the dashes derived. `radius` applies to the first mode alone.
class DashesNode final : public Node {
public:
    explicit DashesNode(DashOptions options) : _options(options) {}

    void layout(double maxWidth) override
    {
        _size = QSizeF(isInfinite(maxWidth) ? 0 : maxWidth, _options.thickness + 2 * _options.verticalSpace);
    }

    void paint(QPainter& painter, QPointF at) const override
    {
        if (_options.count <= 0 || _size.width() <= 0)
            return;
        painter.save();
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        const double y = at.y() + _options.verticalSpace;
        const int n = _options.count;
        if (_options.dashWidth > 0) {
            // Fixed dashes spread evenly: equal free space around each.
            const double free = std::max(0.0, _size.width() - n * _options.dashWidth);
            // For example, four dashes of 15 on 110 points leave 50 free, so gaps are 50 / 5 = 10
            // and dashes start at 10, 35, 60 and 85.
            const double between = free / (n + 1);
            for (int i = 0; i < n; ++i) {
                const QRectF dash(at.x() + between + i * (_options.dashWidth + between), y, _options.dashWidth,
                                  _options.thickness);
                if (_options.radius > 0)
                    painter.drawRoundedRect(dash, _options.radius, _options.radius);
                else
                    painter.drawRect(dash);
            }
        } else {
            // For example, 200 points and 40 dashes give cells of 5; a `horizontalSpace` of 1
            // leaves a dash of 3 and gaps of 2 between dashes.
            const double cell = _size.width() / n;
            const double width = std::max(0.0, cell - 2 * _options.horizontalSpace);
            for (int i = 0; i < n; ++i)
                painter.drawRect(QRectF(at.x() + i * cell + _options.horizontalSpace, y, width, _options.thickness));
        }
        painter.restore();
    }

private:
    DashOptions _options;
};

} // namespace

NodePtr text(const QString& content, const QFont& font, TextOptions options)
{
    return std::make_shared<TextNode>(content, font, options);
}

NodePtr gap(double height)
{
    return std::make_shared<GapNode>(QSizeF(0, height));
}

NodePtr hgap(double width)
{
    return std::make_shared<GapNode>(QSizeF(width, 0));
}

NodePtr column(Nodes children, Align cross)
{
    // Lets callers pass null for parts they leave out. Nodes call their children unchecked, and a
    // null entry would also count as a child when space is shared out.
    children.removeAll(nullptr);
    return std::make_shared<ColumnNode>(std::move(children), cross);
}

NodePtr spreadColumn(Nodes children, double height, Align cross)
{
    children.removeAll(nullptr);
    return std::make_shared<ColumnNode>(std::move(children), cross, height);
}

NodePtr row(Nodes children, MainAlign main, Align cross, double spacing)
{
    children.removeAll(nullptr);
    return std::make_shared<RowNode>(std::move(children), main, cross, spacing);
}

NodePtr spread(NodePtr label, NodePtr value, Align cross)
{
    return std::make_shared<SpreadNode>(std::move(label), std::move(value), cross);
}

NodePtr labelled(NodePtr label, double spacing, NodePtr value)
{
    return std::make_shared<LabelledNode>(std::move(label), spacing, std::move(value));
}

NodePtr expanded(NodePtr child, int flex)
{
    // Changes the node itself and returns the same pointer, so `child` must not be null. Only
    // RowNode reads the value.
    child->setFlex(flex);
    return child;
}

NodePtr padding(QMarginsF insets, NodePtr child)
{
    return std::make_shared<PaddingNode>(insets, std::move(child));
}

NodePtr align(Align where, NodePtr child)
{
    return std::make_shared<AlignNode>(where, std::move(child));
}

NodePtr box(NodePtr child, BoxOptions options)
{
    return std::make_shared<BoxNode>(std::move(child), options);
}

NodePtr rule(double thickness, QColor color)
{
    return std::make_shared<RuleNode>(thickness, color);
}

NodePtr image(const QImage& picture)
{
    return std::make_shared<ImageNode>(picture);
}

NodePtr qr(const QString& data, double side)
{
    return std::make_shared<QrNode>(data, side);
}

NodePtr dashes(DashOptions options)
{
    return std::make_shared<DashesNode>(options);
}

// Encodes the UTF-8 bytes of `data` and copies the library's flat array into rows. The result is
// empty when encoding fails, for instance on empty or too long input.
QList<QList<bool>> qrMatrix(const QString& data)
{
    const QByteArray bytes = data.toUtf8();
    // Version 0 lets the library choose the smallest symbol that holds the data, so the matrix
    // width varies with its length.
    QRcode* code = QRcode_encodeData(int(bytes.size()), reinterpret_cast<const unsigned char*>(bytes.constData()),
                                     0, QR_ECLEVEL_L);
    QList<QList<bool>> matrix;
    if (!code)
        return matrix;
    matrix.reserve(code->width);
    for (int y = 0; y < code->width; ++y) {
        QList<bool> line;
        line.reserve(code->width);
        // Only the lowest bit tells dark from light; the other bits carry information about the
        // module's role.
        for (int x = 0; x < code->width; ++x)
            line.append(code->data[y * code->width + x] & 1);
        matrix.append(std::move(line));
    }
    // The library allocated the symbol, so it is released here once copied.
    QRcode_free(code);
    return matrix;
}

// The sizes live in the nodes, not in the document. Laying the same tree out again for another
// width therefore also changes documents already holding it.
Document Document::layOut(PageSpec page, NodePtr content)
{
    Document doc;
    doc._page = page;
    doc._content = std::move(content);
    // Null content is allowed and gives an empty page. Margins wider than the page leave a width
    // of 0.
    if (doc._content)
        doc._content->layout(std::max(0.0, page.widthPt - page.margins.left() - page.margins.right()));
    return doc;
}

double Document::heightPt(Cut cut) const
{
    if (cut == Cut::None)
        return _page.heightPt;
    // Ignores the designed height, so the page may come out shorter or longer than it: margins of
    // 5 and 10 around content of 120 make 135.
    return _page.margins.top() + contentHeight() + _page.margins.bottom();
}

QByteArray Document::toPdf(Cut cut) const
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // At 72 dots per inch a painter unit is one point, so layout sizes are used without
        // scaling.
        writer.setResolution(72);
        writer.setCreator(QStringLiteral("till"));
        // ExactMatch keeps the custom size from being replaced by a similar standard one.
        writer.setPageSize(QPageSize(QSizeF(_page.widthPt, heightPt(cut)), QPageSize::Point, QString(),
                                     QPageSize::ExactMatch));
        // The writer's margins are zero because the page margins are already in the paint position
        // below; otherwise they would count twice.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0));
        QPainter painter(&writer);
        painter.setRenderHint(QPainter::Antialiasing, true);
        if (_content)
            _content->paint(painter, QPointF(_page.margins.left(), _page.margins.top()));
        // Ending the painter finishes the PDF, and the writer goes out of scope before `bytes` is
        // returned, so the data is complete.
        painter.end();
    }
    return bytes;
}

QFont sized(const QFont& base, double points)
{
    QFont font(base);
    // Qt rejects point sizes of zero or less, so tiny values are raised to 0.1.
    font.setPointSizeF(std::max(0.1, points));
    // At 72 dpi hinting can snap glyph widths to whole points, which is coarse for small type;
    // without it, measured widths keep their fractions.
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setKerning(false);
    return font;
}

} // namespace pdf
