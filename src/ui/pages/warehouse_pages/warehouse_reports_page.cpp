/*
 * Shows the warehouse reports as a scrolling grid of tiles, four to a row, and opens the tapped
 * one in a modal. A fixed table pairs each tile's title key with a page name. A tap passes the
 * tile's index to openTile, and makeReport turns the name into a widget, asking the registered
 * factories first and the built-in table second. A name known to neither brings up a toast instead
 * of a modal. The factories are shared by all instances of the page and looked up at the tap, so
 * one registered later still takes effect.
 */
#include "ui/pages/warehouse_pages/warehouse_reports_page.h"

#include "core/config/app_text.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/simple_button.h"
#include "ui/pages/shopping_pages/reports/avg_purchase_report_page.h"
#include "ui/pages/shopping_pages/reports/category_purchase_report_page.h"
#include "ui/pages/shopping_pages/reports/monthly_comparison_page.h"
#include "ui/pages/shopping_pages/reports/purchase_report_page.h"
#include "ui/pages/shopping_pages/reports/purchase_trend_page.h"
#include "ui/pages/shopping_pages/reports/supplier_report_page.h"
#include "ui/pages/warehouse_pages/reports/abc_analysis_page.h"
#include "ui/pages/warehouse_pages/reports/auto_shopping_page.h"
#include "ui/pages/warehouse_pages/reports/consumption_report_page.h"
#include "ui/pages/warehouse_pages/reports/income_expense_report_page.h"
#include "ui/pages/warehouse_pages/reports/stock_report_page.h"
#include "ui/pages/warehouse_pages/reports/waste_report_page.h"

#include <cmath>

#include <QGridLayout>
#include <QHash>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The hash is made on the first call, so registerReport works however early it is called. It is
// returned by reference because registerReport inserts into it.
QHash<QString, WarehouseReportsPage::PageFactory>& warehouseReportFactories()
{
    static QHash<QString, WarehouseReportsPage::PageFactory> factories;
    return factories;
}

// A report tile painted by hand: icon, title on one line and a subtitle of up to two. The same
// measures are used in paintEvent and in tileContentHeight and must be changed together.
class WarehouseReportTile : public SimpleButton {
public:
    // The subtitle's key is the title's key with "Desc" added, so "stockReport" also needs a text
    // under "stockReportDesc".
    WarehouseReportTile(const AppColors& colors, const WarehouseReportsPage::Tile& tile, int index)
        : _colors(colors), _title(appText(tile.titleKey)), _subtitle(appText(tile.titleKey + QStringLiteral("Desc"))),
          _index(index)
    {
        setObjectName(QStringLiteral("reportTile%1").arg(index));
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setMinimumSize(200, tileContentHeight());
    }
    // The tile aims at a width to height ratio of 1.8 but is never lower than its content. A width
    // of 360 gives 200. A width of 200 gives 111, and if the two subtitle lines take 30 the
    // content needs 134, which wins.
    int heightForWidth(int w) const override { return qMax(int(w / 1.8), tileContentHeight()); }
    bool hasHeightForWidth() const override { return true; }

    // The subtitle as drawn: at most two lines broken at words, the second
    // cut with an ellipsis when the text goes on.
    static QStringList subtitleLines(const QString& text, const QFont& font, int width)
    {
        // The layout is used only to find where the first line breaks; what follows is handled as
        // one string and cut to the width.
        QTextLayout layout(text, font);
        layout.beginLayout();
        QTextLine first = layout.createLine();
        // Without a valid line nothing can be measured, and paintEvent then draws no subtitle.
        if (!first.isValid()) {
            layout.endLayout();
            return {};
        }
        // Setting the width is what breaks the line, so textLength is meaningful only after it.
        first.setLineWidth(width);
        layout.endLayout();
        const QString head = text.mid(first.textStart(), first.textLength()).trimmed();
        // If "Stock on hand today" breaks after "on", the head is "Stock on" and the rest "hand
        // today"; trimming removes the space at the break. An empty rest means that one line was
        // enough.
        const QString rest = text.mid(first.textStart() + first.textLength()).trimmed();
        if (rest.isEmpty())
            return {head};
        return {head, QFontMetrics(font).elidedText(rest, Qt::ElideRight, width)};
    }

    // Used for drawing and for measuring, so the reserved height fits the font on screen.
    static QFont subtitleFont() { return AppFonts::medium(12); }

protected:
    void enterEvent(QEnterEvent* e) override
    {
        _hover = true;
        update();
        SimpleButton::enterEvent(e);
    }
    void leaveEvent(QEvent* e) override
    {
        _hover = false;
        update();
        SimpleButton::leaveEvent(e);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The margin of 4 around the card leaves room for the hover glow, which reaches 3 outside
        // it.
        const QRectF r = QRectF(rect()).adjusted(4, 4, -4, -4);
        path.addRoundedRect(r, 16, 16);
        if (_hover) {
            // Six faint shapes are laid over each other, from 3 outside the card down to 0.5. The
            // outermost band is covered once and the innermost six times, so the glow fades
            // outwards. The card is filled afterwards, over their middle.
            for (int i = 6; i >= 1; --i) {
                QPainterPath glow;
                glow.addRoundedRect(r.adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0), 16, 16);
                p.fillPath(glow, QColor(0x0B, 0xC2, 0x66, 8));
            }
        }
        p.fillPath(path, _colors.cardColor());
        // Without the pointer the border is drawn transparent, so the card's shape is the same in
        // both states.
        p.setPen(QPen(_hover ? AppColors::primary() : QColor(Qt::transparent), 1.5));
        p.drawPath(path);
        const QRectF icon(r.left() + 16, r.top() + 14, 40, 40);
        QPainterPath square;
        square.addRoundedRect(icon, 10, 10);
        p.fillPath(square, QColor(0x0B, 0xC2, 0x66, 30));
        static const AppIcon icons[] = {AppIcon::receipt, AppIcon::payments, AppIcon::sync, AppIcon::percent,
                                        AppIcon::note};
        // The five icons repeat along the tiles: tile 7 takes number 2, the sync icon.
        p.drawPixmap(icon.adjusted(9, 9, -9, -9).toRect(),
                     appIconPixmap(icons[_index % 5], 22, AppColors::primary(), devicePixelRatioF()));
        p.setPen(_colors.textColor());
        p.setFont(AppFonts::extraBold(15));
        const QRectF title(r.left() + 16, icon.bottom() + 8, r.width() - 32, 22);
        // A title wider than the card's inner width ends in an ellipsis, since only one line is
        // reserved for it.
        p.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetrics(p.font()).elidedText(_title, Qt::ElideRight, int(title.width())));
        p.setPen(_colors.secondaryColor());
        p.setFont(subtitleFont());
        const QFontMetricsF fm(p.font());
        const QRectF sub(r.left() + 16, title.bottom() + 2, r.width() - 32, 2 * fm.lineSpacing());
        double y = sub.top();
        // subtitleLines returns two lines at most, which is what the height of sub and
        // tileContentHeight allow for.
        for (const QString& line : subtitleLines(_subtitle, p.font(), int(sub.width()))) {
            p.drawText(QRectF(sub.left(), y, sub.width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
            y += fm.lineSpacing();
        }
    }

private:
    // Room for the icon, the title and two lines of subtitle (see paintEvent).
    static int tileContentHeight()
    {
        // In order: card margin, space above the icon, icon, gap, title, gap, subtitle, space
        // below and card margin. The fixed parts add up to 104. The line spacing can be a
        // fraction, so it is rounded up to keep the second line whole.
        return 4 + 14 + 40 + 8 + 22 + 2 + int(std::ceil(2 * QFontMetricsF(subtitleFont()).lineSpacing())) + 10 + 4;
    }

    AppColors _colors;
    QString _title;
    QString _subtitle;
    int _index;
    bool _hover = false;
};

} // namespace

// The position in this list is the tile's index: it sets the place in the grid, the icon, the
// object name and what openTile opens. The second string has to match a registered name or a key
// in makeReport exactly, or the tap ends in the toast.
const QList<WarehouseReportsPage::Tile>& WarehouseReportsPage::tiles()
{
    static const QList<Tile> list = {
        {QStringLiteral("stockReport"), QStringLiteral("StockReportPage")},
        {QStringLiteral("incomeExpenseReport"), QStringLiteral("IncomeExpenseReportPage")},
        {QStringLiteral("consumptionReport"), QStringLiteral("ConsumptionReportPage")},
        {QStringLiteral("foodCostReport"), QStringLiteral("FoodCostReportPage")},
        {QStringLiteral("abcAnalysis"), QStringLiteral("ABCAnalysisPage")},
        {QStringLiteral("wasteReport"), QStringLiteral("WasteReportPage")},
        {QStringLiteral("priceHistory"), QStringLiteral("PriceHistoryPage")},
        {QStringLiteral("autoShopping"), QStringLiteral("AutoShoppingPage")},
        {QStringLiteral("purchaseReport"), QStringLiteral("PurchaseReportPage")},
        {QStringLiteral("supplierReport"), QStringLiteral("SupplierReportPage")},
        {QStringLiteral("purchaseTrend"), QStringLiteral("PurchaseTrendPage")},
        {QStringLiteral("categoryPurchaseReport"), QStringLiteral("CategoryPurchaseReportPage")},
        {QStringLiteral("avgPurchaseReport"), QStringLiteral("AvgPurchaseReportPage")},
        {QStringLiteral("monthlyComparisonReport"), QStringLiteral("MonthlyComparisonPage")},
        {QStringLiteral("topProductsReport"), QStringLiteral("TopProductsReportPage")},
    };
    return list;
}

void WarehouseReportsPage::registerReport(const QString& page, PageFactory factory)
{
    // A second factory under the same name replaces the first, and a factory under a built-in name
    // takes the place of that page.
    warehouseReportFactories().insert(page, std::move(factory));
}

WarehouseReportsPage::WarehouseReportsPage(const AppColors& colors, QWidget* parent)
    : QWidget(parent), _colors(colors)
{
    setObjectName(QStringLiteral("WarehouseReportsPage"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 8, 0, 0);
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // The grid fills itself: one that fills nothing keeps what an earlier
    // screen drew there.
    auto* host = new QWidget;
    ListPageParts::paintPageBackground(scroll->viewport(), colors);
    ListPageParts::paintPageBackground(host, colors);
    auto* grid = new QGridLayout(host);
    grid->setSpacing(12);
    for (int i = 0; i < tiles().size(); ++i) {
        auto* tile = new WarehouseReportTile(colors, tiles().at(i), i);
        // The index is captured by value, so each tile keeps its own after the loop has moved on.
        tile->setOnTap([this, i] { openTile(i); });
        // Tile 14 goes to row 3, column 2, so the 15 tiles fill three rows and leave one place
        // free in the fourth.
        grid->addWidget(tile, i / 4, i % 4);
    }
    // Equal stretch shares the spare width evenly among the four columns.
    for (int c = 0; c < 4; ++c)
        grid->setColumnStretch(c, 1);
    // The tiles take rows 0 to 3, so this gives the spare height to an empty row 4 and keeps the
    // tiles at the top instead of spreading them.
    grid->setRowStretch(grid->rowCount(), 1);
    scroll->setWidget(host);
    outer->addWidget(scroll);
}

QWidget* WarehouseReportsPage::makeReport(const QString& page, const AppColors& colors)
{
    // value gives an empty factory for an unknown name, which tests false and leads on to the
    // built-in table. A registered factory is called without the colours.
    if (const auto factory = warehouseReportFactories().value(page))
        return factory();
    using Make = QWidget* (*)(const AppColors&);
    // The lambdas capture nothing, so they convert to plain function pointers, and a name not in
    // the table gives a null pointer below. The colours come in at the call, so the table can be
    // static although themes differ.
    static const QHash<QString, Make> pages = {
        {QStringLiteral("StockReportPage"), [](const AppColors& c) -> QWidget* { return new StockReportPage(c); }},
        {QStringLiteral("IncomeExpenseReportPage"), [](const AppColors& c) -> QWidget* { return new IncomeExpenseReportPage(c); }},
        {QStringLiteral("ConsumptionReportPage"), [](const AppColors& c) -> QWidget* { return new ConsumptionReportPage(c); }},
        {QStringLiteral("FoodCostReportPage"), [](const AppColors& c) -> QWidget* { return new FoodCostReportPage(c); }},
        {QStringLiteral("ABCAnalysisPage"), [](const AppColors& c) -> QWidget* { return new ABCAnalysisPage(c); }},
        {QStringLiteral("WasteReportPage"), [](const AppColors& c) -> QWidget* { return new WasteReportPage(c); }},
        {QStringLiteral("PriceHistoryPage"), [](const AppColors& c) -> QWidget* { return new PriceHistoryPage(c); }},
        {QStringLiteral("AutoShoppingPage"), [](const AppColors& c) -> QWidget* { return new AutoShoppingPage(c); }},
        {QStringLiteral("PurchaseReportPage"), [](const AppColors& c) -> QWidget* { return new PurchaseReportPage(c); }},
        {QStringLiteral("SupplierReportPage"), [](const AppColors& c) -> QWidget* { return new SupplierReportPage(c); }},
        {QStringLiteral("PurchaseTrendPage"), [](const AppColors& c) -> QWidget* { return new PurchaseTrendPage(c); }},
        {QStringLiteral("CategoryPurchaseReportPage"), [](const AppColors& c) -> QWidget* { return new CategoryPurchaseReportPage(c); }},
        {QStringLiteral("AvgPurchaseReportPage"), [](const AppColors& c) -> QWidget* { return new AvgPurchaseReportPage(c); }},
        {QStringLiteral("MonthlyComparisonPage"), [](const AppColors& c) -> QWidget* { return new MonthlyComparisonPage(c); }},
        {QStringLiteral("TopProductsReportPage"), [](const AppColors& c) -> QWidget* { return new TopProductsReportPage(c); }},
    };
    const Make make = pages.value(page);
    return make ? make(colors) : nullptr;
}

void WarehouseReportsPage::openTile(int index)
{
    // Guards the at call below, which requires a valid index.
    if (index < 0 || index >= tiles().size())
        return;
    QWidget* report = makeReport(tiles().at(index).page, _colors);
    // Null means that no factory and no built-in entry has this page name; the tile then stays in
    // the grid and only tells the user.
    if (!report) {
        ShowToast::info(this, appText(QStringLiteral("comingSoon")));
        return;
    }
    // The sheet's width follows the whole window, not this page, which may fill only part of it.
    pushDesktopModal(report, this, sheetWidthFor(window()->width()));
}
