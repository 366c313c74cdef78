#pragma once
// The cancelled order lines of a day or a range of days, newest first,
// optionally narrowed to one product and one employee, with the five
// products cancelled most often above the list. A line whose reason begins
// "[SYS]" is a decrease no user made (a conflicting update from another
// device) and is marked as the system's.
//
// Days are [00:00, next 00:00). Of two loads the newest started wins.

#include "core/config/app_colors.h"
#include "core/isolate/cancellation_isolates.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class FilterChip;
class QLabel;
class QStackedLayout;
class QVBoxLayout;
template <typename T> class RecordListModel;

class MonitoringCancellationsPage : public QWidget {
    Q_OBJECT
public:
    struct CancelStat {
        QString productName;
        qint64 count = 0;
        double amount = 0;
    };

    explicit MonitoringCancellationsPage(QWidget* parent = nullptr);

    bool isLoading() const { return _loading; }
    const QList<CancellationRow>& records() const;
    QDate startDay() const { return _startDay; }
    std::optional<QDate> endDay() const { return _endDay; }
    std::optional<QString> productFilter() const { return _product; }
    std::optional<QString> employeeFilter() const { return _employee; }

    // Per product name, in the order first met, the number of records and
    // their summed amount.
    static QList<CancelStat> productStats(const QList<CancellationRow>& rows);
    // The five with the highest counts.
    static QList<CancelStat> topFive(const QList<CancellationRow>& rows);

    void setRange(QDate start, std::optional<QDate> end);
    void setProductFilter(std::optional<QString> product);
    void setEmployeeFilter(std::optional<QString> employee);
    void resetFilters();

Q_SIGNALS:
    void loadEnded();

private:
    QCoro::Task<> load();
    void startLoad();
    void showRecords();
    void pickRange();
    void showFilterDialog(const QStringList& items, std::function<void(std::optional<QString>)> onSelect,
                          std::optional<QString> selected, const QString& title);
    QStringList uniqueNames(bool products) const;

    AppColors _colors;
    RecordListModel<CancellationRow>* _model;
    bool _loading = true;
    int _generation = 0;
    QDate _startDay;
    std::optional<QDate> _endDay;
    std::optional<QString> _product;
    std::optional<QString> _employee;
    QLabel* _count;
    FilterChip* _dateChip;
    FilterChip* _productChip;
    FilterChip* _employeeChip;
    FilterChip* _resetChip;
    QWidget* _top;
    QVBoxLayout* _topColumn;
    QStackedLayout* _body;
};
