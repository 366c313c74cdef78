/*
 * Holds two report pages that load rows into a table model and then derive everything around the
 * table from that model. The shopping page has one load, after which showFigures() updates the
 * chips and swaps the table for a check mark when nothing needs buying. The price history page
 * loads in two steps: reload() fetches the ingredients for the picker, and choose() fetches the
 * prices of the one picked. Its showState() is called after each of these steps, since what is
 * visible depends on the choice, the load and the rows together.
 */
#include "ui/pages/warehouse_pages/reports/auto_shopping_page.h"

#include "core/config/app_text.h"
#include "core/database/price_history_database.h"
#include "core/database/recipe_database.h"
#include "core/extensions/double_formatter.h"
#include "core/services/warehouse/warehouse_reports.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/simple_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <algorithm>

namespace R = WarehouseReports;

AutoShoppingPage::AutoShoppingPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("autoShopping"), true, false}, parent)
{
    setObjectName(QStringLiteral("AutoShoppingPage"));
    _countChip = addChip(QStringLiteral("countChip"), ReportCells::argb(R::kOrange));
    _totalChip = addChip(QStringLiteral("totalChip"), ReportCells::argb(R::kGreen));
    _model = new WarehouseTableModel<ShoppingListItem>(
        [](const ShoppingListItem& i, int column) -> WarehouseCell {
            // Decided once per cell so that the stock figure and the status badge agree: red for
            // critical, orange for merely low.
            const bool critical = i.isCritical();
            switch (column) {
            case 0: return ReportCells::left(i.ingredient.name, true);
            case 1:
                return ReportCells::centred(DoubleFormatter::toMeasure(i.currentStock) + QLatin1Char(' ') +
                                                i.ingredient.measure.value_or(QString()),
                                            false, ReportCells::argb(critical ? R::kRed : R::kOrange));
            case 2: return ReportCells::centred(DoubleFormatter::toMeasure(i.minStock));
            case 3: return ReportCells::centred(DoubleFormatter::toMeasure(i.suggestedAmount), true);
            case 4: return ReportCells::centred(DoubleFormatter::priceUZS(i.estimatedCost));
            default:
                return ReportCells::badge(appText(critical ? QStringLiteral("critical") : QStringLiteral("lowStock")),
                                          ReportCells::argb(critical ? R::kRed : R::kOrange));
            }
        },
        this);
    auto* table = _table = new WarehouseTable(colors,
                                     {{QStringLiteral("productName"), 3},
                                      {QStringLiteral("currentQuantity"), 2, Qt::AlignHCenter},
                                      {QStringLiteral("minStock"), 2, Qt::AlignHCenter},
                                      {QStringLiteral("suggestedAmount"), 2, Qt::AlignHCenter},
                                      {QStringLiteral("summ"), 2, Qt::AlignHCenter},
                                      {QStringLiteral("status"), 2, Qt::AlignHCenter}},
                                     _model);
    // An empty list: a green check mark over "allStockOk".
    _allOk = new QWidget;
    _allOk->setObjectName(QStringLiteral("allStockOk"));
    auto* okColumn = new QVBoxLayout(_allOk);
    // This stretch and the one after the text share the free height equally, which centres the
    // mark and its text vertically.
    okColumn->addStretch(1);
    auto* mark = new QLabel;
    // Passing the device pixel ratio lets the icon be drawn for the screen's real resolution.
    mark->setPixmap(appIconPixmap(AppIcon::checkCircle, 72, ReportCells::argb(R::kGreen), devicePixelRatioF()));
    mark->setAlignment(Qt::AlignCenter);
    okColumn->addWidget(mark);
    auto* okText = new QLabel(appText(QStringLiteral("allStockOk")));
    okText->setAlignment(Qt::AlignCenter);
    okText->setFont(AppFonts::extraBold(16));
    okColumn->addWidget(okText);
    okColumn->addStretch(1);
    // The frame is given one content widget, so the table and the check mark live in a common
    // host; showFigures() makes just one of them visible.
    auto* host = new QWidget;
    auto* hostColumn = new QVBoxLayout(host);
    hostColumn->setContentsMargins(0, 0, 0, 0);
    hostColumn->addWidget(table, 1);
    hostColumn->addWidget(_allOk, 1);
    table->showHeaderWhenEmpty();
    setContent(host);
    setExport([this] {
        // Copied when the export is tapped, so the workbook keeps these rows even if a reload
        // replaces the model's.
        const QList<ShoppingListItem> rows = _model->records();
        exportWorkbook(QStringLiteral("auto_shopping.xlsx"), [rows] { return R::autoShoppingWorkbook(rows); }, true, true);
    });
    showFigures();
    reload();
}

void AutoShoppingPage::reload()
{
    startLoad<QList<ShoppingListItem>>(AutoShoppingService().generateAutoShoppingList(),
                                       [this](QList<ShoppingListItem> rows) {
                                           _model->setRecords(std::move(rows));
                                           // Has to follow setRecords(), because the figures are
                                           // summed from the model.
                                           showFigures();
                                       });
}

// Derives the whole state of the page from the records: two rows costing 12000 and 8000 show a
// count of 2 and a total of 20000, with table and export button visible. With no rows the total is
// 0 and the check mark takes the table's place.
void AutoShoppingPage::showFigures()
{
    double total = 0;
    for (const ShoppingListItem& i : _model->records())
        total += i.estimatedCost;
    const bool empty = _model->records().isEmpty();
    _countChip->setText(QString::number(_model->rowCount()) + QLatin1Char(' ') + appText(QStringLiteral("ingredients")));
    _totalChip->setText(appText(QStringLiteral("total")) + QStringLiteral(": ") + DoubleFormatter::priceUZS(total));
    exportButton()->setVisible(!empty);
    _allOk->setVisible(empty);
    _table->setVisible(!empty);
}

// ------------------------------------------------------------------ price history

PriceHistoryPage::PriceHistoryPage(const AppColors& colors, QWidget* parent)
    : ReportPageFrame(colors, {QStringLiteral("priceHistory"), true, false}, parent)
{
    setObjectName(QStringLiteral("PriceHistoryPage"));
    // The ingredient picker takes the range button's place.
    _pickerSlot = new QHBoxLayout;
    _pickerSlot->setContentsMargins(0, 0, 0, 0);
    headerTrailing()->addLayout(_pickerSlot);
    // Called before any ingredient is loaded, so the first picker has no items and shows just the
    // prompt; reload() rebuilds it with the list.
    rebuildPicker();

    _infoCards = new QWidget;
    auto* cardRow = new QHBoxLayout(_infoCards);
    cardRow->setContentsMargins(0, 0, 0, 0);
    cardRow->setSpacing(12);
    const QColor neutral = colors.secondaryColor();
    _quantity = new ReportCard(colors, appText(QStringLiteral("currentQuantity")), neutral, false, false);
    _price = new ReportCard(colors, appText(QStringLiteral("price")), neutral, false, false);
    _category = new ReportCard(colors, appText(QStringLiteral("category")), neutral, false, false);
    _quantity->setObjectName(QStringLiteral("quantityCard"));
    _price->setObjectName(QStringLiteral("priceCard"));
    _category->setObjectName(QStringLiteral("categoryCard"));
    for (ReportCard* c : {_quantity, _price, _category})
        cardRow->addWidget(c, 1);
    bodyLayout()->insertWidget(0, _infoCards);

    // Copied into the cell function below, which is called long after the constructor's reference
    // to the colours may have ended.
    const QColor plain = colors.textColor();
    _model = new WarehouseTableModel<IngredientPriceHistory>(
        [this, plain](const IngredientPriceHistory& h, int column) -> WarehouseCell {
            switch (column) {
            case 0: return ReportCells::left(R::minuteTextOf(h.createdDate.get()));
            case 1: return ReportCells::centred(DoubleFormatter::priceUZS(h.price.get()), true);
            case 2: return ReportCells::centred(DoubleFormatter::toMeasure(h.amount.get()));
            default: {
                const QList<IngredientPriceHistory>& rows = _model->records();
                int row = 0;
                // The cell function receives a record but no row number, so the row is found by
                // comparing addresses. This works only while the model passes the very element of
                // records(); a copy would never match. Equal records are still told apart, which a
                // comparison by value could not do. The scan runs from the top for each change
                // cell.
                while (row < rows.size() && &rows.at(row) != &h)
                    ++row;
                const std::optional<double> change = R::priceChange(rows, row);
                // No value means that there is no change to show for this row, which is different
                // from a change of 0.
                if (!change)
                    return ReportCells::centred(QStringLiteral("-"));
                // A change of 500 is red with a plus sign, one of -500 is green, and 0 keeps the
                // ordinary text colour without a sign.
                const QColor ink = *change > 0 ? ReportCells::argb(R::kRed)
                                               : (*change < 0 ? ReportCells::argb(R::kGreen) : plain);
                return ReportCells::centred((*change > 0 ? QStringLiteral("+") : QString()) +
                                                DoubleFormatter::priceUZS(*change),
                                            false, ink);
            }
            }
        },
        this);
    setTable(new WarehouseTable(colors,
                                {{QStringLiteral("createdDate"), 2},
                                 {QStringLiteral("price"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("amount"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("change"), 2, Qt::AlignHCenter}},
                                _model),
             QStringLiteral("dataNotFound"));
    setExport([this] {
        // Without a chosen ingredient there is neither a name for the file nor a history to write.
        if (!_chosen)
            return;
        const QString name = _chosen->name;
        const QList<IngredientPriceHistory> rows = _model->records();
        // The ingredient's name becomes part of the file name, so it goes through safeFileName()
        // first; the workbook gets the name unchanged.
        exportWorkbook(R::safeFileName(QStringLiteral("price_history_") + name + QStringLiteral(".xlsx")),
                       [name, rows] { return R::priceHistoryWorkbook(name, rows); }, true, true);
    });
    showState();
    reload();
}

// Fetches the ingredients for the picker, not the prices; those are loaded by choose().
void PriceHistoryPage::reload()
{
    // The lambda is called on the spot and must capture nothing: its closure is destroyed at the
    // end of this statement, while the coroutine may still be suspended, and captured values would
    // then dangle.
    startLoad<QList<Ingredient>>(
        []() -> QCoro::Task<QList<Ingredient>> {
            QList<Ingredient> all = co_await RecipeDatabase().getIngredients();
            // Oldest first; the stable sort keeps ingredients with the same creation time in the
            // order the database returned them.
            std::stable_sort(all.begin(), all.end(),
                             [](const Ingredient& a, const Ingredient& b) { return a.createdAt < b.createdAt; });
            co_return all;
        }(),
        [this](QList<Ingredient> all) {
            _ingredients = std::move(all);
            rebuildPicker();
            showState();
        });
}

void PriceHistoryPage::rebuildPicker()
{
    // The old picker is deleted later, not at once, because choose() runs from a tap on one of its
    // own items: deleting it here would destroy the handler that is still executing.
    if (_picker)
        _picker->deleteLater();
    auto* face = new QLabel((_chosen ? _chosen->name : appText(QStringLiteral("selectProduct"))) + QStringLiteral("  ▾"));
    face->setFont(AppFonts::extraBold(13));
    face->setContentsMargins(14, 8, 14, 8);
    face->setStyleSheet(QStringLiteral("background: %1; border: 1px solid %2; border-radius: 10px; color: %3;")
                            .arg(colors().cardColor().name(), colors().dividerColor().name(), colors().textColor().name()));
    QList<CustomPopupItem> items;
    for (const Ingredient& g : _ingredients) {
        CustomPopupItem item;
        item.title = g.name;
        // The ingredient is captured by value, since _ingredients can be replaced by a reload
        // while the menu exists.
        item.onTap = [this, g] { choose(g); };
        items.append(item);
    }
    _picker = new CustomPopupMenu(face, colors(), items);
    _picker->setObjectName(QStringLiteral("ingredientPicker"));
    _pickerSlot->addWidget(_picker);
}

// Switches the page to another ingredient. The choice is stored first because rebuildPicker() and
// showState() both read it.
void PriceHistoryPage::choose(const Ingredient& ingredient)
{
    _chosen = ingredient;
    rebuildPicker();
    // Emptied before the load so that the previous ingredient's prices do not stand under the new
    // name.
    _model->setRecords({});
    startLoad<QList<IngredientPriceHistory>>(
        ReportCells::read([id = ingredient.id] { return PriceHistoryDatabase().getByIngredient(id); }),
        [this](QList<IngredientPriceHistory> rows) {
            _model->setRecords(std::move(rows));
            showState();
        });
    // Comes after startLoad() so that isLoading() is asked once the load has been started; the
    // callback calls it again when the rows are there.
    showState();
}

void PriceHistoryPage::showState()
{
    // The message label is looked up by name, so the text is set only if such a child exists at
    // this moment. It tells "nothing chosen yet" apart from "chosen, but no prices".
    if (auto* message = findChild<QLabel*>(QStringLiteral("reportMessage")))
        message->setText(appText(_chosen ? QStringLiteral("dataNotFound") : QStringLiteral("selectProduct")));
    // The cards need a choice and no running load, whereas the export button below needs a choice
    // and at least one row; an ingredient without prices still shows its cards.
    _infoCards->setVisible(_chosen.has_value() && !isLoading());
    exportButton()->setVisible(_chosen.has_value() && !_model->records().isEmpty());
    if (_chosen) {
        _quantity->setFigure(DoubleFormatter::toMeasure(_chosen->quantity) + QLatin1Char(' ') +
                             _chosen->measure.value_or(QString()));
        // A missing unit price or category shows as "-", so it cannot be mistaken for a price of 0
        // or a blank card.
        _price->setFigure(_chosen->unitPrice ? DoubleFormatter::priceUZS(*_chosen->unitPrice) : QStringLiteral("-"));
        _category->setFigure(_chosen->category.value_or(QStringLiteral("-")));
    }
}
