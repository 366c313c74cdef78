#pragma once
// One employee's sold products of one day, grouped by category, with price,
// amount and line totals and a total per category; the print chip sends the
// same list to the receipt printer. The day chip picks another day (from
// 1 January 2025 to today). The page watches the day's orders, so the
// report follows them as they load and change; the grouping runs in a
// background worker.

#include "core/config/app_colors.h"
#include "core/model/employee_models/employee_model.h"
#include "core/services/warehouse_printer_services.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <optional>

class FilterChip;
class ProviderWatcher;
class QListView;
class QStackedLayout;
template <typename T> class RecordListModel;

// One line of the report list: a category heading, a product, or the
// category's total.
struct DayReportRow {
    enum class Kind { category, product, total };
    Kind kind = Kind::product;
    QString name;
    double price = 0;
    double amount = 0;
    QString measure;
    double total = 0;
};

class EmployeeMonitoringPage : public QWidget {
    Q_OBJECT
public:
    EmployeeMonitoringPage(const AppColors& colors, Employee employee, QWidget* parent = nullptr);

    QDate day() const { return _day; }
    void setDay(const QDate& day);
    // The report as shown: categories and products in the order of their
    // first appearance (newest order first).
    const QList<EmployeeFoodCategory>& report() const { return _report; }
    RecordListModel<DayReportRow>* model() const { return _model; }
    // 0 loading, 1 data, 2 error.
    int status() const { return _status; }
    // The rows of `report`.
    static QList<DayReportRow> rowsOf(const QList<EmployeeFoodCategory>& report, const QString& totalText);

    void pickDay();
    void print();

Q_SIGNALS:
    void reportShown();

private:
    void refresh();

    AppColors _colors;
    Employee _employee;
    QDate _day;
    ProviderWatcher* _watcher;
    RecordListModel<DayReportRow>* _model;
    QList<EmployeeFoodCategory> _report;
    int _status = 0;
    QPointer<QStackedLayout> _stack;
    QPointer<FilterChip> _dayChip;
};
