#pragma once
// The parts the products, categories and places reports share: the span of
// days picker, the header chips and buttons, the column header and the
// painting delegate of their table rows.

#include "core/config/app_colors.h"
#include "core/utils/date_time.h"
#include "ui/config/app_icons.h"

#include <QDate>
#include <QList>
#include <QString>
#include <QStyledItemDelegate>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <utility>

class FilterChip;
class QAbstractItemModel;
class QBoxLayout;
class QListView;
class QWidget;

namespace SalesReportParts {

// A span of days, both included, picked as its first and its last day
// (1 January 2025 to today); none when either picker was dismissed. A last
// day before the first swaps them.
QCoro::Task<std::optional<std::pair<QDate, QDate>>> pickDays(QWidget* context,
                                                             std::optional<std::pair<QDate, QDate>> preset = {});

// A header chip: filled green with white content while selected.
FilterChip* chip(const AppColors& colors, const QString& objectName, const QString& label, bool selected,
                 std::optional<AppIcon> icon, std::function<void()> onTap);

// A row of bold centred column labels taking `shares` of the width.
QWidget* columnHeader(const AppColors& colors, const QList<std::pair<QString, int>>& columns);

// One painted cell of a table row.
struct Cell {
    QString text;
    bool bold = false;
    QColor color; // invalid: the text colour
    bool warning = false; // an orange warning mark before the text
    Qt::Alignment align = Qt::AlignCenter;
};
// One painted table row: its cells in the column shares, or, as a title, a
// centred outlined label between two rules.
struct Line {
    QList<Cell> cells;
    QColor fill; // invalid: none
    bool title = false;
};

// Paints the rows of a list as Line gives them for each index.
class TableDelegate : public QStyledItemDelegate {
public:
    using Describe = std::function<Line(const QModelIndex&)>;
    TableDelegate(const AppColors& colors, QList<int> shares, Describe describe, QObject* parent);
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    AppColors _colors;
    QList<int> _shares;
    Describe _describe;
};

// The top bar's start: the back button closing `page`'s sheet and the
// title; the caller adds its controls after the stretch.
QBoxLayout* topBar(QWidget* page, const AppColors& colors, const QString& title);

// The table list of a report ("objectName") over `model`, painted by a
// TableDelegate.
QListView* tableList(const QString& objectName, QAbstractItemModel* model, const AppColors& colors, QList<int> shares,
                     TableDelegate::Describe describe);

// The range chip's label: "dateRange" without a range, else its days as
// "dd.MM - dd.MM".
QString rangeLabel(const std::optional<std::pair<QDate, QDate>>& range);

// [first day 00:00, the day after the last day 00:00) of the range, or of
// the day without one.
std::pair<DateTime, DateTime> periodOf(QDate day, const std::optional<std::pair<QDate, QDate>>& range);

// Runs `reload` after every change of the stored orders (not for the first
// count read, which is no change), for as long as `context` lives.
void followOrderChanges(QObject* context, std::function<void()> reload);

// Capitalises the first letter of a measure ("kg" -> "Kg").
QString measureLabel(const QString& measure);

} // namespace SalesReportParts
