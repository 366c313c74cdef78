/*
 * Builds pieces for report sheets: a coroutine that asks for two dates in turn, and two factories
 * for styled widgets. The factories keep no state and return widgets without a parent, so the
 * caller has to place them in a layout or parent them.
 */
#include "ui/pages/monitoring_pages/report_parts.h"

#include "core/config/app_text.h"
#include "ui/widgets/date_pickers.h"

#include "ui/config/app_fonts.h"

#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QWidget>

QCoro::Task<std::optional<std::pair<QDate, QDate>>> pickDayRange(QWidget* context, QDate firstAllowed,
                                                                 std::optional<QDate> initialStart,
                                                                 std::optional<QDate> initialEnd)
{
    QPointer<QWidget> self(context);
    const QDate today = QDate::currentDate();
    const std::optional<QDate> first = co_await showAppDatePicker(context, firstAllowed, today, initialStart,
                                                                  appText(QStringLiteral("startDate")));
    // `context` can be destroyed while the first picker is open, and the second picker needs it,
    // so the guarded pointer is checked as well as the answer.
    if (!first || !self)
        co_return std::nullopt;
    const std::optional<QDate> last = co_await showAppDatePicker(self, firstAllowed, today, initialEnd.value_or(*first),
                                                                 appText(QStringLiteral("endDate")));
    if (!last)
        co_return std::nullopt;
    // Picking the 10th and then the 3rd gives the 3rd to the 10th; picking the same day twice
    // gives a range of one day.
    co_return *last < *first ? std::pair{*last, *first} : std::pair{*first, *last};
}

QListView* reportListView(const QString& name, QAbstractItemModel* model, QStyledItemDelegate* delegate)
{
    auto* list = new QListView;
    list->setObjectName(name);
    list->setFrameShape(QFrame::NoFrame);
    list->setModel(model);
    // A view doesn't take ownership of its delegate or its model: the parent set here deletes the
    // delegate with the list, while the model stays the caller's to keep alive.
    delegate->setParent(list);
    list->setItemDelegate(delegate);
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Rows are painted to the list's width: nothing to scroll sideways.
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setStyleSheet(QStringLiteral("background: transparent;"));
    list->viewport()->setAutoFillBackground(false);
    return list;
}

QPushButton* reportButton(const QString& name, const QString& text, const QColor& fill, int minHeight)
{
    auto* button = new QPushButton(text);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(AppFonts::medium(15));
    button->setMinimumHeight(minHeight);
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                         " border-radius: 12px; padding: 0 16px; }")
                              .arg(fill.name()));
    return button;
}
