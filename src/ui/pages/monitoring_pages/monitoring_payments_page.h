#pragma once
// The payments report of one day: one row for each payment-type key, in the
// fixed order of the keys, with the sum paid in that type by the day's
// orders that are not refunded (0 for a type nobody paid in), and its export
// as a workbook. The page follows the day's orders as they change; a day
// picked while another still loads replaces it.

#include "core/config/app_colors.h"

#include <QDate>
#include <QMap>
#include <QWidget>

#include <utility>

class FilterChip;
class ProviderWatcher;
class QListView;
class QStackedLayout;
template <typename T> class RecordListModel;

class MonitoringPaymentsPage : public QWidget {
    Q_OBJECT
public:
    explicit MonitoringPaymentsPage(const AppColors& colors, QWidget* parent = nullptr);

    QDate day() const { return _day; }
    void setDay(QDate day);
    // The rows shown: payment key and its sum.
    RecordListModel<std::pair<QString, double>>* model() const { return _model; }
    // 0 loading, 1 data, 2 error.
    int status() const { return _status; }

    // The workbook's labels and sums: every payment key with its first
    // letter upper-cased, in the keys' order, 0 for a key nobody paid in.
    static QList<std::pair<QString, double>> exportSums(const QMap<QString, double>& sums);

    void pickDay();
    void exportWorkbook();

Q_SIGNALS:
    void rowsShown();

private:
    void refresh();

    AppColors _colors;
    QDate _day;
    QMap<QString, double> _sums;
    int _status = 0;
    ProviderWatcher* _watcher;
    RecordListModel<std::pair<QString, double>>* _model;
    QStackedLayout* _stack;
    FilterChip* _dayChip;
};
