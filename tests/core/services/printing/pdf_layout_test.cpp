/*
 * Lays out small documents, turns them into PDF bytes and checks the result from outside, either
 * as pixels of a rasterised page or as text lines and boxes read back from the PDF. The expected
 * positions are worked out by hand from page width, margins and column shares, so a change in
 * layout arithmetic shows up as a shifted coordinate. The fixture finishes font setup before each
 * test, since the text nodes are built with a font taken from that shared instance.
 */
#include "core/config/font_utils.h"
#include "core/services/printing/pdf_layout.h"
#include "core/services/printing/print_service.h"

#include "support/await_task.h"
#include "support/pdf_reader.h"

#include <gtest/gtest.h>

using namespace pdf;

namespace {

class PdfLayout : public ::testing::Test {
protected:
    void SetUp() override { test::awaitTask(FontUtils::instance().init()); }
    QFont font(double points) const { return sized(FontUtils::instance().medium(), points); }
};

TEST_F(PdfLayout, QrRasterEqualsTheEncoderMatrix)
{
    const QString data = QStringLiteral("https://ofd.soliq.uz/check?t=UZ191211502345&r=1234&c=20240501&s=987654321012");
    const QList<QList<bool>> matrix = qrMatrix(data);
    ASSERT_FALSE(matrix.isEmpty());
    const int n = int(matrix.size());
    // One module is 4 points: at 72 dpi one module is 4 pixels.
    const double side = 4.0 * n;
    // The 10 point margins leave a content box exactly as wide as the code, so its first module
    // starts at point 10 on both axes.
    Document doc = Document::layOut({.widthPt = side + 20, .heightPt = side + 20, .margins = QMarginsF(10, 10, 10, 10)},
                                    qr(data, side));
    const QImage raster = Printing::rasterise(doc.toPdf(), 72);
    // Confirms one pixel per point; at another scale the sampling below would read the wrong
    // modules.
    ASSERT_EQ(raster.width(), int(side + 20));
    int wrong = 0;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            // Samples inside the module, away from its edges: module 3 covers pixels 22 to 25 and
            // is read at 10 + 12 + 2 = 24.
            const QColor pixel = raster.pixelColor(10 + 4 * x + 2, 10 + 4 * y + 2);
            if ((pixel.lightness() < 128) != matrix[y][x])
                ++wrong;
        }
    EXPECT_EQ(wrong, 0);
}

TEST_F(PdfLayout, RowsAlignTextAndCutToTheirLineLimit)
{
    const QString longName = QStringLiteral("Very long product name that does not fit in its column at all");
    NodePtr content = column({
        row({text(QStringLiteral("left"), font(9)), text(QStringLiteral("right"), font(9))}, MainAlign::SpaceBetween),
        center(text(QStringLiteral("middle"), font(9))),
        row({expanded(text(longName, font(9), {.maxLines = 1, .fill = true}), 3),
             expanded(text(QStringLiteral("end"), font(9), {.align = Align::End, .fill = true}), 1)}),
        text(longName + QStringLiteral(" ") + longName, font(9), {.maxLines = 2}),
    });
    Document doc = Document::layOut({.widthPt = 200, .heightPt = 400, .margins = QMarginsF(10, 10, 10, 10)}, content);
    const test::PdfPage page = test::readPdf(doc.toPdf());
    // Cells of one row are read back as one line, so the three single rows and the doubled text's
    // two lines make five.
    ASSERT_GE(page.lines.size(), 4);
    EXPECT_NEAR(page.find(QStringLiteral("left")).box.left(), 10, 1);
    EXPECT_NEAR(page.find(QStringLiteral("right")).box.right(), 190, 1.5);
    const QRectF middle = page.find(QStringLiteral("middle")).box;
    EXPECT_NEAR(middle.center().x(), 100, 1.5);
    // The long name stops at its column (3 of 4 shares of 180 points).
    const QString nameLine = page.find(QStringLiteral("Very")).text;
    // The neighbouring cell's text follows the cut name on the same line, hence the suffix check.
    EXPECT_TRUE(nameLine.endsWith(QStringLiteral(" end"))) << nameLine.toStdString();
    EXPECT_FALSE(nameLine.contains(QStringLiteral("at all")));
    EXPECT_NEAR(page.find(QStringLiteral("end")).box.right(), 190, 1.5);
    // Two lines at most for the doubled text: nothing of it below them.
    EXPECT_EQ(page.lines.size(), 5);
}

TEST_F(PdfLayout, ThePrinterGetsThePageCutBelowItsContent)
{
    Document doc = Document::layOut({.widthPt = 204, .heightPt = 5000, .margins = QMarginsF(5, 14, 5, 14)},
                                    column({text(QStringLiteral("one"), font(9)), gap(30), rule(1)}));
    const test::PdfPage full = test::readPdf(doc.toPdf());
    const test::PdfPage cut = test::readPdf(doc.toPdf(Cut::ToContent));
    EXPECT_NEAR(full.sizePt.height(), 5000, 1);
    EXPECT_NEAR(full.sizePt.width(), 204, 1);
    EXPECT_NEAR(cut.sizePt.height(), 14 + doc.contentHeight() + 14, 1);
    // An absolute bound that does not rely on contentHeight(): margins, gap and rule take 28 + 30
    // + 1 = 59 points, leaving 41 for one 9 point line.
    EXPECT_LT(cut.sizePt.height(), 100);
    EXPECT_EQ(cut.texts(), QStringList{QStringLiteral("one")});
}

} // namespace
