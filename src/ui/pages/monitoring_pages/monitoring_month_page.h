#pragma once
// The frame of the monitoring reports of one month by day (orders,
// purchases): a header with the back button, the title, a year menu (last
// year, this year, next year, taken from today), a month menu (the twelve
// month names) and the export button; an optional summary line; then one
// painted row per day of the chosen month with its date, weekday, count and
// total. A subclass loads the figures of the chosen month and exports them.
//
// Also the pieces the other monitoring report pages share: the header
// buttons and the day texts.

#include "core/config/app_colors.h"
#include "core/utils/date_time.h"

#include <QDate>
#include <QRectF>
#include <QStringList>
#include <QWidget>

class QAbstractItemModel;
class QHBoxLayout;
class QLabel;
class QPainter;
class QStyledItemDelegate;
class QVBoxLayout;
class Route;
class QListView;
class QMenu;
class QPushButton;
class QStackedLayout;
template <typename T> class RecordListModel;

// One day of a month report.
struct MonitoringDayStat {
    DateTime date; // the day at local midnight
    qint64 count = 0;
    double total = 0;
    bool operator==(const MonitoringDayStat&) const = default;
};

namespace MonitoringTexts {
// "d-MMMM, yyyy" in the current language.
QString dayText(QDate day);
// "EEEE" in the current language, as the formatter gives it.
QString weekdayText(QDate day);
// The first letter upper-cased; a text shorter than two characters is
// upper-cased whole.
QString capitalized(const QString& text);
// "Yanvar" .. "Dekabr", the same in every language.
const QStringList& monthNames();
} // namespace MonitoringTexts

namespace MonitoringParts {
// A rounded header button filled with `fill`, its text in `textColor`.
QPushButton* button(const QString& objectName, const QString& text, const QColor& fill,
                    const QColor& textColor = Qt::white);
// The neutral fill of the print and range buttons in the theme of `colors`.
QColor neutralFill(const AppColors& colors);
// Opens `menu` below `anchor` without waiting for it.
void popupBelow(QWidget* anchor, QMenu* menu);
// Closes the loading dialog `loading` opened over `context`, when both are
// still there.
void closeLoading(QWidget* context, Route* loading);
// The page's column and its header row: the back button (closes the sheet
// holding `page`) and the title tr(`titleKey`); the caller adds the buttons
// after the stretch and the body below.
struct PageFrame {
    QVBoxLayout* column;
    QHBoxLayout* header;
};
PageFrame pageFrame(QWidget* page, const AppColors& colors, const QString& titleKey);
// A list of rows painted by `delegate` over `model`: no frame, no
// selection, no horizontal bar, scrolled by pixels, on the page's
// background.
QListView* rowList(const QString& objectName, QAbstractItemModel* model, QStyledItemDelegate* delegate);
// Fills the rounded card of one row (inset from the row's rectangle) and
// answers its rectangle.
QRectF paintRowCard(QPainter* painter, const QRect& row, const QColor& fill);
// Shows the shared error view with `error` as the third page of `stack`
// (loading, data, error).
void showErrorView(QStackedLayout* stack, const AppColors& colors, const QString& error);
} // namespace MonitoringParts

class MonitoringMonthPage : public QWidget {
    Q_OBJECT
public:
    int year() const { return _year; }
    int month() const { return _month; }
    // Rebuilds the list for the month.
    void setMonth(int year, int month);

    RecordListModel<MonitoringDayStat>* model() const { return _model; }
    // 0 loading, 1 data, 2 error.
    int status() const { return _status; }

    virtual void exportWorkbook() = 0;

Q_SIGNALS:
    void rowsShown();

protected:
    // `countKey` names the count in every row ("orders: 12"); `summary`
    // adds the month's count and total above the rows; `dimEmptyDays` draws
    // the rows of days with count 0 at half opacity.
    MonitoringMonthPage(const QString& routeName, const QString& countKey, bool summary, bool dimEmptyDays,
                        QWidget* parent);

    // Shows the figures of the chosen month (called after every change of
    // the month or the year, and when the subclass's data changes).
    virtual void reload() = 0;

    void showLoading();
    void showError(const QString& error);
    void showDays(QList<MonitoringDayStat> days);

    // Every day of the chosen month at local midnight, day 1 first.
    QList<DateTime> daysOfMonth() const;

    AppColors _colors;

private:
    QString _countKey;
    int _year;
    int _month;
    int _status = 0;
    RecordListModel<MonitoringDayStat>* _model;
    QPushButton* _yearButton;
    QPushButton* _monthButton;
    QLabel* _summary = nullptr;
    QLabel* _summaryTotal = nullptr;
    QStackedLayout* _stack;
    QListView* _list;
};
