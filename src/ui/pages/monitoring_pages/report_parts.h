#pragma once
// Parts the report sheets share: the range picker of whole days, the list
// view of painted rows and the coloured header and export buttons.

#include <QColor>
#include <QDate>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

class QAbstractItemModel;
class QListView;
class QPushButton;
class QStyledItemDelegate;
class QWidget;

// A range of whole days picked as two dates, the first then the last (the
// toolkit has no range calendar). None when either picker was cancelled; a
// last day before the first swaps them.
QCoro::Task<std::optional<std::pair<QDate, QDate>>> pickDayRange(QWidget* context, QDate firstAllowed,
                                                                 std::optional<QDate> initialStart,
                                                                 std::optional<QDate> initialEnd);

// A borderless, transparent list of rows painted by `delegate` (which it
// takes over), scrolled by pixels, without selection.
QListView* reportListView(const QString& name, QAbstractItemModel* model, QStyledItemDelegate* delegate);

// A filled button with white text.
QPushButton* reportButton(const QString& name, const QString& text, const QColor& fill, int minHeight = 42);
