#pragma once
// The ingredients report of a period (today when the page opens, or a
// picked range of days): one card per ingredient with how much of it moved
// in the period, its unit price and the value moved, and its current stock
// and the stock's value, coloured by how much is left. A tap on a card opens
// the ingredient's charts over the period's movements. The header prints the
// period's usage per day on the receipt printer and exports it as a workbook
// with one sheet per day.

#include "core/config/app_colors.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/services/warehouse/ingredient_transactions_service.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <memory>

#include <qcoro/qcorotask.h>

class ProviderWatcher;
class QListView;
class QStackedLayout;
template <typename T> class RecordListModel;

struct IngredientCard {
    Ingredient ingredient;
    IngredientUsage usage;
};

class MonitoringIngredientsPage : public QWidget {
    Q_OBJECT
public:
    explicit MonitoringIngredientsPage(QWidget* parent = nullptr);

    DateTime from() const { return _from; }
    DateTime to() const { return _to; }
    // The first and the last day of the period (their times do not matter).
    void setPeriod(DateTime from, DateTime to);

    RecordListModel<IngredientCard>* model() const { return _model; }
    QListView* list() const { return _list; }
    // 0 loading, 1 data, 2 error.
    int status() const { return _status; }
    // The service of the period shown (or being read).
    std::shared_ptr<IngredientTransactionsService> service() const { return _service; }

    // Red at exactly 0, orange below 5 (negative included), green from 5.
    static QColor stockColor(double quantity);

    void pickRange();
    void printToCheck();
    void saveToExcel();

Q_SIGNALS:
    void rowsShown();
    // A tapped card's charts are open.
    void chartsShown();
    // The export or the print has ended, in every outcome.
    void exportEnded();
    void printEnded();

private:
    void refresh();
    QCoro::Task<> load();
    void openCharts(const IngredientCard& card);

    AppColors _colors;
    DateTime _from;
    DateTime _to;
    std::shared_ptr<IngredientTransactionsService> _service;
    ProviderWatcher* _watcher;
    RecordListModel<IngredientCard>* _model;
    QStackedLayout* _stack;
    QListView* _list;
    int _status = 0;
    // Counts the period loads; only the newest one is shown.
    int _generation = 0;
    QString _loadError;
};
