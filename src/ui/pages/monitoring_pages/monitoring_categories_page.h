#pragma once
// The categories report of a day or of a span of days: what was sold,
// grouped by the category each product had when it was sold, with each
// product's price (of its newest sale), amount (every line summed) and
// total, and each category's total. Every order counts, whatever its
// status. The page follows order changes; of two reads running at once only
// the newest counts. It prints the grouping on the receipt printer and
// exports it as a workbook with one sheet per category.

#include "controllers/sales_breakdown_controller.h"
#include "core/config/app_colors.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/excel_models/categories_excel_model.h"

#include <QDate>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class FilterChip;
class ProviderWatcher;
class QListView;
class QStackedLayout;
template <typename T> class RecordListModel;

// One line of the report's list: a category's title, one of its products,
// or its total.
struct CategoryReportLine {
    enum Kind { titleLine, productLine, totalLine };
    Kind kind = productLine;
    QString categoryName;
    SalesBreakdown::CategoryLine line;
    double total = 0;
};

class MonitoringCategoriesPage : public QWidget {
    Q_OBJECT
public:
    explicit MonitoringCategoriesPage(QWidget* parent = nullptr);

    QDate day() const { return _day; }
    std::optional<std::pair<QDate, QDate>> range() const { return _range; }
    // A day clears the range; a range keeps the day.
    void setDay(QDate day);
    void setRange(QDate first, QDate last);
    RecordListModel<CategoryReportLine>* model() const { return _model; }
    const QList<SalesBreakdown::CategorySale>& sales() const { return _sales; }

    static QList<CategoryReportLine> linesOf(const QList<SalesBreakdown::CategorySale>& sales);
    static QList<CategoriesExcelModel> excelRowsOf(const QList<SalesBreakdown::CategorySale>& sales);
    // "dd-MM-yyyy" of the day, or of the range's two days joined by "_".
    QString periodText() const;

    void pickDay();
    void pickRange();
    void exportWorkbook();
    void printReport();

Q_SIGNALS:
    void rowsShown();

private:
    void reload();
    QCoro::Task<> load(quint64 generation);
    void showHeader();

    AppColors _colors;
    QDate _day;
    std::optional<std::pair<QDate, QDate>> _range;
    Employee _owner;
    QList<SalesBreakdown::CategorySale> _sales;
    quint64 _generation = 0;
    RecordListModel<CategoryReportLine>* _model;
    QStackedLayout* _stack;
    QListView* _list;
    FilterChip* _dayChip;
    FilterChip* _rangeChip;
};
