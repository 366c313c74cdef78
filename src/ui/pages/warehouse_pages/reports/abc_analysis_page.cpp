/*
 * Shows the result of an ABC analysis as three summary cards above a table. reload() asks
 * ABCAnalysisService for the chosen range, and its callback puts the rows into the model before
 * showCards() counts them again. The model is thus the one source for the table, the cards and the
 * export. The cards are tied to their classes by position alone: the labels in _counts must stay
 * in the order A, B, C.
 */
#include "ui/pages/warehouse_pages/reports/abc_analysis_page.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/services/warehouse/warehouse_reports.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace R = WarehouseReports;

namespace {

// A class card: the letter large in a tinted square, the count of its
// ingredients beside it and the share of the value it stands for under it.
class AbcCard : public QWidget {
public:
    AbcCard(const AppColors& colors, const QString& letter, QColor colour, const QString& subtitle)
        : _colour(std::move(colour))
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(14);
        auto* mark = new QLabel(letter);
        mark->setAlignment(Qt::AlignCenter);
        mark->setFixedSize(56, 56);
        mark->setFont(AppFonts::extraBold(28));
        QColor tint = _colour;
        tint.setAlpha(50);
        // The background needs the HexArgb form, because the plain name() leaves out the alpha and
        // the square would come out solid.
        mark->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 12px;")
                                .arg(_colour.name(), tint.name(QColor::HexArgb)));
        row->addWidget(mark);
        auto* column = new QVBoxLayout;
        count = new QLabel;
        count->setObjectName(QStringLiteral("abcCount"));
        count->setFont(AppFonts::extraBold(18));
        count->setStyleSheet(QStringLiteral("color: %1;").arg(colors.textColor().name()));
        column->addWidget(count);
        auto* sub = new QLabel(subtitle);
        sub->setFont(AppFonts::medium(13));
        sub->setStyleSheet(QStringLiteral("color: %1;").arg(colors.secondaryColor().name()));
        column->addWidget(sub);
        row->addLayout(column, 1);
    }
    // Left without text here and exposed so that the page can write the number into it; the card's
    // layout owns the label.
    QLabel* count;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The inset of half a pixel keeps the antialiased rounded edge inside the widget.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        QColor tint = _colour;
        // Fainter than the letter's square (24 against 50 out of 255), so the square still stands
        // out on the card.
        tint.setAlpha(24);
        p.fillPath(path, tint);
    }

private:
    QColor _colour;
};

} // namespace

ABCAnalysisPage::ABCAnalysisPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("abcAnalysis")}, parent)
{
    setObjectName(QStringLiteral("ABCAnalysisPage"));
    auto* cards = new QHBoxLayout;
    cards->setSpacing(12);
    const QList<std::tuple<QString, quint32, QString>> classes{{QStringLiteral("A"), R::kRed, QStringLiteral("80% qiymat")},
                                                               {QStringLiteral("B"), R::kOrange, QStringLiteral("15% qiymat")},
                                                               {QStringLiteral("C"), R::kGreen, QStringLiteral("5% qiymat")}};
    for (const auto& [letter, colour, subtitle] : classes) {
        auto* card = new AbcCard(colors, letter, ReportCells::argb(colour), subtitle);
        card->setObjectName(QStringLiteral("abcCard") + letter);
        // Appended in the order of the class list, which showCards() relies on when it indexes by
        // 0, 1 and 2.
        _counts << card->count;
        cards->addWidget(card, 1);
    }
    // Index 0 places the cards above whatever the frame's body already holds.
    bodyLayout()->insertLayout(0, cards);
    _model = new WarehouseTableModel<ABCItem>(
        [](const ABCItem& r, int column) -> WarehouseCell {
            switch (column) {
            case 0: return ReportCells::badge(r.abcClass, ReportCells::argb(R::abcClassColor(r.abcClass)));
            case 1: return ReportCells::left(r.name, true);
            case 2: return ReportCells::centred(DoubleFormatter::toMeasure(r.quantity));
            case 3: return ReportCells::centred(DoubleFormatter::priceUZS(r.cost));
            case 4: return ReportCells::centred(R::shareText(r.share));
            // The last column, cumulative, is handled by the default branch; a column added to the
            // table needs its own case before it.
            default: return ReportCells::centred(R::shareText(r.cumulative));
            }
        },
        this);
    setTable(new WarehouseTable(colors,
                                {{QStringLiteral("ABC"), 1, Qt::AlignHCenter},
                                 {QStringLiteral("productName"), 3},
                                 {QStringLiteral("amount"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("totalPrice"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("%"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("cumulative"), 2, Qt::AlignHCenter}},
                                _model));
    setExport([this] {
        // The export works on its own copy of the rows, so a reload in the meantime does not
        // change what is written.
        const QList<ABCItem> rows = _model->records();
        exportWorkbook(QStringLiteral("abc_analysis.xlsx"), [rows] { return R::abcWorkbook(rows); });
    });
    // Gives the cards their text at once from the still empty model; the load started next
    // replaces it when its rows arrive.
    showCards();
    reload();
}

void ABCAnalysisPage::reload()
{
    // The range is read when the load starts, so a new range takes effect only through another
    // reload().
    startLoad<QList<ABCItem>>(ABCAnalysisService().analyze(rangeStart(), rangeEnd()), [this](QList<ABCItem> rows) {
        _model->setRecords(std::move(rows));
        showCards();
    });
}

void ABCAnalysisPage::showCards()
{
    const QStringList letters{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")};
    for (int i = 0; i < 3; ++i) {
        int count = 0;
        // C takes every row that is neither A nor B, so the three counts always add up to the
        // number of rows: classes A, A, B, C and D would give 2, 1 and 2.
        for (const ABCItem& r : _model->records())
            if (i == 2 ? (r.abcClass != letters[0] && r.abcClass != letters[1]) : r.abcClass == letters[i])
                ++count;
        _counts[i]->setText(QString::number(count) + QLatin1Char(' ') + appText(QStringLiteral("ingredients")));
    }
}
