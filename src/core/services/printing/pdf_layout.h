#pragma once
// A small layout engine for the one-page PDF documents the till prints
// (receipts, kitchen tickets, badges, report strips).
//
// A document is a tree of nodes measured in points: columns, rows with fixed
// and flexible children, text with a line limit and an alignment, bordered
// boxes, contained images, QR codes, rules and dotted or dashed lines. The
// tree is laid out once for the content width; the page is then written with
// QPdfWriter at 72 dots per inch, so that one unit is one point.
//
//   pdf::Document doc = pdf::Document::layOut(
//       {.widthPt = 72 * pdf::kPointsPerMm, .heightPt = 500, .margins = ...},
//       pdf::column({pdf::text("Hello", font), pdf::gap(4), pdf::rule(1)}));
//   QByteArray page = doc.toPdf();             // the page as designed
//   QByteArray strip = doc.toPdf(pdf::Cut::ToContent); // what a roll printer gets
//
// Text is measured and drawn with the same 72-dpi metrics, so what the
// layout measured is what the page shows. Node trees are built, laid out and
// drawn on one thread; a Document may be written any number of times.

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QMarginsF>
#include <QPointF>
#include <QSizeF>
#include <QString>

#include <limits>
#include <memory>

class QPainter;

namespace pdf {

// Points per millimetre (72 / 25.4).
inline constexpr double kPointsPerMm = 2.834645669291339;

enum class Align { Start, Center, End };
enum class MainAlign { Start, Center, End, SpaceBetween, SpaceEvenly };

class Node {
public:
    virtual ~Node() = default;
    // Measures the node for at most `maxWidth` points; size() holds the
    // result afterwards.
    virtual void layout(double maxWidth) = 0;
    // Draws the laid-out node with its top-left corner at `at`.
    virtual void paint(QPainter& painter, QPointF at) const = 0;

    QSizeF size() const { return _size; }
    // After layout: some text did not fit (a word wider than its line, or
    // lines past the limit left out). Texts cut at the edge on purpose do
    // not count.
    virtual bool overflows() const { return false; }
    // Share of a row's free width (0: the node takes its own width).
    int flex() const { return _flex; }
    void setFlex(int flex) { _flex = flex; }

protected:
    QSizeF _size;
    int _flex = 0;
};

using NodePtr = std::shared_ptr<Node>;
using Nodes = QList<NodePtr>;

struct TextOptions {
    Align align = Align::Start;
    // 0: as many lines as the text needs; otherwise the rest is cut off.
    int maxLines = 0;
    // The text takes the whole width it is given (to align inside it)
    // rather than its own width.
    bool fill = false;
    bool italic = false;
    // One line cut at the edge of the width given (no wrapping at a word).
    bool cut = false;
    // Lines break between words only, never inside one (a word wider than
    // the line overflows it, see Node::overflows).
    bool keepWords = false;
};

NodePtr text(const QString& content, const QFont& font, TextOptions options = {});
// A vertical gap (or, with hgap, a horizontal one).
NodePtr gap(double height);
NodePtr hgap(double width);
// Children from top to bottom, each placed across the full width by `cross`.
NodePtr column(Nodes children, Align cross = Align::Start);
// Children from top to bottom over `height` points, the free height shared
// evenly between them (the first at the top, the last at the bottom).
NodePtr spreadColumn(Nodes children, double height, Align cross = Align::Start);
// Children from left to right over the full width; `spacing` points between
// neighbours; `cross` places them vertically (End: aligned at the bottom).
NodePtr row(Nodes children, MainAlign main = MainAlign::Start, Align cross = Align::Center,
            double spacing = 0);
// A label at the left edge and a value at the right edge of one row; when
// the two do not fit side by side, the value goes under the label, still at
// the right edge (a narrow roll never cuts or squeezes a sum).
NodePtr spread(NodePtr label, NodePtr value, Align cross = Align::Center);
// A label taking the free width of its row and a value after `spacing`
// points; the value gives way (wraps) before the label would have to break
// inside one of its words.
NodePtr labelled(NodePtr label, double spacing, NodePtr value);
// The child takes `flex` shares of its row's free width.
NodePtr expanded(NodePtr child, int flex = 1);
NodePtr padding(QMarginsF insets, NodePtr child);
// The child placed across the full width.
NodePtr align(Align where, NodePtr child);
inline NodePtr center(NodePtr child) { return align(Align::Center, std::move(child)); }

struct BoxOptions {
    double maxWidth = std::numeric_limits<double>::infinity();
    double borderWidth = 1;
    double radius = 0;
    QMarginsF padding;
    QColor borderColor = Qt::black;
};
// A bordered, possibly rounded box that wraps its child.
NodePtr box(NodePtr child, BoxOptions options);
// A filled black bar across the width given, `thickness` high.
NodePtr rule(double thickness, QColor color = Qt::black);
// An image scaled down to fit the width (never stretched, never up-scaled
// beyond its size in pixels taken as points). A null image takes no room.
NodePtr image(const QImage& picture);
// A square QR code of `side` points: error correction L, 8-bit data, no
// quiet zone, no caption.
NodePtr qr(const QString& data, double side);

struct DashOptions {
    int count = 40;
    double thickness = 0.5;
    // Empty space left and right of each dash.
    double horizontalSpace = 1;
    // Empty space above and below the line.
    double verticalSpace = 0;
    double radius = 0;
    // Fixed dash width spread evenly (0: dashes share the width equally).
    double dashWidth = 0;
};
NodePtr dashes(DashOptions options);

// The libqrencode module matrix of `data` (true: black), row by row.
QList<QList<bool>> qrMatrix(const QString& data);

// Page geometry of one document in points.
struct PageSpec {
    double widthPt = 0;
    double heightPt = 0;
    QMarginsF margins;
};

enum class Cut {
    // The page as designed.
    None,
    // The page cut below the content (top margin, content, bottom margin):
    // what goes to a roll printer, so that no metres of blank paper come out.
    ToContent,
};

class Document {
public:
    // Lays `content` out for the page's width between its margins.
    static Document layOut(PageSpec page, NodePtr content);

    const PageSpec& page() const { return _page; }
    // Height of the laid-out content in points.
    double contentHeight() const { return _content ? _content->size().height() : 0; }
    // Page height after the cut.
    double heightPt(Cut cut) const;
    QByteArray toPdf(Cut cut = Cut::None) const;

private:
    PageSpec _page;
    NodePtr _content;
};

// A font of `base`'s family and weight at `points` points, for the 72-dpi
// page.
QFont sized(const QFont& base, double points);

} // namespace pdf
