#pragma once
// The staff report of one day: for every employee, and last for the
// administrator, the number of orders taken that day (every status), their
// total and the service part of it. A tap on a row opens that employee's
// sold products; the header opens the salary calculator, picks the day and
// exports the day as a workbook.
//
// An employee's row counts the orders of the employee's id; the
// administrator's row counts the orders of every employee whose role name is
// "admin" in any case. In the workbook the administrator comes first and
// counts only the orders with an empty employee id (the administrator has no
// record of its own). The page follows the day's orders as they change.

#include "core/config/app_colors.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/excel_models/employee_excel_model.h"
#include "core/model/order_models/order_model.h"

#include <QDate>
#include <QWidget>

class FilterChip;
class ProviderWatcher;
class QListView;
class QStackedLayout;
template <typename T> class RecordListModel;

struct StaffDayRow {
    Employee employee;
    qint64 ordersCount = 0;
    double ordersTotal = 0;
    double servicePart = 0;
};

class MonitoringEmployeesPage : public QWidget {
    Q_OBJECT
public:
    explicit MonitoringEmployeesPage(QWidget* parent = nullptr);

    QDate day() const { return _day; }
    void setDay(QDate day);
    RecordListModel<StaffDayRow>* model() const { return _model; }
    // 0 loading, 1 data, 2 error.
    int status() const { return _status; }

    // The administrator pseudo-employee: "Admin", role "Admin", other texts
    // empty.
    static Employee adminEmployee();
    // A staff row's card narrower than this is drawn on two lines: the
    // name over the figures (a phone).
    static constexpr int kNarrowRow = 560;
    // Where a staff row's card draws the employee's name.
    static QRect nameRect(const QRect& card);
    // The page's rows over the day's orders, S the sum of the service
    // percents.
    static QList<StaffDayRow> rowsOf(const QList<Employee>& employees, const QList<Order>& orders, QDate day, double s);
    // The workbook's rows: the administrator first (orders with an empty
    // employee id), then every employee.
    static QList<EmployeeExcel> excelRowsOf(const QList<Employee>& employees, const QList<Order>& orders, QDate day);

    void pickDay();
    void exportWorkbook();
    void openSalary();

Q_SIGNALS:
    void rowsShown();

private:
    void refresh();

    AppColors _colors;
    QDate _day;
    ProviderWatcher* _watcher;
    RecordListModel<StaffDayRow>* _model;
    QList<Employee> _employees;
    QList<Order> _orders;
    int _status = 0;
    QStackedLayout* _stack;
    QListView* _list;
    FilterChip* _dayChip;
};
