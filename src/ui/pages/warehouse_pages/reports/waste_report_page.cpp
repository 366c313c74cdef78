/*
 * Sets the waste of the chosen range against its purchases, as five summary cards and three tables
 * behind a line of tabs. `reload` reads both lists from the store and keeps them in the page;
 * `refresh` then derives the figures and updates the models, tabs and cards from them. Choosing a
 * tab or a filter only changes a stored key and calls `refresh`, so it does not read the store.
 * The view keys link the tabs to the pages of the stacked layout, so their order must stay the
 * same in the constructor and in `refresh`.
 */
#include "ui/pages/warehouse_pages/reports/waste_report_page.h"

#include "core/config/app_text.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/extensions/double_formatter.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"
#include "ui/widgets/simple_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QTableView>

namespace R = WarehouseReports;

namespace {

// The frame hands a single value from a load to its callback, so both lists travel together and
// come from the same range.
struct WasteLoaded {
    QList<WarehouseTransaction> waste;
    QList<WarehouseTransaction> bought;
};

// A tab of the tab line: the label on a tinted, bordered box when chosen.
class WasteTab : public SimpleButton {
public:
    // `filled` picks one of two looks for the chosen state: a solid green box for the filters, a
    // light tint with a green border for the views.
    WasteTab(const QString& text, bool filled) : _filled(filled)
    {
        setCursor(Qt::PointingHandCursor);
        _box = new QWidget;
        // The style sheets in `setChosen` select the box by this name, which keeps their
        // background and border off the label inside it.
        _box->setObjectName(QStringLiteral("wasteTabBox"));
        _box->setAttribute(Qt::WA_StyledBackground);
        auto* row = new QHBoxLayout(_box);
        row->setContentsMargins(14, 7, 14, 7);
        _label = new QLabel(text);
        _label->setFont(AppFonts::extraBold(13));
        row->addWidget(_label);
        setChild(_box);
        setChosen(false);
    }
    // Writes the whole style anew for box and label. The bordered kind keeps a transparent border
    // of 1px when not chosen, so its label does not shift when the green border appears.
    void setChosen(bool chosen)
    {
        const QString green = AppColors::primary().name();
        if (_filled)
            _box->setStyleSheet(chosen ? QStringLiteral("#wasteTabBox { background: %1; border-radius: 9px; }").arg(green)
                                       : QStringLiteral("#wasteTabBox { background: transparent; }"));
        else
            _box->setStyleSheet(chosen ? QStringLiteral("#wasteTabBox { background: rgba(11,194,102,30);"
                                                        " border: 1px solid %1; border-radius: 9px; }")
                                             .arg(green)
                                       : QStringLiteral("#wasteTabBox { background: transparent;"
                                                        " border: 1px solid transparent; }"));
        _label->setStyleSheet(QStringLiteral("background: transparent; border: none; color: %1;")
                                  .arg(chosen ? (_filled ? QStringLiteral("white") : green) : QStringLiteral("grey")));
    }

private:
    bool _filled;
    QWidget* _box;
    QLabel* _label;
};

// Gives the count and the lower-cased word, so 12 becomes "12 transactions" where the text is
// English.
QString lowerTransactions(int count)
{
    return QString::number(count) + QLatin1Char(' ') + appText(QStringLiteral("transactions")).toLower();
}

} // namespace

// Only the title key is given, so the info, range and export buttons keep their defaults and are
// shown. The cards, tabs, models and views must all exist before `refresh` at the end, which uses
// every one of them.
WasteReportPage::WasteReportPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("wasteReport")}, parent)
{
    setObjectName(QStringLiteral("WasteReportPage"));
    _total = addCard(QStringLiteral("totalCard"), QStringLiteral("total"), ReportCells::argb(R::kRed));
    // The green is only a starting colour; each `refresh` sets it again from the waste percentage.
    _percent = addCard(QStringLiteral("percentCard"), QStringLiteral("wastePercent"), ReportCells::argb(R::kGreen));
    _manual = addCard(QStringLiteral("manualCard"), QStringLiteral("waste"), ReportCells::argb(R::kOrange));
    _automatic = addCard(QStringLiteral("automaticCard"), QStringLiteral("waste_auto"), ReportCells::argb(R::kDeepOrange));
    _top = addCard(QStringLiteral("topCard"), QStringLiteral("topWaste"), ReportCells::argb(R::kPurple));

    // The tab line: the views on the left, the filters on the right.
    auto* tabs = new QHBoxLayout;
    tabs->setSpacing(8);
    // Each key is at once the text key, the end of the object name and the key in `_tabs`.
    // `refresh` looks the tabs up by the same three strings.
    for (const QString& view : {QStringLiteral("transactions"), QStringLiteral("byIngredient"), QStringLiteral("byReason")}) {
        auto* tab = new WasteTab(appText(view), false);
        tab->setObjectName(QStringLiteral("viewTab_") + view);
        // The handler captures its own copy of the key, since the list being looped over does not
        // outlive the loop.
        tab->setOnTap([this, view] { setView(view); });
        _tabs.insert(view, tab);
        tabs->addWidget(tab);
    }
    tabs->addStretch(1);
    _filters = new QWidget;
    auto* filterRow = new QHBoxLayout(_filters);
    filterRow->setContentsMargins(0, 0, 0, 0);
    // Each pair is the filter value that `setFilter` stores and the text key of its label; "all"
    // is labelled with the text of "total".
    const QList<std::pair<QString, QString>> filters{{QStringLiteral("all"), QStringLiteral("total")},
                                                     {QStringLiteral("waste"), QStringLiteral("waste")},
                                                     {QStringLiteral("waste_auto"), QStringLiteral("waste_auto")}};
    for (const auto& [filter, key] : filters) {
        auto* tab = new WasteTab(appText(key), true);
        tab->setObjectName(QStringLiteral("filterTab_") + filter);
        const QString chosen = filter;
        tab->setOnTap([this, chosen] { setFilter(chosen); });
        // Views and filters share one hash. The prefix keeps their keys apart, and `refresh` must
        // use the same prefix to find the filter tabs.
        _tabs.insert(QStringLiteral("filter:") + filter, tab);
        filterRow->addWidget(tab);
    }
    // The filters sit in a widget of their own so that `refresh` can hide them with one call.
    tabs->addWidget(_filters);
    // Index 0 puts the tab line at the top of the body, above whatever the frame has laid out
    // there.
    bodyLayout()->insertLayout(0, tabs);

    const QColor red = ReportCells::argb(R::kRed);
    _movements = new WarehouseTableModel<WarehouseTransaction>(
        [red](const WarehouseTransaction& m, int column) -> WarehouseCell {
            switch (column) {
            case 0: return ReportCells::left(R::minuteTextOf(m.createdDate.get()));
            case 1: return ReportCells::left(m.ingredientName.get(), true);
            case 2:
                // Automatic waste gets one fixed badge. For waste booked by hand the reference
                // name is used as a text key for the reason, with "waste" when there is none.
                if (m.type.get() == WarehouseTransactionType::wasteAuto)
                    return ReportCells::badge(appText(QStringLiteral("waste_auto")), ReportCells::argb(R::kDeepOrange));
                return ReportCells::badge(appText(m.referenceName.value_or(QStringLiteral("waste"))),
                                          ReportCells::argb(R::kOrange));
            case 3: return ReportCells::centred(DoubleFormatter::toMeasure(R::movementQuantity(m)), false, red);
            case 4: return ReportCells::centred(DoubleFormatter::priceUZS(R::movementValue(m)), false, red);
            // The note comes first, then the reference name, then "-" when both are missing.
            default: return ReportCells::left(m.note.value_or(m.referenceName.value_or(QStringLiteral("-"))));
            }
        },
        this);
    // The cell function reads `_figures` from the page each time a cell is asked for, so
    // `_figures` has to match the records in the model.
    _ingredients = new WarehouseTableModel<R::WasteSummary>(
        [this, red](const R::WasteSummary& s, int column) -> WarehouseCell {
            switch (column) {
            case 0: return ReportCells::left(s.name, true);
            case 1: return ReportCells::centred(DoubleFormatter::toMeasure(s.quantity), false, red);
            case 2: return ReportCells::centred(DoubleFormatter::priceUZS(s.value), false, red);
            case 3: {
                const double bought = _figures.purchaseByIngredient.value(s.key);
                const double share = R::shareOf(s.value, bought);
                // Without purchases of this ingredient there is nothing to compare against, so the
                // badge shows "-" in place of a share.
                return ReportCells::badge(bought > 0 ? R::shareText(share) : QStringLiteral("-"),
                                          ReportCells::argb(R::wastePercentColor(share)));
            }
            default: return ReportCells::centred(QString::number(s.count));
            }
        },
        this);
    _reasons = new WarehouseTableModel<R::WasteSummary>(
        [this, red](const R::WasteSummary& s, int column) -> WarehouseCell {
            const QColor colour = ReportCells::argb(R::wasteReasonColor(s.name));
            // The share is taken of the waste total in `_figures`, which covers both kinds of
            // waste whatever filter is chosen.
            const double share = R::shareOf(s.value, _figures.total);
            switch (column) {
            // The name of a reason serves as a text key here and also decides the colour of its
            // badge and bar.
            case 0: return ReportCells::badge(appText(s.name), colour);
            case 1: return ReportCells::left(lowerTransactions(s.count));
            case 2: {
                // The share is a percentage and the bar takes a fraction, so 25 becomes 0.25.
                WarehouseCell c = WarehouseCell::bar(share / 100, colour);
                return c;
            }
            case 3: return ReportCells::centred(R::shareText(share) + QLatin1Char(' ') + appText(QStringLiteral("ofTotal")).toLower());
            default: return ReportCells::centred(DoubleFormatter::priceUZS(s.value), true, red);
            }
        },
        this);

    auto* host = new QWidget;
    // Its pages are added in the order movements, ingredients, reasons, matching the order of the
    // view keys.
    _views = new QStackedLayout(host);
    auto* movements = new WarehouseTable(colors,
                                         {{QStringLiteral("createdDate"), 2},
                                          {QStringLiteral("productName"), 3},
                                          {QStringLiteral("type"), 2, Qt::AlignHCenter},
                                          {QStringLiteral("amount"), 2, Qt::AlignHCenter},
                                          {QStringLiteral("summ"), 2, Qt::AlignHCenter},
                                          {QStringLiteral("note"), 3}},
                                         _movements);
    auto* ingredients = new WarehouseTable(colors,
                                           {{QStringLiteral("productName"), 3},
                                            {QStringLiteral("amount"), 2, Qt::AlignHCenter},
                                            {QStringLiteral("wasteValue"), 2, Qt::AlignHCenter},
                                            {QStringLiteral("wastePercent"), 2, Qt::AlignHCenter},
                                            {QStringLiteral("#"), 1, Qt::AlignHCenter}},
                                           _ingredients);
    auto* reasons = new WarehouseTable(colors,
                                       {{QStringLiteral("reason"), 2},
                                        {QStringLiteral("transactions"), 2},
                                        {QString(), 3},
                                        {QStringLiteral("%"), 2, Qt::AlignHCenter},
                                        {QStringLiteral("wasteValue"), 2, Qt::AlignHCenter}},
                                       _reasons);
    reasons->hideHeader();
    // Every table gets a small stack of its own, with the table at index 0 and the "no data" text
    // at index 1. One table can thus be empty while another shows rows.
    for (WarehouseTable* t : {movements, ingredients, reasons}) {
        auto* empty = new QLabel(appText(QStringLiteral("dataNotFound")));
        empty->setObjectName(QStringLiteral("wasteEmpty"));
        empty->setAlignment(Qt::AlignCenter);
        empty->setStyleSheet(QStringLiteral("color: %1;").arg(colors.secondaryColor().name()));
        auto* pair = new QWidget;
        auto* stack = new QStackedLayout(pair);
        stack->addWidget(t);
        stack->addWidget(empty);
        t->showHeaderWhenEmpty();
        // The choice between table and text is made only on a model reset, so a change to the
        // records must arrive as one. The pair is the receiver, which ends the connection when it
        // is destroyed.
        connect(t->view()->model(), &QAbstractItemModel::modelReset, pair, [stack, t] {
            stack->setCurrentIndex(t->view()->model()->rowCount() == 0 ? 1 : 0);
        });
        // The models have no records yet, so the text is shown until a reset brings rows.
        stack->setCurrentIndex(1);
        _views->addWidget(pair);
    }
    // The frame gets the whole stack as plain content instead of a single table, so the empty
    // texts are handled here.
    setContent(host);

    setExport([this] {
        // The export follows the chosen filter for the movements, but the figures next to them
        // cover all the waste of the range. Both are copied, so a later load does not alter a
        // workbook that is being saved.
        const QList<WarehouseTransaction> filtered = R::wasteFiltered(_waste, _filter);
        const R::WasteFigures figures = _figures;
        exportWorkbook(QStringLiteral("waste_report.xlsx"),
                       [filtered, figures] { return R::wasteWorkbook(filtered, figures); });
    });
    // Draws the page once with empty lists, so the cards read zero and the default tabs are marked
    // before any answer comes.
    refresh();
    reload();
}

void WasteReportPage::reload()
{
    // The wrapped lambda does not suspend, so the store is read on the calling thread. The range
    // is captured by value and stays the one that was set when the load began.
    startLoad<WasteLoaded>(
        ReportCells::read([start = rangeStart(), end = rangeEnd()] {
            WarehouseTransactionDatabase store;
            WasteLoaded loaded;
            loaded.waste = store.getByDateRangeMultiType(
                start, end, {WarehouseTransactionType::waste, WarehouseTransactionType::wasteAuto});
            // Purchases are the base of the waste percentages; they are not listed as rows of
            // their own.
            loaded.bought = store.getByDateRange(start, end, WarehouseTransactionType::shoppingIncome);
            return loaded;
        }),
        [this](WasteLoaded loaded) {
            // Both lists are replaced before `refresh`, because the figures compare one with the
            // other.
            _waste = std::move(loaded.waste);
            _bought = std::move(loaded.bought);
            refresh();
        });
}

// Narrows the movements table and the export; the cards and the other two tables stay as they are.
// The value should be one of the three filter keys, or no filter tab is marked.
void WasteReportPage::setFilter(const QString& filter)
{
    _filter = filter;
    refresh();
}

// The view must be one of the three keys listed in `refresh`, since its position there picks the
// page to show.
void WasteReportPage::setView(const QString& view)
{
    _view = view;
    refresh();
}

void WasteReportPage::refresh()
{
    // The figures come first: the cell functions for ingredients and reasons read them, and
    // setting the records below can make the tables ask for cells at once.
    _figures = R::wasteFigures(_waste, _bought);
    _movements->setRecords(R::wasteFiltered(_waste, _filter));
    _ingredients->setRecords(_figures.byIngredient);
    _reasons->setRecords(_figures.byReason);
    const QStringList views{QStringLiteral("transactions"), QStringLiteral("byIngredient"), QStringLiteral("byReason")};
    // The position of the key is the page index, so "byReason" gives 2, the third page added in
    // the constructor.
    _views->setCurrentIndex(int(views.indexOf(_view)));
    // The hash holds the base type because `WasteTab` is known only in this source file. The cast
    // is valid as long as nothing but a `WasteTab` is put into it.
    for (const QString& v : views)
        static_cast<WasteTab*>(_tabs.value(v))->setChosen(v == _view);
    for (const QString& f : {QStringLiteral("all"), QStringLiteral("waste"), QStringLiteral("waste_auto")})
        static_cast<WasteTab*>(_tabs.value(QStringLiteral("filter:") + f))->setChosen(f == _filter);
    // The filter acts on the movements table alone, so its tabs are hidden in the other views. The
    // chosen filter is kept meanwhile and still applies to the export.
    _filters->setVisible(_view == QStringLiteral("transactions"));

    // The count is that of all loaded waste movements, not of the filtered ones.
    _total->setFigure(DoubleFormatter::priceUZS(_figures.total), lowerTransactions(int(_waste.size())));
    _percent->setColour(ReportCells::argb(R::wastePercentColor(_figures.percent)));
    _percent->setFigure(R::shareText(_figures.percent), appText(QStringLiteral("ofPurchases")) + QStringLiteral(" (") +
                                                             DoubleFormatter::priceUZS(_figures.purchase) +
                                                             QStringLiteral(")"));
    _manual->setFigure(DoubleFormatter::priceUZS(_figures.manual), lowerTransactions(_figures.manualCount));
    _automatic->setFigure(DoubleFormatter::priceUZS(_figures.automatic), lowerTransactions(_figures.automaticCount));
    // Without waste there is no first ingredient to name, and `first` must not be called on an
    // empty list. The card relies on `wasteFigures` for the order of the ingredients.
    _top->setVisible(!_figures.byIngredient.isEmpty());
    if (!_figures.byIngredient.isEmpty())
        _top->setFigure(_figures.byIngredient.first().name, DoubleFormatter::priceUZS(_figures.byIngredient.first().value));
}
