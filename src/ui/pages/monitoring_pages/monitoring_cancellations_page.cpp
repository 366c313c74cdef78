/*
 * Lists the items cancelled on a day or over a range of days, with filters by product and employee
 * and a strip of the products cancelled most often. The setters store the new choice and call
 * startLoad; load has a worker scan the database, puts the rows into _model and calls showRecords,
 * which brings the chips, the count, the strip and the visible stack page in line with the members
 * and the model. The list rows are painted by CancellationRowDelegate. Loads can overlap when
 * filters change quickly, and _generation lets only the newest one deliver.
 */
#include "ui/pages/monitoring_pages/monitoring_cancellations_page.h"

#include "core/config/app_text.h"
#include "core/database/isar_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/day_range.h"
#include "core/services/crash_log_service.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/pages/monitoring_pages/report_parts.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/state_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QColor kCancelRed = QColor(0xF4, 0x43, 0x36);
const QColor kCancelLightRed = QColor(0xFF, 0xEB, 0xEE);
const QColor kCancelDarkRed = QColor(0xD3, 0x2F, 0x2F);
const QColor kCancelAmber = QColor(0xFF, 0xA0, 0x00);
const QColor kCancelLightAmber = QColor(0xFF, 0xEC, 0xB3);
const QColor kCancelDarkOrange = QColor(0xE6, 0x51, 0x00);
const QColor kCancelBadgeAmber = QColor(0xFF, 0xE0, 0x82);
const QColor kCancelSystemRow = QColor(0xFF, 0xF8, 0xE1);
const QColor kCancelGrey = QColor(0x75, 0x75, 0x75);

// A role name with its first character upper-cased (a shorter text whole).
QString cancelRoleText(const QString& role)
{
    if (role.size() < 2)
        return role.toUpper();
    return role.left(1).toUpper() + role.mid(1);
}

// Gives hours and minutes on the 24-hour clock, or an empty text when the stored date does not
// parse, so such a row simply shows no time.
QString cancelTime(const QString& createdDate)
{
    const std::optional<DateTime> at = DateTime::tryParse(createdDate);
    return at ? at->toQDateTime().toString(QStringLiteral("HH:mm")) : QString();
}

// Paints a cancellation row directly, without child widgets. It reads whole records from the model
// and not its roles, so sizeHint and paint see the same data.
class CancellationRowDelegate : public QStyledItemDelegate {
public:
    CancellationRowDelegate(const AppColors& colors, QObject* parent) : QStyledItemDelegate(parent), _colors(colors) {}

    static const CancellationRow& rowAt(const QModelIndex& index)
    {
        // The cast is unchecked: the view's model must be the RecordListModel itself. A proxy
        // model placed between them would make this undefined behaviour.
        return static_cast<const RecordListModel<CancellationRow>*>(index.model())->record(index.row());
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const CancellationRow& r = rowAt(index);
        // The taller row has room for the reason line. paint puts the title at 10 to 32 and the
        // next line at 34 to 56, which fits 66; with a reason the employee line moves to 56 to 78,
        // which needs 86. The condition must stay the same as the one in paint, or that line would
        // run out of the row.
        return QSize(option.rect.width(), r.reason && !r.reason->isEmpty() ? 86 : 66);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const CancellationRow& r = rowAt(index);
        const bool system = r.isSystem();
        // The view uses one painter for many rows, so the pen, brush and font set below are put
        // back by the restore at the end.
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRectF row = QRectF(option.rect);
        if (system)
            p->fillRect(row, kCancelSystemRow);
        // Drawn after the fill, since the tint of a system row would otherwise cover the divider.
        p->setPen(_colors.dividerColor());
        p->drawLine(row.bottomLeft() + QPointF(24, 0), row.bottomRight() - QPointF(24, 0));

        // Leading badge.
        const QRectF badge(row.left() + 24, row.center().y() - 22, 44, 44);
        p->setPen(Qt::NoPen);
        p->setBrush(system ? kCancelLightAmber : kCancelLightRed);
        p->drawEllipse(badge);
        if (system) {
            // Taking 10 off each side of the 44 px circle leaves 24 by 24, the size the icon is
            // rendered at.
            p->drawPixmap(badge.adjusted(10, 10, -10, -10).toRect(), appIconPixmap(AppIcon::warning, 24, kCancelAmber));
        } else {
            p->setPen(kCancelRed);
            p->setFont(AppFonts::extraBold(13));
            p->drawText(badge, Qt::AlignCenter, DoubleFormatter::toMeasure(r.amount));
        }

        // Title line: name, the system badge, the amount.
        const double left = badge.right() + 14;
        // The width leaves out the right margin of 24 and the 70 px time column. In a row 800 wide
        // starting at 0, the badge ends at 68, the text starts at 82 and is 800 - 24 - 82 - 70 =
        // 624 wide.
        const QRectF text(left, row.top() + 10, row.right() - 24 - left - 70, row.height() - 20);
        double x = text.left();
        const double lineH = 22;
        p->setFont(AppFonts::medium(15));
        p->setPen(_colors.textColor());
        const QFontMetrics nameFm(p->font());
        // The name gets at most 60% of the text width, 374 of 624 px, which keeps space after it
        // for the system badge and the amount.
        const QString name = nameFm.elidedText(r.productName, Qt::ElideRight, int(text.width() * 0.6));
        p->drawText(QRectF(x, text.top(), nameFm.horizontalAdvance(name) + 2, lineH), Qt::AlignLeft | Qt::AlignVCenter, name);
        // `x` moves along the title line: each piece starts 10 px after the measured end of the
        // one before, so a short name pulls the badge and amount to the left.
        x += nameFm.horizontalAdvance(name) + 10;
        if (system) {
            p->setFont(AppFonts::extraBold(10));
            const QString mark = appText(QStringLiteral("SISTEMA"));
            // The pill is as wide as its text plus 6 px on either side. The font has to be set on
            // the painter before this, because the width is measured with the painter's current
            // font.
            const QRectF pill(x, text.top() + 3, QFontMetrics(p->font()).horizontalAdvance(mark) + 12, lineH - 6);
            QPainterPath path;
            path.addRoundedRect(pill, 6, 6);
            p->fillPath(path, kCancelBadgeAmber);
            p->setPen(kCancelDarkOrange);
            p->drawText(pill, Qt::AlignCenter, mark);
            x = pill.right() + 10;
        }
        p->setFont(AppFonts::extraBold(14));
        p->setPen(system ? kCancelAmber : kCancelRed);
        p->drawText(QRectF(x, text.top(), 120, lineH), Qt::AlignLeft | Qt::AlignVCenter,
                    QStringLiteral("x") + DoubleFormatter::toMeasure(r.amount));
        double y = text.top() + lineH + 2;
        if (r.reason && !r.reason->isEmpty()) {
            p->setFont(AppFonts::regular(13));
            p->setPen(system ? kCancelDarkOrange : kCancelDarkRed);
            const QString reason = appText(QStringLiteral("cancelReason")) + QStringLiteral(": ") + *r.reason;
            p->drawText(QRectF(text.left(), y, text.width(), lineH), Qt::AlignLeft | Qt::AlignVCenter,
                        QFontMetrics(p->font()).elidedText(reason, Qt::ElideRight, int(text.width())));
            // Only a drawn reason pushes the employee line down; otherwise that line takes the
            // reason's place.
            y += lineH;
        }
        p->setFont(AppFonts::regular(13));
        p->setPen(kCancelGrey);
        p->drawText(QRectF(text.left(), y, text.width(), lineH), Qt::AlignLeft | Qt::AlignVCenter,
                    r.employeeName + QStringLiteral(" (") + cancelRoleText(r.employeeRole) + QStringLiteral(") • ")
                        + r.placeName);
        // The time is centred on the whole row height, not on the title line, and uses the 70 px
        // kept free on the right.
        p->setFont(AppFonts::medium(14));
        p->drawText(QRectF(row.right() - 24 - 70, row.top(), 70, row.height()), Qt::AlignRight | Qt::AlignVCenter,
                    cancelTime(r.createdDate));
        p->restore();
    }

private:
    AppColors _colors;
};

} // namespace

// Groups the rows by product name, in order of first appearance. `count` is the number of
// cancellations and `amount` the quantity cancelled: rows of tea 2, juice 1 and tea 3 give tea
// with count 2 and amount 5, then juice with count 1 and amount 1.
QList<MonitoringCancellationsPage::CancelStat> MonitoringCancellationsPage::productStats(const QList<CancellationRow>& rows)
{
    QList<CancelStat> stats;
    // Maps a name to its position in `stats`. A position stays valid when append moves the list's
    // elements to new memory, which a pointer would not.
    QHash<QString, int> at;
    for (const CancellationRow& r : rows) {
        auto it = at.find(r.productName);
        if (it == at.end()) {
            it = at.insert(r.productName, int(stats.size()));
            stats.append(CancelStat{r.productName});
        }
        CancelStat& s = stats[*it];
        ++s.count;
        s.amount += r.amount;
    }
    return stats;
}

// Ranks by the number of cancellations, not by quantity: a product cancelled three times at 1
// comes before one cancelled once at 10.
QList<MonitoringCancellationsPage::CancelStat> MonitoringCancellationsPage::topFive(const QList<CancellationRow>& rows)
{
    QList<CancelStat> stats = productStats(rows);
    // The stable sort keeps products with equal counts in the order they first appear in the rows,
    // so the strip does not shuffle between calls on the same rows.
    std::stable_sort(stats.begin(), stats.end(), [](const CancelStat& a, const CancelStat& b) { return a.count > b.count; });
    // With fewer than five products, mid returns those there are.
    return stats.mid(0, 5);
}

MonitoringCancellationsPage::MonitoringCancellationsPage(QWidget* parent)
    : QWidget(parent), _colors(AppStateSource::currentColors()), _startDay(QDate::currentDate())
{
    setObjectName(QStringLiteral("MonitoringCancellationsPage"));
    setProperty("routeName", QStringLiteral("MonitoringCancellationsPage"));
    ListPageParts::paintPageBackground(this, _colors);
    // The model answers only the title role, with the product name; everything else in a row is
    // read from the record by the delegate.
    _model = new RecordListModel<CancellationRow>(
        [](const CancellationRow& r, int, int role) -> QVariant {
            return role == RecordRoles::Title ? QVariant(r.productName) : QVariant();
        },
        {}, this);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 20, 0, 12);
    col->setSpacing(12);

    auto* head = new QHBoxLayout;
    head->setContentsMargins(24, 0, 24, 0);
    head->setSpacing(10);
    auto* icon = new QLabel;
    icon->setPixmap(appIconPixmap(AppIcon::cancel, 28, kCancelRed));
    head->addWidget(icon);
    head->addWidget(ListPageParts::textLabel(appText(QStringLiteral("cancellations")), AppFonts::extraBold(24),
                                             _colors.textColor()));
    head->addStretch(1);
    _count = ListPageParts::textLabel(QString(), AppFonts::medium(16), kCancelGrey);
    _count->setObjectName(QStringLiteral("recordCount"));
    head->addWidget(_count);
    col->addLayout(head);

    auto* filters = new QWidget;
    auto* flow = new FlowLayout(filters, 8);
    flow->setContentsMargins(24, 0, 24, 0);
    // The chips for date, product and employee start without a label; showRecords writes it from
    // the current choice.
    _dateChip = new FilterChip(_colors, QString(), false, FilterChip::Look::filter, [this] { pickRange(); });
    _dateChip->setIcon(AppIcon::picker);
    _dateChip->setObjectName(QStringLiteral("dateChip"));
    _productChip = new FilterChip(_colors, QString(), false, FilterChip::Look::filter, [this] {
        // The names are collected at the tap, from the rows loaded under the current filters, so
        // the dialog offers what the list holds at that moment.
        showFilterDialog(uniqueNames(true), [this](std::optional<QString> v) { setProductFilter(v); }, _product,
                         appText(QStringLiteral("products")));
    });
    _productChip->setObjectName(QStringLiteral("productChip"));
    _employeeChip = new FilterChip(_colors, QString(), false, FilterChip::Look::filter, [this] {
        showFilterDialog(uniqueNames(false), [this](std::optional<QString> v) { setEmployeeFilter(v); }, _employee,
                         appText(QStringLiteral("employees")));
    });
    _employeeChip->setObjectName(QStringLiteral("employeeChip"));
    _resetChip = new FilterChip(_colors, appText(QStringLiteral("reset")), false, FilterChip::Look::filter,
                                [this] { resetFilters(); });
    _resetChip->setIcon(AppIcon::close);
    _resetChip->setObjectName(QStringLiteral("resetChip"));
    flow->addWidget(_dateChip);
    flow->addWidget(_productChip);
    flow->addWidget(_employeeChip);
    flow->addWidget(_resetChip);
    col->addWidget(filters);

    _top = new QWidget;
    _top->setObjectName(QStringLiteral("topCancelled"));
    _top->setAttribute(Qt::WA_StyledBackground);
    _top->setStyleSheet(QStringLiteral("#topCancelled { background: %1; border-radius: 12px; }").arg(kCancelLightRed.name()));
    _topColumn = new QVBoxLayout(_top);
    _topColumn->setContentsMargins(16, 12, 16, 12);
    auto* topRow = new QHBoxLayout;
    topRow->setContentsMargins(24, 0, 24, 0);
    topRow->addWidget(_top);
    col->addLayout(topRow);

    auto* host = new QWidget;
    // The pages are 0 for loading, 1 for an empty result and 2 for the list. showRecords selects
    // them by number, so the order of the addWidget calls below matters.
    _body = new QStackedLayout(host);
    _body->addWidget(RefLoadingScreen());
    _body->addWidget(new AppEmptyWidget);
    _body->addWidget(
        reportListView(QStringLiteral("cancellationList"), _model, new CancellationRowDelegate(_colors, nullptr)));
    col->addWidget(host, 1);

    // Both calls come last because they use the widgets built above: load calls showRecords itself
    // before its first wait, still inside this constructor.
    showRecords();
    startLoad();
}

const QList<CancellationRow>& MonitoringCancellationsPage::records() const
{
    return _model->records();
}

void MonitoringCancellationsPage::setRange(QDate start, std::optional<QDate> end)
{
    _startDay = start;
    // A range of one day is stored without an end, so setRange(5 March, 5 March) is the same state
    // as a single day and the chip shows one full date. The days are not reordered here; pickRange
    // passes them in order.
    _endDay = end && *end != start ? end : std::nullopt;
    startLoad();
}

// An empty optional means all products. The filter is applied by a new scan, not by hiding rows
// already loaded.
void MonitoringCancellationsPage::setProductFilter(std::optional<QString> product)
{
    _product = std::move(product);
    startLoad();
}

void MonitoringCancellationsPage::setEmployeeFilter(std::optional<QString> employee)
{
    _employee = std::move(employee);
    startLoad();
}

// Clears both filters before a single load and leaves the chosen days alone, as the reset chip
// stands for the filters only.
void MonitoringCancellationsPage::resetFilters()
{
    _product.reset();
    _employee.reset();
    startLoad();
}

void MonitoringCancellationsPage::startLoad()
{
    Async::unawaited(load(), QStringLiteral("cancellations load"));
}

// Scans the chosen days with the current filters and shows the result. The days and filters are
// read before the wait, so a change made while the worker runs does not affect this scan; it
// starts one of its own through startLoad.
QCoro::Task<> MonitoringCancellationsPage::load()
{
    // If a product filter starts load 4 and an employee filter starts load 5 before it ends, load
    // 4 finds 4 != 5 when it resumes and drops its rows, whichever scan finishes first.
    const int generation = ++_generation;
    _loading = true;
    showRecords();
    QPointer<MonitoringCancellationsPage> self(this);
    QList<CancellationRow> rows;
    QString failure;
    try {
        // Without an end day the start day is passed as both ends, which asks for that one day.
        const DayRange days = dayRange(DateTime::local(_startDay.year(), _startDay.month(), _startDay.day()),
                                       _endDay ? DateTime::local(_endDay->year(), _endDay->month(), _endDay->day())
                                               : DateTime::local(_startDay.year(), _startDay.month(), _startDay.day()));
        rows = CancellationScan::rowsOf(co_await Async::runWorker(
            scanCancellationsIsolate,
            CancellationScan::message(IsarDatabase::instance().isar(), days.lower, days.upper, _product, _employee)));
    } catch (const std::exception& e) {
        failure = QString::fromUtf8(e.what());
    }
    // This test comes before the next one because _generation belongs to the page and cannot be
    // read once it is destroyed.
    if (!self)
        co_return;
    // An overtaken load leaves _loading set, so the loading view stays until the newer load ends.
    // Its failure, if any, is neither logged nor shown.
    if (generation != _generation)
        co_return;
    if (failure.isEmpty()) {
        _model->setRecords(std::move(rows));
    } else {
        CrashLogService::instance().report(QStringLiteral("cancellations load"), failure);
        ShowToast::error(this, failure);
    }
    // Must be cleared before showRecords, which otherwise would keep the loading page up and the
    // strip hidden.
    _loading = false;
    showRecords();
    Q_EMIT loadEnded();
}

// Gives each product or employee name of the loaded rows once, sorted. The comparison is the plain
// one of QString, so names that differ in case stay separate and capitals come before small
// letters of the same alphabet.
QStringList MonitoringCancellationsPage::uniqueNames(bool products) const
{
    QStringList names;
    for (const CancellationRow& r : _model->records())
        names.append(products ? r.productName : r.employeeName);
    names.removeDuplicates();
    std::sort(names.begin(), names.end());
    return names;
}

// Brings the widgets around the list in line with the members. It runs at the start and at the end
// of a load; at the start the model still holds the previous rows, so the count shows those until
// new ones arrive.
void MonitoringCancellationsPage::showRecords()
{
    const QList<CancellationRow>& rows = _model->records();
    _count->setText(QString::number(rows.size()) + QLatin1Char(' ') + appText(QStringLiteral("ta")));
    // A range shows days and months only, such as 01.03 - 15.03, while a single day also shows its
    // year, such as 05.03.2025.
    _dateChip->setLabel(_endDay ? _startDay.toString(QStringLiteral("dd.MM")) + QStringLiteral(" - ")
                                      + _endDay->toString(QStringLiteral("dd.MM"))
                                : _startDay.toString(QStringLiteral("dd.MM.yyyy")));
    _productChip->setLabel(_product.value_or(appText(QStringLiteral("allProducts"))));
    _productChip->setSelected(_product.has_value());
    _employeeChip->setLabel(_employee.value_or(appText(QStringLiteral("allEmployees"))));
    _employeeChip->setSelected(_employee.has_value());
    // Follows the two filters only; a changed date does not bring up the reset chip.
    _resetChip->setVisible(_product || _employee);

    // The strip is rebuilt on each call, so its old heading and chips are removed first; without
    // this they would pile up.
    while (QLayoutItem* item = _topColumn->takeAt(0)) {
        // takeAt only hands over the layout item, and deleting an item or a layout does not delete
        // the widgets it holds. The heading is a widget, but the chips sit in a nested layout, so
        // that one is emptied by the inner loop before it is deleted.
        if (item->widget())
            item->widget()->deleteLater();
        else if (item->layout())
            while (QLayoutItem* inner = item->layout()->takeAt(0)) {
                if (inner->widget())
                    inner->widget()->deleteLater();
                delete inner;
            }
        delete item;
    }
    // Hidden during a load, when the strip would still describe the previous rows, and when there
    // is nothing to rank.
    _top->setVisible(!_loading && !rows.isEmpty());
    if (!rows.isEmpty()) {
        _topColumn->addWidget(ListPageParts::textLabel(appText(QStringLiteral("topCancelled")), AppFonts::extraBold(15),
                                                       kCancelDarkRed));
        auto* chips = new QHBoxLayout;
        chips->setSpacing(8);
        for (const CancelStat& s : topFive(rows)) {
            auto* chip = new QWidget;
            chip->setObjectName(QStringLiteral("topChip"));
            chip->setAttribute(Qt::WA_StyledBackground);
            chip->setStyleSheet(QStringLiteral("#topChip { background: white; border-radius: 16px; }"));
            auto* row = new QHBoxLayout(chip);
            row->setContentsMargins(4, 4, 12, 4);
            row->setSpacing(6);
            auto* count = ListPageParts::textLabel(QString::number(s.count), AppFonts::extraBold(12), Qt::white);
            count->setObjectName(QStringLiteral("topChipCount"));
            count->setAlignment(Qt::AlignCenter);
            // A fixed square of 24 with a corner radius of 12 makes the count's background a
            // circle.
            count->setFixedSize(24, 24);
            count->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;").arg(kCancelRed.name()));
            row->addWidget(count);
            auto* label = ListPageParts::textLabel(
                s.productName + QStringLiteral(" (") + DoubleFormatter::toMeasure(s.amount) + QLatin1Char(')'),
                AppFonts::medium(13), kCancelDarkRed);
            label->setObjectName(QStringLiteral("topChipLabel"));
            row->addWidget(label);
            chips->addWidget(chip);
        }
        // Takes up the spare width, so that a few chips stay together at the left and are not
        // stretched.
        chips->addStretch(1);
        _topColumn->addLayout(chips);
    }
    // Loading goes before the row count, so an empty model shows the empty view only once no load
    // is running.
    _body->setCurrentIndex(_loading ? 0 : rows.isEmpty() ? 1 : 2);
}

void MonitoringCancellationsPage::pickRange()
{
    QPointer<MonitoringCancellationsPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringCancellationsPage> self, QDate start, std::optional<QDate> end) -> QCoro::Task<> {
            // _endDay is empty for a single day, so the start day stands in for it and both
            // pickers open on the day now shown.
            const auto range = co_await pickDayRange(self, QDate(2025, 1, 1), start, end.value_or(start));
            if (self && range)
                self->setRange(range->first, range->second);
        }(self, _startDay, _endDay),
        QStringLiteral("cancellations range"));
}

// Builds a card with one line for "all" and one for each name, and pushes it as a dialog. Tapping
// a line closes the dialog and passes the line's value to `onSelect`, with an empty optional for
// "all", which clears the filter.
void MonitoringCancellationsPage::showFilterDialog(const QStringList& items,
                                                   std::function<void(std::optional<QString>)> onSelect,
                                                   std::optional<QString> selected, const QString& title)
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("filterDialog"));
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#filterDialog { background: %1; border-radius: 16px; }").arg(_colors.cardColor().name()));
    card->setFixedWidth(340);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(20, 18, 20, 18);
    col->setSpacing(4);
    col->addWidget(ListPageParts::textLabel(title, AppFonts::extraBold(18), _colors.textColor()));
    // The lines scroll when there are many names.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    auto* linesBox = new QWidget;
    auto* lines = new QVBoxLayout(linesBox);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(0);
    // Captures by reference, which is fine because it is called only within this function. The tap
    // handler outlives the function and therefore takes copies.
    auto line = [&](const QString& text, bool bold, bool checked, std::optional<QString> value, int index) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(4, 10, 4, 10);
        h->addWidget(ListPageParts::textLabel(text, bold ? AppFonts::extraBold(15) : AppFonts::regular(15),
                                              _colors.textColor()),
                     1);
        if (checked) {
            auto* check = new QLabel;
            check->setPixmap(appIconPixmap(AppIcon::check, 20, AppColors::primary()));
            h->addWidget(check);
        }
        auto* button = new SimpleButton(row);
        button->setObjectName(QStringLiteral("filterItem%1").arg(index));
        button->setProperty("itemText", text);
        // The handler is stored in the button, and the button is inside the card being closed. The
        // callback and value are copied to locals first, so that they stay valid even if closing
        // destroys the button and the captures with it.
        button->setOnTap([card, onSelect, value] {
            const auto select = onSelect;
            const auto chosen = value;
            closeRouteOf(card);
            select(chosen);
        });
        lines->addWidget(button);
    };
    // Bold when no filter is set, but never ticked. It takes number 0, so the names below start at
    // filterItem1.
    line(appText(QStringLiteral("all")), !selected, false, std::nullopt, 0);
    // An empty `selected` compares unequal to any name, so without a filter no name is bold or
    // ticked.
    for (int i = 0; i < items.size(); ++i)
        line(items[i], selected == items[i], selected == items[i], items[i], i + 1);
    scroll->setWidget(linesBox);
    // The height is read after the lines are added, since it depends on them. The minimum follows
    // the content up to 480: lines of 200 px in all give 200, and 800 px of lines give 480 and
    // scroll.
    scroll->setMinimumHeight(std::min(linesBox->sizeHint().height(), 480));
    scroll->setMaximumHeight(480);
    col->addWidget(scroll);
    pushAppDialog(card, this, QStringLiteral("cancellationFilter"), true, 300);
}
