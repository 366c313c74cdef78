#pragma once
// The places report of a day or of a span of days: every place that received
// orders, with the number of its orders (every status), their summed price
// and the average per order, highest sum first. A place is known by its id
// and labelled "father, place" with its direct father. Of two loads running
// at once only the newest counts. The rows print as an A4 table through the
// system print dialog and export as a workbook.

#include "controllers/sales_breakdown_controller.h"
#include "core/config/app_colors.h"

#include <QDate>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class FilterChip;
class QListView;
class QStackedLayout;
template <typename T> class RecordListModel;

class MonitoringPlacesPage : public QWidget {
    Q_OBJECT
public:
    explicit MonitoringPlacesPage(const AppColors& colors, QWidget* parent = nullptr);

    QDate day() const { return _day; }
    std::optional<std::pair<QDate, QDate>> range() const { return _range; }
    void setDay(QDate day);
    void setRange(QDate first, QDate last);
    bool isLoading() const { return _loading; }
    RecordListModel<SalesBreakdown::PlaceSale>* model() const { return _model; }

    void loadData();
    void printReport();
    void exportExcel();

    // The workbook of `rows`: an empty "Sheet1", then the sheet `title`.
    static till::Workbook workbook(const QString& title, const QList<SalesBreakdown::PlaceSale>& rows);

Q_SIGNALS:
    void rowsShown();

private:
    QCoro::Task<> load(quint64 generation);
    void showHeader();
    QStringList headers() const;

    AppColors _colors;
    QDate _day;
    std::optional<std::pair<QDate, QDate>> _range;
    bool _loading = true;
    quint64 _generation = 0;
    RecordListModel<SalesBreakdown::PlaceSale>* _model;
    QStackedLayout* _stack;
    QListView* _list;
    FilterChip* _dayChip;
    FilterChip* _rangeChip;
};
