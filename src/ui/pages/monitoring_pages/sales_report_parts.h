#pragma once
// The parts the products, categories and places reports share: the span of
// days picker, the header chips and buttons, the column header and the
// painting delegate of their table rows.

#include "core/config/app_colors.h"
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

// Capitalises the first letter of a measure ("kg" -> "Kg").
QString measureLabel(const QString& measure);

} // namespace SalesReportParts
