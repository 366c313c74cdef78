#pragma once
// The percent-of-sales wage of one employee (or the administrator) over a
// period of whole days: per day the number of the employee's orders (every
// status), their total and the wage (the total times the percent, divided
// by 100), then the totals of the three columns. The result can be saved
// as a workbook with the sheet "Ish haqi".
//
// The period runs from the first day's 00:00 to the 00:00 after the last
// day (not included). Choosing "Admin", or an employee whose role name is
// "admin" in any case, counts the orders of every employee with that role.
// The orders are summed by a background worker; the busy state clears
// however the calculation ends.

#include "core/model/employee_models/employee_model.h"
#include "core/utils/workbook.h"

#include <QDate>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class CustomPopupMenu;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class ProviderWatcher;
class QStackedWidget;
class AppPrimaryButton;
template <typename T> class RecordListModel;

struct DaySalary {
    QString date;
    qint64 count = 0;
    double sum = 0;
    double salary = 0;
};

class SalaryCalculationDialog : public QWidget {
    Q_OBJECT
public:
    explicit SalaryCalculationDialog(QWidget* parent = nullptr);

    std::optional<Employee> employee() const { return _employee; }
    void setEmployee(const Employee& employee);
    void setStartDay(QDate day);
    void setEndDay(QDate day);
    const QList<DaySalary>& rows() const { return _rows; }
    bool isBusy() const { return _busy; }
    bool isResultShown() const { return _resultShown; }
    RecordListModel<DaySalary>* model() const { return _model; }

    // The workbook of the result: the empty "Sheet1" first, then "Ish haqi".
    static till::Workbook workbook(const QString& employeeName, const QString& percentText, const QList<DaySalary>& rows);

    void onCalculate();
    void onExportExcel();
    void recalculate();

Q_SIGNALS:
    void calculated();

private:
    QCoro::Task<> calculate(Employee employee, QDate start, QDate end, double percent);
    void rebuildEmployeeMenu();
    void showResult();

    ProviderWatcher* _watcher;
    std::optional<Employee> _employee;
    std::optional<QDate> _start;
    std::optional<QDate> _end;
    QList<DaySalary> _rows;
    bool _busy = false;
    bool _resultShown = false;
    quint64 _generation = 0;
    QList<Employee> _employees;

    RecordListModel<DaySalary>* _model;
    QStackedWidget* _pages;
    QHBoxLayout* _employeeRow;
    CustomPopupMenu* _employeeMenu = nullptr;
    QLabel* _employeeText;
    QLineEdit* _percent;
    QPushButton* _startButton;
    QPushButton* _endButton;
    QWidget* _progress;
    QPushButton* _excel;
    QLabel* _summary;
    QLabel* _totals;
};
