#pragma once
// The products report of a period: for every catalogue product sold in it,
// its price, its unit cost, the amount sold (every line of the product in
// every order of the period, whatever the order's status), the sales total,
// the cost of what was sold ("expense") and the profit. The unit cost is
// taken off the price by the markup percent, or summed from the product's
// recipe. The page follows order changes: the amounts are read anew after
// every change, and of two reads running at once only the newest counts.
//
// The export button writes the table to a workbook; a long press prints the
// period's sales summary on the receipt printer.

#include "controllers/sales_breakdown_controller.h"
#include "core/config/app_colors.h"
#include "core/model/product_models/product_model.h"
#include "core/model/product_models/recipe_model.h"
#include "core/utils/date_time.h"
#include "ui/pages/monitoring_pages/monitoring_page.h"

#include <QHash>
#include <QWidget>

#include <qcoro/qcorotask.h>

class FilterChip;
class ProviderWatcher;
class QListView;
class QStackedLayout;
template <typename T> class RecordListModel;

struct ProductReportRow {
    Product product;
    double amount = 0;
    double unitCost = 0;
    // Costed by the markup because the product has no recipe (recipe basis).
    bool noRecipe = false;

    double salesTotal() const { return amount * product.price; }
    double expense() const { return amount * unitCost; }
    double profit() const { return salesTotal() - expense(); }
};

class MonitoringProductsPage : public QWidget {
    Q_OBJECT
public:
    explicit MonitoringProductsPage(QWidget* parent = nullptr);

    // [start, end): today at first.
    DateTime periodStart() const { return _start; }
    DateTime periodEnd() const { return _end; }
    void setPeriod(QDate first, QDate last);
    MonitoringFilterType basis() const { return _basis; }
    void setBasis(MonitoringFilterType basis);
    RecordListModel<ProductReportRow>* model() const { return _model; }

    // The rows of the catalogue's products sold (amount above 0), in
    // catalogue order.
    static QList<ProductReportRow> rowsOf(const QList<Product>& catalogue, const SalesBreakdown::ProductSales& sales,
                                          MonitoringFilterType basis, const QHash<QString, Recipe>& recipes);

    void pickPeriod();
    void exportWorkbook();
    void printSummary();

Q_SIGNALS:
    // The rows were rebuilt (after a load or a change of basis).
    void rowsShown();

private:
    void refresh();
    void reload();
    QCoro::Task<> load(quint64 generation);
    void showRows();

    AppColors _colors;
    DateTime _start;
    DateTime _end;
    MonitoringFilterType _basis = MonitoringFilterType::byPrice;
    ProviderWatcher* _watcher;
    RecordListModel<ProductReportRow>* _model;
    SalesBreakdown::ProductSales _sales;
    bool _salesLoaded = false;
    quint64 _generation = 0;
    QStackedLayout* _stack;
    QListView* _list;
    FilterChip* _byPrice;
    FilterChip* _byRecipe;
};
