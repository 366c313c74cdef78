/*
 * Supplies the parts a sales report page is put together from: date range picking, filter chips, a
 * column header, a painted table and a trigger for reloading. The table is drawn by
 * `TableDelegate`, which asks a callback to describe each row and divides the width by the same
 * kind of shares the header uses. A picked range can go to `rangeLabel` for its text and to
 * `periodOf` for the time span to query. Nothing is shared between the functions; the widgets and
 * layouts they return belong to the caller.
 */
#include "ui/pages/monitoring_pages/sales_report_parts.h"

#include "core/config/app_text.h"
#include "ui/config/app_fonts.h"
#include "providers/order_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_router.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/list_page_parts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

namespace SalesReportParts {

QCoro::Task<std::optional<std::pair<QDate, QDate>>> pickDays(QWidget* context,
                                                             std::optional<std::pair<QDate, QDate>> preset)
{
    QPointer<QWidget> self(context);
    const QDate today = QDate::currentDate();
    // With a preset the pickers open on its two days. Without one the first opens on today and the
    // second on the day just picked.
    const QDate shownFirst = preset ? preset->first : today;
    const std::optional<QDate> first =
        co_await showAppDatePicker(context, QDate(2025, 1, 1), today, shownFirst, appText(QStringLiteral("startDate")));
    // The second picker is opened on the same widget, which may have been destroyed while the
    // first one was open.
    if (!first || !self)
        co_return std::nullopt;
    const QDate shownLast = preset ? preset->second : *first;
    const std::optional<QDate> last =
        co_await showAppDatePicker(self, QDate(2025, 1, 1), today, shownLast, appText(QStringLiteral("endDate")));
    if (!last)
        co_return std::nullopt;
    // The pair is always in order: the 20th followed by the 12th comes back as the 12th to the
    // 20th.
    co_return *last < *first ? std::pair{*last, *first} : std::pair{*first, *last};
}

FilterChip* chip(const AppColors& colors, const QString& objectName, const QString& label, bool selected,
                 std::optional<AppIcon> icon, std::function<void()> onTap)
{
    auto* c = new FilterChip(colors, label, selected, FilterChip::Look::tab, std::move(onTap));
    c->setObjectName(objectName);
    if (icon)
        c->setIcon(*icon);
    return c;
}

QWidget* columnHeader(const AppColors& colors, const QList<std::pair<QString, int>>& columns)
{
    auto* host = new QWidget;
    host->setObjectName(QStringLiteral("columnHeader"));
    auto* row = new QHBoxLayout(host);
    // The side margins of 40 equal the delegate's inset of 24 plus its padding of 16, so headings
    // and cells start at the same place.
    row->setContentsMargins(40, 4, 40, 4);
    row->setSpacing(8);
    for (const auto& [text, share] : columns) {
        QLabel* label = ListPageParts::textLabel(text, AppFonts::extraBold(14), colors.textColor());
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setMinimumWidth(0);
        // With the width hint ignored and no minimum, a long heading wraps instead of widening its
        // column beyond its share.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(label, share);
    }
    return host;
}

TableDelegate::TableDelegate(const AppColors& colors, QList<int> shares, Describe describe, QObject* parent)
    : QStyledItemDelegate(parent), _colors(colors), _shares(std::move(shares)), _describe(std::move(describe))
{
}

QSize TableDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const
{
    return QSize(option.rect.width(), 48);
}

// A row is either a title, drawn as a framed label between two lines, or a set of cells. The
// callback runs on every paint, so it should be quick.
void TableDelegate::paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const Line line = _describe(index);
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(option.rect).adjusted(24, 2, -24, -2);
    if (line.fill.isValid()) {
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        p->fillPath(path, line.fill);
    }
    if (line.title) {
        // `value(0)` gives an empty cell when the title row has none, where `at(0)` would be out
        // of range.
        const QString text = line.cells.value(0).text;
        p->setFont(AppFonts::extraBold(15));
        const QFontMetrics fm(p->font());
        // The label has 16 of padding on each side: a text 100 wide gets a frame of 132, centred,
        // and the lines stop 8 short of it.
        const double w = fm.horizontalAdvance(text) + 32;
        const QRectF label(box.center().x() - w / 2, box.top() + 6, w, box.height() - 12);
        p->setPen(QPen(_colors.dividerColor(), 1));
        p->drawLine(QPointF(box.left() + 16, box.center().y()), QPointF(label.left() - 8, box.center().y()));
        p->drawLine(QPointF(label.right() + 8, box.center().y()), QPointF(box.right() - 16, box.center().y()));
        p->setPen(QPen(_colors.outlineColor(), 1));
        p->drawRoundedRect(label, 8, 8);
        p->setPen(_colors.textColor());
        p->drawText(label, Qt::AlignCenter, text);
        p->restore();
        return;
    }
    int total = 0;
    for (int s : _shares)
        total += s;
    // For a row 880 wide the box is 832 and 800 remain for cells. Shares of 1 and 3 make a unit of
    // 200, so the cells start at 40 and 240 and are 192 and 592 wide, 8 being left as a gap. The
    // `max` avoids dividing by zero when there are no shares.
    const double unit = (box.width() - 32) / std::max(total, 1);
    double x = box.left() + 16;
    // Stops at the shorter of the two lists, so a row may describe fewer cells than there are
    // columns.
    for (int i = 0; i < _shares.size() && i < line.cells.size(); ++i) {
        const Cell& cell = line.cells.at(i);
        QRectF r(x, box.top(), unit * _shares.at(i) - 8, box.height());
        x += unit * _shares.at(i);
        if (cell.warning) {
            // Rendered for the pixel ratio of the device being painted, which keeps the mark sharp
            // on scaled screens. The text moves 24 to the right: 18 for the mark and 6 of space.
            const QPixmap mark = appIconPixmap(AppIcon::warning, 18, QColor(0xFF, 0x98, 0x00), p->device()->devicePixelRatioF());
            p->drawPixmap(QPointF(r.left(), r.center().y() - 9), mark);
            r.adjust(24, 0, 0, 0);
        }
        p->setFont(cell.bold ? AppFonts::extraBold(14) : AppFonts::regular(14));
        p->setPen(cell.color.isValid() ? cell.color : _colors.textColor());
        const QFontMetrics fm(p->font());
        p->drawText(r, cell.align | Qt::AlignVCenter, fm.elidedText(cell.text, Qt::ElideRight, int(r.width())));
    }
    p->restore();
}

// The closing stretch pushes widgets added later to the right edge. The layout has no parent yet,
// so the caller must add it to the page's own layout.
QBoxLayout* topBar(QWidget* page, const AppColors& colors, const QString& title)
{
    auto* head = new QHBoxLayout;
    head->setContentsMargins(16, 0, 24, 0);
    head->setSpacing(12);
    head->addWidget(new AppBackButton([page] { AppRouter::close(page); }));
    auto* label = ListPageParts::textLabel(title, AppFonts::extraBold(24), colors.textColor());
    label->setObjectName(QStringLiteral("pageTitle"));
    head->addWidget(label);
    head->addStretch(1);
    return head;
}

QListView* tableList(const QString& objectName, QAbstractItemModel* model, const AppColors& colors, QList<int> shares,
                     TableDelegate::Describe describe)
{
    auto* list = new QListView;
    list->setObjectName(objectName);
    list->setFrameShape(QFrame::NoFrame);
    list->setModel(model);
    list->setItemDelegate(new TableDelegate(colors, std::move(shares), std::move(describe), list));
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Holds because the delegate gives each row a height of 48; the view can then skip measuring
    // rows one by one. Rows of differing heights would break this.
    list->setUniformItemSizes(true);
    list->setStyleSheet(QStringLiteral("background: transparent;"));
    list->viewport()->setAutoFillBackground(false);
    return list;
}

QString rangeLabel(const std::optional<std::pair<QDate, QDate>>& range)
{
    if (!range)
        return appText(QStringLiteral("dateRange"));
    return range->first.toString(QStringLiteral("dd.MM")) + QStringLiteral(" - ")
           + range->second.toString(QStringLiteral("dd.MM"));
}

// The range wins over `day`. The end is exclusive: 5 March alone gives 5 March 00:00 to 6 March
// 00:00.
std::pair<DateTime, DateTime> periodOf(QDate day, const std::optional<std::pair<QDate, QDate>>& range)
{
    const QDate first = range ? range->first : day;
    const QDate last = range ? range->second : day;
    return {DateTime::local(first.year(), first.month(), first.day()),
            DateTime::local(last.year(), last.month(), last.day()).startOfNextDay()};
}

// Calls `reload` when the watched order count changes, but not for the first count to arrive,
// which serves only as the starting point. The watcher and the connection are tied to `context`,
// so the callback isn't run after that is destroyed.
void followOrderChanges(QObject* context, std::function<void()> reload)
{
    auto* watcher = new ProviderWatcher(globalContainer(), context);
    const AsyncValue<qint64> now = watcher->watch(orderLengthProvider);
    // True when a count is already there, in which case the very next change reloads. If it is
    // still loading, the first finished value only sets this flag.
    auto counted = std::make_shared<bool>(now.hasValue() && !now.isLoading());
    QObject::connect(watcher, &ProviderWatcher::changed, context, [watcher, counted, reload = std::move(reload)] {
        if (watcher->watch(orderLengthProvider).isLoading())
            return;
        if (!*counted) {
            *counted = true;
            return;
        }
        reload();
    });
}

// Capitalises the first letter and leaves the rest as it is: "kg" becomes "Kg" and "l" becomes
// "L". An empty text stays empty.
QString measureLabel(const QString& measure)
{
    if (measure.size() < 2)
        return measure.toUpper();
    return measure.left(1).toUpper() + measure.mid(1);
}

} // namespace SalesReportParts
