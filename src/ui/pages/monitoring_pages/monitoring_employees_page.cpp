/*
 * Shows one day's staff figures as painted cards and exports the same day as a workbook.
 * Everything hangs on the chosen day: setDay stores it and calls refresh, which watches the
 * employees, that day's orders and the service percents, then hands the joined rows to the list
 * model. The watcher calls refresh again whenever watched data changes, so the page has a single
 * path from data to screen. The last employees and orders are also kept as members, because the
 * export builds its own rows from them. The row geometry is shared between the painting delegate
 * and a public static function, and the two must agree.
 */
#include "ui/pages/monitoring_pages/monitoring_employees_page.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/isolate/time_range_filter.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/order_percent_provider.h"
#include "providers/order_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/monitoring_pages/salary_calculation_dialog.h"
#include "ui/screens/employee_screens/employee_monitoring_page.h"
#include "ui/services/save_file_dialog.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Compares text, not times: an order created at "2025-03-07T23:10" belongs to 7 March because its
// text starts with "2025-03-07", and no time zone is converted. An empty created date matches no
// valid day. The day must be valid, since an invalid QDate becomes empty text, which every string
// starts with.
bool orderOnDay(const Order& order, QDate day)
{
    return order.createdDate.startsWith(day.toString(QStringLiteral("yyyy-MM-dd")));
}

// Paints one StaffDayRow as a card, in six columns or, below kNarrowRow, in two lines. It reads
// the record straight from the model instead of through item roles, so it works only on a view
// whose model is the RecordListModel itself; a proxy model in between would break the unchecked
// casts in paint.
class StaffDayDelegate : public QStyledItemDelegate {
public:
    StaffDayDelegate(const AppColors& colors, QObject* parent) : QStyledItemDelegate(parent), _colors(colors) {}

    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // As wide as the list gives (rows follow the window, never wider).
        return QSize(0, 64);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* model = static_cast<const RecordListModel<StaffDayRow>*>(index.model());
        const StaffDayRow& row = model->record(index.row());
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        // The row's 64 pixels include the gap between cards: 4 above and 4 below leave a card 56
        // high. The heights used further down are worked out from that 56.
        const QRectF box = QRectF(option.rect).adjusted(24, 4, -24, -4);
        QPainterPath path;
        path.addRoundedRect(box, 12, 12);
        p->fillPath(path, _colors.cardColor());
        // The card's width decides, not the list's. With 24 taken off each side, a list 608 wide
        // gives a card of 560 and six columns, while 607 gives 559 and the two-line form.
        if (box.width() < MonitoringEmployeesPage::kNarrowRow) {
            paintNarrow(p, box, row);
            p->restore();
            return;
        }
        // Six equal columns inside a padding of 16 on each side, each giving up 8 as a gap. A card
        // 1232 wide has w = 200, so column 2 starts 416 from the card's left and is 192 wide.
        const double w = (box.width() - 32) / 6;
        auto col = [&](int i) { return QRectF(box.left() + 16 + i * w, box.top(), w - 8, box.height()); };
        p->setPen(_colors.textColor());
        p->setFont(AppFonts::extraBold(15));
        // Metrics belong to one font, so they are taken after the bold font is set; measured with
        // another font, the elided name could overrun its column.
        const QFontMetrics fm(p->font());
        // The name's place comes from nameRect and not from col(0), so that callers of that public
        // function get the very rectangle painted here. A change to the column formula has to be
        // made in both places.
        const QRect name = MonitoringEmployeesPage::nameRect(box.toRect());
        p->drawText(name, Qt::AlignLeft | Qt::AlignVCenter, fm.elidedText(row.employee.fullname, Qt::ElideRight, name.width()));
        p->setFont(AppFonts::regular(15));
        p->drawText(col(1), Qt::AlignLeft | Qt::AlignVCenter, row.employee.roleName);
        p->drawText(col(2), Qt::AlignLeft | Qt::AlignVCenter,
                    appText(QStringLiteral("orders")) + QStringLiteral(": ") + QString::number(row.ordersCount));
        p->drawText(col(3), Qt::AlignLeft | Qt::AlignVCenter, DoubleFormatter::priceUZS(row.servicePart));
        p->setFont(AppFonts::extraBold(15));
        p->drawText(col(4), Qt::AlignLeft | Qt::AlignVCenter, DoubleFormatter::priceUZS(row.ordersTotal));
        // Shrinking the cell by 14 above and below turns a 56 high column into a pill 28 high, the
        // same height as the narrow form's pill.
        paintAbout(p, col(5).adjusted(0, 14, 0, -14), appText(QStringLiteral("about")) + QStringLiteral("  →"));
        p->restore();
    }

private:
    // The "about" pill at the row's right.
    static void paintAbout(QPainter* p, const QRectF& about, const QString& text)
    {
        QPainterPath pill;
        pill.addRoundedRect(about, 10, 10);
        // Only this copy of the primary colour is made translucent; the text over it takes the
        // full colour.
        QColor bg = AppColors::primary();
        bg.setAlphaF(0.12);
        p->fillPath(pill, bg);
        p->setPen(AppColors::primary());
        p->setFont(AppFonts::medium(14));
        p->drawText(about, Qt::AlignCenter, text);
    }

    // A phone: the name whole on the first line, the figures under it, the
    // "about" pill at the right.
    void paintNarrow(QPainter* p, const QRectF& box, const StaffDayRow& row) const
    {
        // Everything on the narrow card is measured from the name's rectangle. On a card 360 wide
        // starting at 0, the name runs from 16 to 287, and the pill starts 12 further on at 299
        // and ends at 344, which is 16 short of the card's edge.
        const QRectF name = MonitoringEmployeesPage::nameRect(box.toRect());
        const QRectF about(name.right() + 12, box.top() + 14, box.right() - 16 - name.right() - 12, box.height() - 28);
        p->setPen(_colors.textColor());
        p->setFont(AppFonts::extraBold(15));
        p->drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(p->font()).elidedText(row.employee.fullname, Qt::ElideRight, int(name.width())));
        const QRectF figures(name.left(), name.bottom(), name.width(), box.bottom() - 6 - name.bottom());
        p->setFont(AppFonts::regular(13));
        p->setPen(_colors.secondaryColor());
        const QString line = appText(QStringLiteral("orders")) + QStringLiteral(": ") + QString::number(row.ordersCount)
                             + QStringLiteral("  ·  ") + DoubleFormatter::priceUZS(row.ordersTotal);
        p->drawText(figures, Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(p->font()).elidedText(line, Qt::ElideRight, int(figures.width())));
        paintAbout(p, about, QStringLiteral("→"));
    }

    // A copy of the colours given at construction, so the rows keep them for the delegate's
    // lifetime.
    AppColors _colors;
};

// The head's buttons: whatever their arrangement, the head row is told the
// width of their stacked form, so that it decides beside or under the title
// by the one-line width it is given (and never flips back and forth).
class StaffHeadActions : public QWidget {
public:
    // Filled in by the page once the buttons exist and can be measured; until then the hint asks
    // for no width at all. Only the width is overridden, the height still follows the current
    // arrangement.
    int stackedWidth = 0;
    QSize minimumSizeHint() const override { return QSize(stackedWidth, QWidget::minimumSizeHint().height()); }
};

// The button is made without a parent; the grid it is added to gives it one, and with it an owner.
// The colour goes into the style sheet as #rrggbb, so an alpha value in it would be lost.
QPushButton* staffHeaderButton(const QString& name, const QString& text, const QColor& color)
{
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(AppFonts::medium(15));
    b->setMinimumHeight(42);
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px;"
                                    " padding: 0 16px; }")
                         .arg(color.name()));
    return b;
}

} // namespace

QRect MonitoringEmployeesPage::nameRect(const QRect& card)
{
    if (card.width() >= kNarrowRow) {
        // The first of six columns.
        const double w = (card.width() - 32) / 6.0;
        // The column width is cut to whole pixels before the gap of 8 is taken off: a card 600
        // wide has w = 94.67, so the name is 86 wide.
        return QRect(card.left() + 16, card.top(), int(w) - 8, card.height());
    }
    // The pill of the arrow at the right, 44 wide; the name above the
    // figures in the rest.
    const int left = card.left() + 16;
    // Reserves, from the right edge inwards, 16 of padding, 44 for the pill and 12 between pill
    // and name. paintNarrow repeats the 16 and the 12, so these numbers change together.
    const int right = card.right() - 16 - 44 - 12;
    // The width stops at zero when a card is too narrow for the padding and the pill, since a
    // negative width would make an invalid rectangle. A card 56 high gives the name 24 pixels,
    // starting 6 below the top.
    return QRect(left, card.top() + 6, std::max(0, right - left), card.height() / 2 - 4);
}

// The id is deliberately not set: excelRowsOf compares it with the orders' employee ids, so its
// default value is what selects the administrator's orders there. Giving this employee an id would
// empty that workbook row.
Employee MonitoringEmployeesPage::adminEmployee()
{
    Employee admin;
    admin.fullname = QStringLiteral("Admin");
    admin.roleName = QStringLiteral("Admin");
    admin.phone = std::nullopt;
    admin.description = std::nullopt;
    return admin;
}

// Scans all orders once per employee and once more for the administrator, so the work grows with
// employees times orders. An order taken by a listed employee whose role is "admin" is counted in
// that employee's row and again in the last row, so the rows must not be added up to get the day's
// total.
QList<StaffDayRow> MonitoringEmployeesPage::rowsOf(const QList<Employee>& employees, const QList<Order>& orders,
                                                   QDate day, double s)
{
    // The service part is added order by order and not taken from the final total, because it
    // depends on a flag of each order's place.
    auto add = [&](StaffDayRow& row, const Order& o) {
        ++row.ordersCount;
        row.ordersTotal += o.price;
        row.servicePart += SalesFormulas::servicePart(o.price, s, o.place.percentNull);
    };
    QList<StaffDayRow> rows;
    for (const Employee& e : employees) {
        StaffDayRow row{e.withoutPin()};
        for (const Order& o : orders)
            if (o.employee.id == e.id && orderOnDay(o, day))
                add(row, o);
        rows.append(row);
    }
    // Appended even when nothing matches, so the result has at least one row: with no employees
    // and no orders it is a single administrator row of zeros.
    StaffDayRow admin{adminEmployee()};
    for (const Order& o : orders)
        if (o.employee.roleName.toLower() == QLatin1String("admin") && orderOnDay(o, day))
            add(admin, o);
    rows.append(admin);
    return rows;
}

QList<EmployeeExcel> MonitoringEmployeesPage::excelRowsOf(const QList<Employee>& employees, const QList<Order>& orders,
                                                          QDate day)
{
    // One text for all rows, with the month name in the default locale's language: 7 March reads
    // "7-March" in English. The day chip uses the same format.
    const QString period = QLocale().toString(day, QStringLiteral("d-MMMM"));
    // Putting the administrator into the list lets one id comparison serve everybody. An order
    // whose id belongs to nobody in this list ends up in no row.
    QList<Employee> people{adminEmployee()};
    people.append(employees);
    QList<EmployeeExcel> rows;
    for (const Employee& e : people) {
        EmployeeExcel row{period, e.fullname, e.roleName};
        for (const Order& o : orders) {
            if (o.employee.id == e.id && orderOnDay(o, day)) {
                ++row.ordersCount;
                row.ordersTotal += o.price;
            }
        }
        rows.append(row);
    }
    return rows;
}

MonitoringEmployeesPage::MonitoringEmployeesPage(QWidget* parent)
    : QWidget(parent)
    , _colors(AppStateSource::currentColors())
    , _day(QDate::currentDate())
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("MonitoringEmployeesPage"));
    setProperty("routeName", QStringLiteral("MonitoringEmployeesPage"));
    ListPageParts::paintPageBackground(this, _colors);
    // The painting does not go through this function, which answers only the title and key roles;
    // a new figure on the card needs a change in the delegate, not here.
    _model = new RecordListModel<StaffDayRow>(
        [](const StaffDayRow& r, int, int role) -> QVariant {
            if (role == RecordRoles::Title)
                return r.employee.fullname;
            if (role == RecordRoles::Key)
                return r.employee.id;
            return {};
        },
        {}, this);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 16, 0, 0);
    col->setSpacing(12);
    // The back arrow and the title, then the buttons; where they do not
    // fit beside the title (a phone) the buttons go under it and wrap.
    auto* lead = new QWidget;
    auto* leadRow = new QHBoxLayout(lead);
    leadRow->setContentsMargins(0, 0, 0, 0);
    leadRow->setSpacing(12);
    auto* back = new AppBackButton([this] { AppRouter::close(this); });
    leadRow->addWidget(back);
    auto* title = new FittedTitle(appText(QStringLiteral("employees")), AppFonts::extraBold(24));
    title->setObjectName(QStringLiteral("pageTitle"));
    QPalette titleInk = title->palette();
    titleInk.setColor(QPalette::WindowText, _colors.textColor());
    title->setPalette(titleInk);
    leadRow->addWidget(title, 1);
    auto* actions = new StaffHeadActions;
    actions->setObjectName(QStringLiteral("staffActions"));
    auto* grid = new QGridLayout(actions);
    // Keeps the grid from setting size limits on the widget, so that the width reported by
    // minimumSizeHint is the one that counts.
    grid->setSizeConstraint(QLayout::SetNoConstraint);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    auto* salary = staffHeaderButton(QStringLiteral("salaryButton"), appText(QStringLiteral("salaryCalculation")),
                                     AppColors::warning());
    connect(salary, &QPushButton::clicked, this, &MonitoringEmployeesPage::openSalary);
    _dayChip = new FilterChip(_colors, QString(), true, FilterChip::Look::filter, [this] { pickDay(); });
    _dayChip->setIcon(AppIcon::picker);
    _dayChip->setObjectName(QStringLiteral("dayChip"));
    auto* exportButton =
        staffHeaderButton(QStringLiteral("exportButton"), appText(QStringLiteral("export")), AppColors::primary());
    connect(exportButton, &QPushButton::clicked, this, &MonitoringEmployeesPage::exportWorkbook);
    // One line beside the title; under it, the salary on a line of its own
    // and the day and the export on the next.
    const auto arrange = [grid, salary, chip = _dayChip, exportButton](bool stacked) {
        // The widgets are taken out first because the grid would otherwise hold a second item for
        // each of them. On the first call they are not in the grid yet and the removal does
        // nothing.
        for (QWidget* w : {static_cast<QWidget*>(salary), static_cast<QWidget*>(chip), static_cast<QWidget*>(exportButton)})
            grid->removeWidget(w);
        // Stacked, the salary's line spans the day's and the export's
        // columns, so that those two keep their own widths side by side.
        grid->addWidget(salary, 0, 0, 1, stacked ? 3 : 1, Qt::AlignLeft);
        grid->addWidget(chip, stacked ? 1 : 0, stacked ? 0 : 1, Qt::AlignLeft);
        grid->addWidget(exportButton, stacked ? 1 : 0, stacked ? 1 : 2, Qt::AlignLeft);
        // Stretch factors stay with a column after its widgets leave, so they are set on every
        // call. Stacked, the empty third column takes the spare width and keeps the chip and the
        // export at the left.
        grid->setColumnStretch(2, stacked ? 1 : 0);
        grid->setColumnStretch(1, 0);
    };
    arrange(false);
    WrappingHeadRow::Options head;
    head.lead = lead;
    // Beside the title only when all three buttons fit on its line (the
    // day's chip taken at a long date's width).
    actions->stackedWidth = std::max(salary->sizeHint().width(), 180 + 12 + exportButton->sizeHint().width());
    // The full one-line width less stackedWidth, so that adding the buttons' reported minimum
    // gives the one-line width back. With back 42, title 130, salary 210 and export 110 the line
    // needs 720; stackedWidth is the larger of 210 and 302, so leadWidth is 418, and 418 + 302 =
    // 720.
    head.leadWidth = back->sizeHint().width() + 12 + title->sizeHint().width() + 12 + salary->sizeHint().width() + 12
                     + 180 + 12 + exportButton->sizeHint().width() - actions->stackedWidth;
    head.movable = actions;
    head.margins = QMargins(16, 0, 24, 0);
    head.onArranged = arrange;
    auto* headRow = new WrappingHeadRow(head);
    headRow->setObjectName(QStringLiteral("staffHead"));
    col->addWidget(headRow);

    auto* host = new QWidget;
    _stack = new QStackedLayout(host);
    // The pages' places in this stack equal the values of _status: 0 the loading ring, 1 the list,
    // 2 the error. They must be added in this order.
    _stack->addWidget(RefLoadingScreen());
    _list = new QListView;
    _list->setObjectName(QStringLiteral("staffList"));
    _list->setFrameShape(QFrame::NoFrame);
    _list->setModel(_model);
    // The view does not take ownership of a delegate, so the list is made its parent and deletes
    // it.
    _list->setItemDelegate(new StaffDayDelegate(_colors, _list));
    _list->setSelectionMode(QAbstractItemView::NoSelection);
    _list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    _list->setStyleSheet(QStringLiteral("background: transparent;"));
    _list->viewport()->setAutoFillBackground(false);
    // The employee is copied out before the modal opens, because a refresh may replace the model's
    // records while it is shown. In a window 1200 wide the modal gets 720.
    connect(_list, &QListView::clicked, this, [this](const QModelIndex& index) {
        const Employee employee = _model->record(index.row()).employee;
        pushDesktopModal(new EmployeeMonitoringPage(_colors, employee), this, window()->width() * 0.6);
    });
    _stack->addWidget(_list);
    // An empty placeholder that holds index 2 until refresh puts a real error view there.
    _stack->addWidget(new QWidget);
    col->addWidget(host, 1);

    connect(_watcher, &ProviderWatcher::changed, this, &MonitoringEmployeesPage::refresh);
    // Comes last because it already uses the chip, the model and the stack, and because it
    // performs the first refresh.
    setDay(_day);
}

void MonitoringEmployeesPage::setDay(QDate day)
{
    _day = day;
    _dayChip->setLabel(QLocale().toString(day, QStringLiteral("d-MMMM")));
    refresh();
}

// Runs for a new day and after each change the watcher reports. An error in employees or orders
// wins over a value still loading, and the rows are built only when both lists are there.
void MonitoringEmployeesPage::refresh()
{
    const AsyncValue<QList<Employee>> employees = _watcher->watch(employeeProvider);
    // The day's orders are asked for by local midnight of _day, so _day must be set before this
    // runs.
    const AsyncValue<QList<Order>> orders = _watcher->watch(dayOrdersProvider(DateTime::local(_day.year(), _day.month(), _day.day())));
    const AsyncValue<QList<Percent>> percents = _watcher->watch(orderPercentProvider);
    // With no value the kept lists become empty, so an export during loading has only the
    // administrator's zero row.
    _employees = employees.valueOr({});
    _orders = orders.valueOr({});
    if (employees.hasError() || orders.hasError()) {
        _status = 2;
        // The stack neither deletes a removed widget nor keeps its index free, so the old view is
        // deleted here and the new one goes back in at 2. Removing the page may change the current
        // index, which is why that is set afterwards.
        QWidget* old = _stack->widget(2);
        _stack->removeWidget(old);
        old->deleteLater();
        _stack->insertWidget(2, RefErrorScreen(_colors, employees.hasError() ? employees.errorText() : orders.errorText()));
        _stack->setCurrentIndex(2);
    } else if (!employees.hasValue() || !orders.hasValue()) {
        _status = 0;
        _stack->setCurrentIndex(0);
    } else {
        _status = 1;
        // The percents are added together, so 10 and 5 give 15. They do not affect the status:
        // while they are missing the rows are shown with a sum of 0.
        double s = 0;
        for (const Percent& p : percents.valueOr({}))
            s += p.percent;
        _model->setRecords(rowsOf(_employees, _orders, _day, s));
        _stack->setCurrentIndex(1);
    }
    Q_EMIT rowsShown();
}

void MonitoringEmployeesPage::pickDay()
{
    QPointer<MonitoringEmployeesPage> self(this);
    // The coroutine takes what it needs as parameters, which are copied into its frame. Captures
    // would live in the temporary lambda object and be gone after the first suspension.
    Async::unawaited(
        [](QPointer<MonitoringEmployeesPage> self, QDate current) -> QCoro::Task<> {
            const std::optional<QDate> picked =
                co_await showAppDatePicker(self, QDate(2025, 1, 1), QDate::currentDate(), current);
            // The page may be closed while the picker is open, and the picker may end without a
            // date; in both cases nothing changes.
            if (self && picked)
                self->setDay(*picked);
        }(self, _day),
        QStringLiteral("staff report day"));
}

void MonitoringEmployeesPage::openSalary()
{
    pushDesktopModal(new SalaryCalculationDialog, this, window()->width() * 0.5);
}

void MonitoringEmployeesPage::exportWorkbook()
{
    // The rows are taken from what the page holds now (none while loading).
    const QList<EmployeeExcel> rows = excelRowsOf(_employees, _orders, _day);
    QPointer<MonitoringEmployeesPage> self(this);
    // The rows travel by value, so a day change or refresh while the file dialog is open does not
    // alter what is written.
    Async::unawaited(
        [](QPointer<MonitoringEmployeesPage> self, QList<EmployeeExcel> rows) -> QCoro::Task<> {
            const std::optional<QString> path = co_await SaveFileDialog::ask(self, EmployeeExcel::fileName(rows));
            if (!path) {
                qInfo("Fayl tanlanmadi");
                co_return;
            }
            QString error;
            // Once a path is chosen the file is written even if the page has been closed; only the
            // error toast needs the page.
            if (!EmployeeExcel::workbook(rows).save(*path, &error)) {
                if (self)
                    ShowToast::error(self, error);
                co_return;
            }
            qInfo().noquote() << QStringLiteral("Excel file saved at ") + *path;
        }(self, rows),
        QStringLiteral("staff report export"));
}
