/*
 * Shows what one employee sold on a chosen day, grouped by category with a sum under each group,
 * and can print it. A day change or a watcher signal runs refresh, which watches the day's orders
 * and passes them on to the grouping provider. The returned map is put in order by
 * orderedDayReport, turned into flat rows by rowsOf and drawn by the delegate. _report keeps the
 * grouped form for printing, while the model holds the rows. Picking a day and printing run as
 * coroutines that may outlast the page.
 */
#include "ui/screens/employee_screens/employee_monitoring_page.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/services/printer_services.h"
#include "core/utils/async.h"
#include "core/utils/employee_roles.h"
#include "core/utils/json.h"
#include "providers/order_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Serves twice: as the map key for products without a category and as the key of the text shown as
// that group's name.
const QString kOthersKey = QStringLiteral("others");

// The column rectangles of a report row: name, price, amount, total.
QList<QRectF> dayReportColumns(const QRectF& row)
{
    // Shares of 40, 20, 20 and 20 percent: a row 1000 wide gives 400, 200, 200 and 200. The
    // heading labels use the stretches 2, 1, 1, 1 for the same split, so the two must be changed
    // together.
    const double w = row.width();
    return {QRectF(row.left(), row.top(), w * 0.4, row.height()), QRectF(row.left() + w * 0.4, row.top(), w * 0.2, row.height()),
            QRectF(row.left() + w * 0.6, row.top(), w * 0.2, row.height()),
            QRectF(row.left() + w * 0.8, row.top(), w * 0.2, row.height())};
}

// Draws the three kinds of report row straight from the record in the model, so thousands of rows
// need no widgets of their own.
class DayReportDelegate : public QStyledItemDelegate {
public:
    DayReportDelegate(const AppColors& colors, QObject* parent) : QStyledItemDelegate(parent), _colors(colors) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The model's lambda answers Qt::UserRole + 10 with the kind as a number; both places must
        // use the same role. Product rows are slightly lower than the category and total rows.
        const auto kind = DayReportRow::Kind(index.data(Qt::UserRole + 10).toInt());
        return QSize(option.rect.width(), kind == DayReportRow::Kind::product ? 44 : 48);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cast is unchecked, so the view must show the RecordListModel directly. With a proxy
        // model in between, both the type and the row number would be wrong.
        const auto* model = static_cast<const RecordListModel<DayReportRow>*>(index.model());
        const DayReportRow& row = model->record(index.row());
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The inset of 24 on each side equals the margins of the heading row, which keeps the
        // columns under their headings.
        const QRectF box = QRectF(option.rect).adjusted(24, 0, -24, 0);
        const QList<QRectF> cols = dayReportColumns(box);
        switch (row.kind) {
        case DayReportRow::Kind::category: {
            p->setPen(QPen(_colors.dividerColor(), 1));
            // The line runs across the full width first; the filled frame drawn afterwards covers
            // its middle, so the name appears to interrupt it.
            p->drawLine(QPointF(box.left(), box.center().y()), QPointF(box.right(), box.center().y()));
            p->setFont(AppFonts::medium(14));
            const QFontMetrics fm(p->font());
            // The frame is the text width plus 14 on each side, centred in the row: a name 100
            // wide gets a frame of 128.
            const QRectF frame(box.center().x() - fm.horizontalAdvance(row.name) / 2.0 - 14, box.center().y() - 15,
                               fm.horizontalAdvance(row.name) + 28, 30);
            p->setBrush(_colors.cardColor());
            p->drawRoundedRect(frame, 10, 10);
            p->setPen(_colors.textColor());
            p->drawText(frame, Qt::AlignCenter, row.name);
            break;
        }
        case DayReportRow::Kind::product: {
            p->setPen(_colors.textColor());
            p->setFont(AppFonts::regular(15));
            const QFontMetrics fm(p->font());
            // Only the name is shortened, to 8 pixels less than its column, so that it never
            // touches the price.
            p->drawText(cols[0], Qt::AlignLeft | Qt::AlignVCenter,
                        fm.elidedText(row.name, Qt::ElideRight, int(cols[0].width()) - 8));
            p->drawText(cols[1], Qt::AlignLeft | Qt::AlignVCenter, DoubleFormatter::priceUZS(row.price));
            const QString amount = DoubleFormatter::toMeasure(row.amount);
            p->drawText(cols[2], Qt::AlignLeft | Qt::AlignVCenter, amount);
            if (!row.measure.isEmpty()) {
                p->setFont(AppFonts::regular(12));
                p->setPen(_colors.secondaryColor());
                // fm still measures in the larger font the amount was drawn with, which is what
                // places the unit 4 pixels behind the number. Font and pen are set back afterwards
                // for the total.
                p->drawText(cols[2].adjusted(fm.horizontalAdvance(amount) + 4, 2, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                            Printing::capitalized(row.measure));
                p->setFont(AppFonts::regular(15));
                p->setPen(_colors.textColor());
            }
            p->drawText(cols[3], Qt::AlignLeft | Qt::AlignVCenter, DoubleFormatter::priceUZS(row.total));
            break;
        }
        // Only the first and last columns are filled, so the sum stands directly below the product
        // totals.
        case DayReportRow::Kind::total:
            p->setFont(AppFonts::extraBold(15));
            p->setPen(_colors.textColor());
            p->drawText(cols[0], Qt::AlignLeft | Qt::AlignVCenter, row.name);
            p->setPen(AppColors::primary());
            p->drawText(cols[3], Qt::AlignLeft | Qt::AlignVCenter, DoubleFormatter::priceUZS(row.total));
            break;
        }
        p->restore();
    }

private:
    AppColors _colors;
};

// The report map of the grouping worker in the order in which categories
// and products first appear in the counting orders (newest first).
QList<EmployeeFoodCategory> orderedDayReport(const QVariantMap& map, const QList<Order>& orders, const Employee& employee)
{
    // Two lists of ids record the order of first appearance, one for the categories and one for
    // the products within each. Categories met as B, A, B give B, A; if the map also holds C, it
    // follows at the end.
    QStringList categoryOrder;
    QHash<QString, QStringList> productOrder;
    const bool admin = EmployeeRoles::isAdmin(employee);
    for (const Order& order : orders) {
        // An order counts if it is the employee's own, or if both the employee and the one who
        // took the order are admins. So an admin's report takes its order from the orders of all
        // admins.
        if (order.employee.id != employee.id && !(admin && EmployeeRoles::isAdmin(order.employee)))
            continue;
        for (const OrderItem& line : order.products) {
            const QString key = line.product.category ? line.product.category->id : kOthersKey;
            if (!categoryOrder.contains(key))
                categoryOrder << key;
            // The reference comes from operator[], which adds an empty list for a category met for
            // the first time.
            QStringList& products = productOrder[key];
            if (!products.contains(line.product.id))
                products << line.product.id;
        }
    }
    // Entries of the map that no counting order mentioned are still shown, after the others and in
    // the map's sorted key order. Nothing in the report is lost through ordering.
    for (auto it = map.constBegin(); it != map.constEnd(); ++it)
        if (!categoryOrder.contains(it.key()))
            categoryOrder << it.key();
    QList<EmployeeFoodCategory> out;
    for (const QString& key : categoryOrder) {
        // The orders give only the sequence; a category they name but the report lacks is left
        // out.
        if (!map.contains(key))
            continue;
        const QVariantMap entry = map.value(key).toMap();
        EmployeeFoodCategory category;
        try {
            category.category = Category::fromJson(json::fromVariant(entry.value(QStringLiteral("category"))));
        } catch (...) {
            // A category that cannot be read, such as that of the products without one, gets the
            // general name instead of ending the whole report.
            category.category.name = appText(kOthersKey);
        }
        const QVariantMap products = entry.value(QStringLiteral("products")).toMap();
        QStringList ids = productOrder.value(key);
        // The same rule as for the categories: products not seen in the orders follow at the end.
        for (auto p = products.constBegin(); p != products.constEnd(); ++p)
            if (!ids.contains(p.key()))
                ids << p.key();
        for (const QString& id : ids) {
            if (!products.contains(id))
                continue;
            const QVariantMap item = products.value(id).toMap();
            try {
                category.products.append({Product::fromJson(json::fromVariant(item.value(QStringLiteral("product")))),
                                          item.value(QStringLiteral("amount")).toDouble()});
            } catch (...) {
                // A product that cannot be read is passed over and the rest of its category stays.
                // Its amount is then missing from the category's sum too, since rowsOf adds up
                // only the lines kept here.
                continue;
            }
        }
        out.append(category);
    }
    return out;
}

} // namespace

// Flattens the groups into one list: a category row, its product rows, then a total row. Two at
// 12000 and 1.5 at 5000 give rows of 24000 and 7500 and a total of 31500. A category without
// products still gets its heading and a total of 0; an empty report gives no rows.
QList<DayReportRow> EmployeeMonitoringPage::rowsOf(const QList<EmployeeFoodCategory>& report, const QString& totalText)
{
    QList<DayReportRow> rows;
    for (const EmployeeFoodCategory& c : report) {
        rows.append({DayReportRow::Kind::category, c.category.name});
        double sum = 0;
        for (const EmployeeFoodCategory::Line& line : c.products) {
            const double total = line.product.price * line.amount;
            sum += total;
            rows.append({DayReportRow::Kind::product, line.product.name, line.product.price, line.amount,
                         line.product.measure.value_or(QString()), total});
        }
        rows.append({DayReportRow::Kind::total, totalText, 0, 0, QString(), sum});
    }
    return rows;
}

EmployeeMonitoringPage::EmployeeMonitoringPage(const AppColors& colors, Employee employee, QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _employee(std::move(employee))
    , _day(QDate::currentDate())
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("EmployeeMonitoringPage"));
    setProperty("routeName", QStringLiteral("EmployeeMonitoringPage"));
    // A plain widget does not paint its palette's window colour unless this is set, and the page
    // would show what lies behind it.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, colors.scaffoldBgColor());
    setPalette(pal);
    // The delegate reads whole records, so the model answers just two roles: the name as the
    // title, and the kind that sizeHint needs.
    _model = new RecordListModel<DayReportRow>(
        [](const DayReportRow& r, int, int role) -> QVariant {
            if (role == RecordRoles::Title)
                return r.name;
            if (role == Qt::UserRole + 10)
                return int(r.kind);
            return {};
        },
        {}, this);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 16, 0, 0);
    col->setSpacing(8);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(16, 0, 24, 0);
    head->setSpacing(12);
    head->addWidget(new AppBackButton([this] { AppRouter::close(this); }));
    auto* name = ListPageParts::textLabel(_employee.fullname, AppFonts::extraBold(24), colors.textColor());
    name->setObjectName(QStringLiteral("employeeName"));
    // A long name goes on to a second line rather than losing its end
    // beside the chips on a phone.
    name->setWordWrap(true);
    head->addWidget(name, 1);
    _dayChip = new FilterChip(colors, QString(), true, FilterChip::Look::filter, [this] { pickDay(); });
    _dayChip->setObjectName(QStringLiteral("dayChip"));
    head->addWidget(_dayChip);
    auto* printChip = new FilterChip(colors, appText(QStringLiteral("print")), true, FilterChip::Look::filter,
                                     [this] { print(); });
    printChip->setIcon(AppIcon::printer);
    printChip->setObjectName(QStringLiteral("printChip"));
    head->addWidget(printChip);
    col->addLayout(head);

    auto* headings = new QWidget;
    headings->setFixedHeight(36);
    auto* hl = new QHBoxLayout(headings);
    hl->setContentsMargins(24, 0, 24, 0);
    hl->setSpacing(0);
    const char* keys[] = {"productName", "price", "amount", "totalPrice"};
    const int stretch[] = {2, 1, 1, 1};
    for (int i = 0; i < 4; ++i)
        hl->addWidget(ListPageParts::textLabel(appText(QString::fromLatin1(keys[i])), AppFonts::medium(14), colors.secondaryColor()),
                      stretch[i]);
    col->addWidget(headings);

    auto* host = new QWidget;
    // Page numbers follow the order of adding: 0 loading, 1 list, 2 error. refresh relies on them.
    _stack = new QStackedLayout(host);
    _stack->addWidget(RefLoadingScreen());
    auto* list = new QListView;
    list->setObjectName(QStringLiteral("dayReportList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setModel(_model);
    list->setItemDelegate(new DayReportDelegate(colors, list));
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->viewport()->setAutoFillBackground(false);
    list->setStyleSheet(QStringLiteral("background: transparent;"));
    _stack->addWidget(list);
    _stack->addWidget(new QWidget); // the error view, set when it happens
    col->addWidget(host, 1);

    connect(_watcher, &ProviderWatcher::changed, this, &EmployeeMonitoringPage::refresh);
    // Sets the chip's text and makes the first refresh in one go. It must stay last, because
    // refresh uses the model and the stack, and setDay the chip.
    setDay(_day);
}

void EmployeeMonitoringPage::setDay(const QDate& day)
{
    // The day is stored before refresh, which builds the provider's argument from it.
    _day = day;
    if (_dayChip)
        _dayChip->setLabel(QLocale().toString(day, QStringLiteral("dd-MMMM")));
    refresh();
}

void EmployeeMonitoringPage::refresh()
{
    // Local midnight stands for the day, so every refresh on the same day asks the provider with
    // the same argument.
    const DateTime day = DateTime::local(_day.year(), _day.month(), _day.day());
    // Watched, not only read: the report follows the day's orders as they
    // load and change.
    const AsyncValue<QList<Order>> orders = _watcher->watch(dayOrdersProvider(day));
    // While the orders load the list is empty, and the grouping is asked for with that empty list.
    // When the orders arrive the watcher calls again, and the filter then carries the full list.
    const QList<Order> list = orders.valueOr({});
    const AsyncValue<QVariantMap> report = _watcher->watch(productOrdersProvider(ProductOrderFilter{day, list, _employee, std::nullopt}));
    if (report.hasValue()) {
        _status = 1;
        // The member is replaced only when a report is there; loading and errors leave the last
        // one in place.
        _report = orderedDayReport(report.valueOr({}), list, _employee);
        _model->setRecords(rowsOf(_report, appText(QStringLiteral("total"))));
        _stack->setCurrentIndex(1);
    } else if (report.hasError()) {
        _status = 2;
        // removeWidget takes the old view out without deleting it, hence deleteLater. Removing
        // first keeps the count at two, so the new error view lands on index 2 again.
        QWidget* old = _stack->widget(2);
        _stack->removeWidget(old);
        old->deleteLater();
        _stack->insertWidget(2, RefErrorScreen(_colors, report.errorText()));
        _stack->setCurrentIndex(2);
    } else {
        _status = 0;
        _stack->setCurrentIndex(0);
    }
    // Sent after each of the three outcomes, loading included, so a listener has to look at the
    // status to tell them apart.
    Q_EMIT reportShown();
}

void EmployeeMonitoringPage::pickDay()
{
    QPointer<EmployeeMonitoringPage> self(this);
    // The lambda captures nothing and gets its data as arguments. Parameters are copied into the
    // coroutine's frame, whereas captures would vanish with the temporary lambda at the first
    // wait.
    Async::unawaited(
        [](QPointer<EmployeeMonitoringPage> self, QDate current) -> QCoro::Task<> {
            const std::optional<QDate> picked =
                co_await showAppDatePicker(self, QDate(2025, 1, 1), QDate::currentDate(), current);
            // The page may have been closed while the picker was open, which leaves self null. A
            // cancelled picker gives no date, and the day stays as it is.
            if (self && picked)
                self->setDay(*picked);
        }(self, _day),
        QStringLiteral("day report"));
}

void EmployeeMonitoringPage::print()
{
    QPointer<EmployeeMonitoringPage> self(this);
    // Day, employee and report go in as copies, so printing continues with the same data even if
    // the page is closed or shows another day meanwhile.
    Async::unawaited(
        [](QPointer<EmployeeMonitoringPage> self, QDate day, Employee employee,
           QList<EmployeeFoodCategory> report) -> QCoro::Task<> {
            try {
                co_await WarehousePrinterServices::printEmployeeFood(QLocale(), day, employee, report);
            } catch (const std::exception& e) {
                // Only the message needs the page. If it is gone by the time printing fails, the
                // error is dropped without a toast.
                if (self)
                    ShowToast::error(self, QString::fromUtf8(e.what()));
            }
        }(self, _day, _employee, _report),
        QStringLiteral("day report"));
}
