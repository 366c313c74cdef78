/*
 * Works out a wage as a percentage of an employee's daily order totals, in a widget with two
 * stacked pages: the form and the result. The form fills the chosen employee and days,
 * `onCalculate` checks them and starts the `calculate` coroutine, and that turns the daily sums
 * into `_rows` and switches to the result. `_rows` is the shared state behind the list, the totals
 * line and the exported workbook, so the three agree. `recalculate` empties it and returns to the
 * form. Coroutines here hold a guarded pointer to the dialog, because it may be closed while they
 * wait.
 */
#include "ui/pages/monitoring_pages/salary_calculation_dialog.h"

#include "controllers/monitoring_controller.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/services/crash_log_service.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/monitoring_pages/monitoring_employees_page.h"
#include "ui/services/save_file_dialog.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// Splits a row into four equal cells: a row 800 wide gives cells of 200 starting at 0, 200, 400
// and 600 from its left edge.
QList<QRectF> salaryColumns(const QRectF& row)
{
    const double w = row.width() / 4;
    return {QRectF(row.left(), row.top(), w, row.height()), QRectF(row.left() + w, row.top(), w, row.height()),
            QRectF(row.left() + 2 * w, row.top(), w, row.height()), QRectF(row.left() + 3 * w, row.top(), w, row.height())};
}

class SalaryRowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // The fixed height of 40 spares measuring any text; the width simply follows the rectangle the
    // view offers.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        return QSize(option.rect.width(), 40);
    }

    // Reads the record straight from the model instead of going through data roles. The static
    // cast holds only while the view's model is a `RecordListModel<DaySalary>` itself, so a proxy
    // model can't be put in between without changing this.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const auto* model = static_cast<const RecordListModel<DaySalary>*>(index.model());
        const DaySalary& row = model->record(index.row());
        p->save();
        // Rows count from 0, so the second, fourth and later even lines get the grey band. It
        // covers the full width, while the text is inset by 16 on both sides.
        if (index.row() % 2 == 1)
            p->fillRect(option.rect, QColor(0xF3, 0xF4, 0xF6));
        const QList<QRectF> cols = salaryColumns(QRectF(option.rect).adjusted(16, 0, -16, 0));
        p->setPen(QColor(0x22, 0x22, 0x22));
        p->setFont(AppFonts::regular(15));
        p->drawText(cols[0], Qt::AlignLeft | Qt::AlignVCenter, row.date);
        p->drawText(cols[1], Qt::AlignLeft | Qt::AlignVCenter, QString::number(row.count));
        p->drawText(cols[2], Qt::AlignLeft | Qt::AlignVCenter, DoubleFormatter::priceUZS(row.sum));
        p->drawText(cols[3], Qt::AlignLeft | Qt::AlignVCenter, DoubleFormatter::priceUZS(row.salary));
        p->restore();
    }
};

// The button starts without text: `setStartDay` and `setEndDay` write either the day or the
// placeholder, so the constructor has to call both once.
QPushButton* salaryDayButton(const QString& name)
{
    auto* b = new QPushButton(appIcon(AppIcon::picker, QColor(0x22, 0x22, 0x22)), QString());
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(AppFonts::medium(15));
    b->setMinimumHeight(48);
    b->setStyleSheet(QStringLiteral("QPushButton { background: #F3F4F6; color: #222; border: none; border-radius: 12px;"
                                    " padding: 0 14px; text-align: left; }"));
    return b;
}

QLabel* salaryText(const QString& text, const QFont& font)
{
    return ListPageParts::textLabel(text, font, QColor(0x22, 0x22, 0x22));
}

} // namespace

// Lays the sheet out as one line with the employee and the percent, one line of headings, a line
// per day and a closing line of totals. Counts and sums go in as numbers, not as formatted text.
// The percent is written as it was typed, so "7.5" becomes "7.5%". Without rows the totals are
// zeros.
till::Workbook SalaryCalculationDialog::workbook(const QString& employeeName, const QString& percentText,
                                                 const QList<DaySalary>& rows)
{
    till::Workbook book;
    // The index of this sheet isn't kept because nothing is written to it; the rows below go to
    // the index of the second one.
    book.addSheet(QStringLiteral("Sheet1"));
    const int sheet = book.addSheet(QStringLiteral("Ish haqi"));
    book.appendRow(sheet, {appText(QStringLiteral("employee")), employeeName, appText(QStringLiteral("percent")),
                           percentText + QLatin1Char('%')});
    book.appendRow(sheet, {appText(QStringLiteral("date")), appText(QStringLiteral("orders")),
                           appText(QStringLiteral("summ")), appText(QStringLiteral("salary"))});
    qint64 count = 0;
    double sum = 0, salary = 0;
    for (const DaySalary& r : rows) {
        book.appendRow(sheet, {r.date, r.count, r.sum, r.salary});
        count += r.count;
        sum += r.sum;
        salary += r.salary;
    }
    // Totals add up the rows themselves: days with 3 and 5 orders and wages of 6000 and 10000 give
    // 8 orders and 16000.
    book.appendRow(sheet, {appText(QStringLiteral("total")), count, sum, salary});
    return book;
}

SalaryCalculationDialog::SalaryCalculationDialog(QWidget* parent)
    : QWidget(parent), _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("SalaryCalculationDialog"));
    setProperty("routeName", QStringLiteral("SalaryCalculationDialog"));
    // A plain child widget lets its parent show through, so the page fills its own background with
    // the white set in the palette below.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    // Only the title role answers, with the date. The other columns never pass through roles,
    // since the delegate takes the whole record.
    _model = new RecordListModel<DaySalary>(
        [](const DaySalary& r, int, int role) -> QVariant { return role == RecordRoles::Title ? QVariant(r.date) : QVariant(); },
        {}, this);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 16, 20, 20);
    col->setSpacing(16);
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(new AppBackButton([this] { AppRouter::close(this); }));
    auto* title = salaryText(appText(QStringLiteral("salaryCalculation")), AppFonts::extraBold(22));
    title->setObjectName(QStringLiteral("pageTitle"));
    head->addWidget(title, 1);
    _excel = new QPushButton(QStringLiteral("Excel"));
    _excel->setObjectName(QStringLiteral("excelButton"));
    _excel->setMinimumHeight(40);
    _excel->setFont(AppFonts::medium(15));
    _excel->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px;"
                                         " padding: 0 18px; }")
                              .arg(AppColors::primary().name()));
    connect(_excel, &QPushButton::clicked, this, &SalaryCalculationDialog::onExportExcel);
    // There is nothing to export yet; `showResult` reveals the button once there are rows and
    // `recalculate` hides it again.
    _excel->hide();
    head->addWidget(_excel);
    col->addLayout(head);

    _pages = new QStackedWidget;
    // The form.
    auto* form = new QWidget;
    auto* fl = new QVBoxLayout(form);
    fl->setContentsMargins(0, 0, 0, 0);
    fl->setSpacing(14);
    _employeeRow = new QHBoxLayout;
    _employeeRow->setSpacing(12);
    // The placeholder until an employee is chosen.
    _employeeText = ListPageParts::textLabel(appText(QStringLiteral("employee")), AppFonts::medium(16),
                                             QColor(0x9C, 0xA3, 0xAF));
    _employeeText->setObjectName(QStringLiteral("employeeText"));
    _employeeText->setMinimumHeight(48);
    _employeeText->setStyleSheet(QStringLiteral("background: #F3F4F6; border-radius: 12px; padding: 0 14px;"));
    _percent = new QLineEdit;
    _percent->setObjectName(QStringLiteral("percentField"));
    _percent->setPlaceholderText(QStringLiteral("%"));
    _percent->setFixedWidth(110);
    _percent->setMinimumHeight(48);
    _percent->setFont(AppFonts::medium(16));
    _percent->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    _percent->setStyleSheet(QStringLiteral("QLineEdit { background: #F3F4F6; border: none; border-radius: 12px;"
                                           " padding: 0 12px; }"));
    // Only the percent field is added here. `rebuildEmployeeMenu` later inserts the employee menu
    // in front of it, at position 0.
    _employeeRow->addWidget(_percent);
    fl->addLayout(_employeeRow);
    auto* days = new QHBoxLayout;
    days->setSpacing(12);
    _startButton = salaryDayButton(QStringLiteral("startDayButton"));
    _endButton = salaryDayButton(QStringLiteral("endDayButton"));
    // Both day buttons share this handler, and each connection keeps its own copy of it, since the
    // local variable is gone when the constructor returns.
    auto pick = [this](bool start) {
        QPointer<SalaryCalculationDialog> self(this);
        // The coroutine lambda captures nothing and gets its values as parameters. Parameters are
        // copied into the coroutine's frame, whereas captures would live in the temporary lambda
        // object, which is destroyed while the picker is still open.
        Async::unawaited(
            [](QPointer<SalaryCalculationDialog> self, bool start) -> QCoro::Task<> {
                const std::optional<QDate> day =
                    co_await showAppDatePicker(self, QDate(2025, 1, 1), QDate::currentDate());
                // Either the dialog was closed while the picker was open or no day was chosen; in
                // both cases the earlier day stays.
                if (!self || !day)
                    co_return;
                if (start)
                    self->setStartDay(*day);
                else
                    self->setEndDay(*day);
            }(self, start),
            QStringLiteral("salary day"));
    };
    connect(_startButton, &QPushButton::clicked, this, [pick] { pick(true); });
    connect(_endButton, &QPushButton::clicked, this, [pick] { pick(false); });
    days->addWidget(_startButton, 1);
    days->addWidget(_endButton, 1);
    fl->addLayout(days);
    AppPrimaryButton::Options calc;
    calc.title = appText(QStringLiteral("calculate"));
    calc.onTap = [this] { onCalculate(); };
    auto* calculateButton = new AppPrimaryButton(calc);
    calculateButton->setObjectName(QStringLiteral("calculateButton"));
    fl->addWidget(calculateButton);
    _progress = RefLoadingScreen();
    _progress->setFixedHeight(48);
    _progress->hide();
    fl->addWidget(_progress);
    fl->addStretch(1);
    // The order of adding fixes the page numbers used elsewhere: 0 is the form and 1 is the
    // result.
    _pages->addWidget(form);

    // The result.
    auto* result = new QWidget;
    auto* rl = new QVBoxLayout(result);
    rl->setContentsMargins(0, 0, 0, 0);
    rl->setSpacing(10);
    auto* bar = new QHBoxLayout;
    _summary = salaryText(QString(), AppFonts::medium(16));
    _summary->setObjectName(QStringLiteral("salarySummary"));
    bar->addWidget(_summary, 1);
    auto* again = new QPushButton(appText(QStringLiteral("recalculate")));
    again->setObjectName(QStringLiteral("recalculateButton"));
    again->setFlat(true);
    again->setCursor(Qt::PointingHandCursor);
    again->setFont(AppFonts::medium(15));
    again->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; }").arg(AppColors::primary().name()));
    connect(again, &QPushButton::clicked, this, &SalaryCalculationDialog::recalculate);
    bar->addWidget(again);
    rl->addLayout(bar);
    auto* headings = new QWidget;
    headings->setFixedHeight(36);
    auto* hl = new QHBoxLayout(headings);
    // The side margins of 16 match the inset the row delegate applies, which keeps the four
    // equally stretched headings over their columns.
    hl->setContentsMargins(16, 0, 16, 0);
    for (const char* key : {"date", "orders", "summ", "salary"})
        hl->addWidget(ListPageParts::textLabel(appText(QString::fromLatin1(key)), AppFonts::extraBold(14),
                                               QColor(0x6B, 0x72, 0x80)),
                      1);
    rl->addWidget(headings);
    auto* list = new QListView;
    list->setObjectName(QStringLiteral("salaryList"));
    list->setFrameShape(QFrame::NoFrame);
    list->setModel(_model);
    list->setItemDelegate(new SalaryRowDelegate(list));
    list->setSelectionMode(QAbstractItemView::NoSelection);
    rl->addWidget(list, 1);
    _totals = salaryText(QString(), AppFonts::extraBold(15));
    _totals->setObjectName(QStringLiteral("salaryTotals"));
    _totals->setMinimumHeight(44);
    _totals->setStyleSheet(QStringLiteral("background: #E7F8EF; border-radius: 10px; padding: 0 16px;"));
    rl->addWidget(_totals);
    _pages->addWidget(result);
    col->addWidget(_pages, 1);

    // The first call has to be made by hand: it starts the watch on the employees and creates the
    // menu. It needs `_employeeText` and `_employeeRow`, so it comes after the form is built.
    connect(_watcher, &ProviderWatcher::changed, this, &SalaryCalculationDialog::rebuildEmployeeMenu);
    rebuildEmployeeMenu();
    // An invalid date sets no day and only puts the placeholder text on the button.
    setStartDay(QDate());
    setEndDay(QDate());
}

// Runs again whenever the watched employees change. The menu gets its items when it is
// constructed, so a new one replaces the old, while the label showing the choice is reused and the
// chosen employee isn't touched.
void SalaryCalculationDialog::rebuildEmployeeMenu()
{
    // While the employees load only "Admin" is offered.
    _employees = _watcher->watch(employeeProvider).valueOr({});
    QList<CustomPopupItem> items;
    items.append({QStringLiteral("Admin"), std::nullopt, [this] { setEmployee(MonitoringEmployeesPage::adminEmployee()); }});
    // Each item holds its own copy of the employee, so it doesn't depend on `_employees`, which
    // the next change replaces. The pin is dropped before the employee is stored in the dialog.
    for (const Employee& e : _employees)
        items.append({e.fullname, std::nullopt, [this, e] { setEmployee(e.withoutPin()); }});
    // The label has to leave the old menu before that is deleted, otherwise it could be destroyed
    // along with it. `deleteLater` waits for the event loop, so a menu that is still handling an
    // event isn't removed under its own feet.
    if (_employeeMenu) {
        _employeeRow->removeWidget(_employeeMenu);
        _employeeText->setParent(nullptr);
        _employeeMenu->deleteLater();
    }
    _employeeMenu = new CustomPopupMenu(_employeeText, AppColors(false), items);
    _employeeMenu->setObjectName(QStringLiteral("employeeMenu"));
    _employeeRow->insertWidget(0, _employeeMenu, 1);
}

// Besides storing the choice, this turns the label from the grey of the placeholder to the dark
// text colour. It doesn't start a calculation or alter a result already shown.
void SalaryCalculationDialog::setEmployee(const Employee& employee)
{
    _employee = employee;
    _employeeText->setText(employee.fullname);
    QPalette p = _employeeText->palette();
    p.setColor(QPalette::WindowText, QColor(0x22, 0x22, 0x22));
    _employeeText->setPalette(p);
}

// An invalid day never clears an earlier one; it only refreshes the button's text. `setEndDay`
// works the same way, and neither compares the two days.
void SalaryCalculationDialog::setStartDay(QDate day)
{
    if (day.isValid())
        _start = day;
    _startButton->setText(_start ? _start->toString(QStringLiteral("dd.MM.yyyy")) : appText(QStringLiteral("startDate")));
}

void SalaryCalculationDialog::setEndDay(QDate day)
{
    if (day.isValid())
        _end = day;
    _endButton->setText(_end ? _end->toString(QStringLiteral("dd.MM.yyyy")) : appText(QStringLiteral("endDate")));
}

// Does nothing, without a message, while a calculation runs or while the employee, either day or
// the percent is missing.
void SalaryCalculationDialog::onCalculate()
{
    if (_busy || !_employee || !_start || !_end)
        return;
    double percent = 0;
    // Written as `!(percent > 0)` so that zero, negative values and a NaN are turned away alike.
    // There is no upper limit: 150 is accepted.
    if (!ListPageParts::readDecimal(_percent->text(), &percent) || !(percent > 0))
        return;
    Async::unawaited(calculate(*_employee, *_start, *_end, percent), QStringLiteral("salary calculation"));
}

// The arguments are copies, so choosing another employee or day while this waits doesn't change
// what is being summed. `_busy` is set before the first wait, which makes `onCalculate` ignore
// further taps until it clears.
QCoro::Task<> SalaryCalculationDialog::calculate(Employee employee, QDate start, QDate end, double percent)
{
    QPointer<SalaryCalculationDialog> self(this);
    _busy = true;
    _progress->show();
    const DateTime from = DateTime::local(start.year(), start.month(), start.day());
    // The end is exclusive: the 1st to the 3rd of March runs from 1 March 00:00 to 4 March 00:00,
    // which takes in the whole of the 3rd.
    const DateTime to = DateTime::local(end.year(), end.month(), end.day()).startOfNextDay();
    QList<MonitoringStats::EmployeeDay> days;
    QString failure;
    try {
        days = co_await MonitoringStats::employeeDays(from, to, employee);
    } catch (const std::exception& e) {
        // The text is only kept here, so that success and failure both pass through the same check
        // of the dialog and the same clearing of the busy state.
        failure = QString::fromUtf8(e.what());
    }
    // The dialog may have been destroyed during the wait, so no member may be touched before this
    // check. In that case `calculated` isn't emitted.
    if (!self)
        co_return;
    _busy = false;
    _progress->hide();
    if (!failure.isEmpty()) {
        CrashLogService::instance().report(QStringLiteral("salary calculation"), failure);
        ShowToast::error(this, failure);
        // The signal is sent after a failure too, once the busy state is cleared, so a listener
        // learns that the run has ended, not that it succeeded. The form stays open.
        Q_EMIT calculated();
        co_return;
    }
    _rows.clear();
    // A day with a total of 1200000 at 5 percent earns 1200000 * 5 / 100 = 60000. Nothing is
    // rounded here.
    for (const MonitoringStats::EmployeeDay& d : days)
        _rows.append({d.date, d.count, d.sum, d.sum * percent / 100});
    showResult();
    Q_EMIT calculated();
}

// Passes `_rows` to the model and sums the three columns for the totals line, the same way
// `workbook` does for its last row.
void SalaryCalculationDialog::showResult()
{
    _resultShown = true;
    _model->setRecords(_rows);
    qint64 count = 0;
    double sum = 0, salary = 0;
    for (const DaySalary& r : _rows) {
        count += r.count;
        sum += r.sum;
        salary += r.salary;
    }
    // The four texts go into a single `arg` call, which fills the places in one pass; with chained
    // calls a "%2" inside a name would be replaced as well. The last percent sign is literal.
    _summary->setText(QStringLiteral("%1    %2 — %3    %4%")
                          .arg(_employee ? _employee->fullname : QString(),
                               _start ? _start->toString(QStringLiteral("dd.MM")) : QString(),
                               _end ? _end->toString(QStringLiteral("dd.MM")) : QString(), _percent->text().trimmed()));
    _totals->setText(QStringLiteral("%1:   %2   ·   %3   ·   %4")
                         .arg(appText(QStringLiteral("total")), QString::number(count), DoubleFormatter::priceUZS(sum),
                              DoubleFormatter::priceUZS(salary)));
    // A period without rows still shows the result page, with totals of zero, but offers no
    // export.
    _excel->setVisible(!_rows.isEmpty());
    _pages->setCurrentIndex(1);
}

// Only the result is dropped. The employee, the days and the percent stay in the form, so one of
// them can be changed and the calculation repeated.
void SalaryCalculationDialog::recalculate()
{
    _rows.clear();
    _model->setRecords({});
    _resultShown = false;
    _excel->hide();
    _pages->setCurrentIndex(0);
}

void SalaryCalculationDialog::onExportExcel()
{
    if (_rows.isEmpty())
        return;
    const QString name = _employee ? _employee->fullname : QString();
    // The workbook is built before the file dialog opens, so pressing recalculate in the meantime
    // can't empty what gets saved.
    const till::Workbook book = workbook(name, _percent->text().trimmed(), _rows);
    const QString fileName = till::Workbook::safeFileName(QStringLiteral("ish_haqi_") + name + QStringLiteral(".xlsx"));
    QPointer<SalaryCalculationDialog> self(this);
    Async::unawaited(
        [](QPointer<SalaryCalculationDialog> self, till::Workbook book, QString fileName) -> QCoro::Task<> {
            std::optional<QString> path = co_await SaveFileDialog::ask(self, fileName);
            if (!path)
                co_return;
            // The file dialog may return a name without the extension: "march" is saved as
            // "march.xlsx".
            if (!path->endsWith(QStringLiteral(".xlsx")))
                *path += QStringLiteral(".xlsx");
            QString error;
            // Saving works on the coroutine's own copy and goes ahead even if the dialog has been
            // closed; only the error message needs it to exist.
            if (!book.save(*path, &error) && self)
                ShowToast::error(self, error);
        }(self, book, fileName),
        QStringLiteral("salary export"));
}
