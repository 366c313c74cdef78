/*
 * Builds the ledger's heading and filter chips from a state handed in once, and reports each
 * choice through a callback. Nothing here changes that state, so a choice shows on the chips only
 * when the owner builds the filter anew with the new state. The employee and category chips sit in
 * slots of their own because their lists can arrive after the first build: the employee chip
 * follows its provider, while the category chip is replaced at most once, when the stored names
 * have been read.
 */
#include "ui/pages/transactions_page/transactions_filter.h"

#include "core/config/app_text.h"
#include "core/database/transaction_category_database.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/services/printer_services.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/state_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The chip gets an empty tap handler because the menu wrapped around it offers the items. The
// object name goes to the menu, not to the chip inside.
QWidget* filterChipMenu(const AppColors& colors, const char* name, const QString& label, bool selected,
                        QList<CustomPopupItem> items)
{
    auto* chip = new FilterChip(colors, label, selected, FilterChip::Look::filter, {});
    auto* menu = new CustomPopupMenu(chip, colors, std::move(items));
    menu->setObjectName(QString::fromLatin1(name));
    return menu;
}

QString capitalTranslated(const QString& key)
{
    return Printing::capitalized(appText(key));
}

} // namespace

// Month names follow the default locale; with an English one, 5 March 2025 reads "2025, 5-march".
QString TransactionsFilter::dayLabel(const QDate& day)
{
    return QLocale().toString(day, QStringLiteral("yyyy, d-MMMM")).toLower();
}

// The year is left out, so 28 December 2025 to 3 January 2026 reads "28.12 — 03.01".
QString TransactionsFilter::rangeLabel(const QDate& start, const QDate& end)
{
    return start.toString(QStringLiteral("dd.MM")) + QStringLiteral(" — ") + end.toString(QStringLiteral("dd.MM"));
}

TransactionsFilter::TransactionsFilter(TransactionsFilterState state, const AppColors& colors,
                                       TransactionsFilterCallbacks callbacks, QWidget* parent)
    : QWidget(parent)
    , _state(std::move(state))
    , _colors(colors)
    , _callbacks(std::move(callbacks))
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("TransactionsFilter"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 16, 24, 12);
    col->setSpacing(12);

    // Whole on a phone too: smaller there rather than cut.
    auto* title = new FittedTitle(appText(QStringLiteral("transactions")), AppFonts::extraBold(26));
    title->setObjectName(QStringLiteral("pageTitle"));
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, colors.textColor());
    title->setPalette(tp);
    AppPrimaryButton::Options e;
    e.colors = colors;
    e.title = appText(QStringLiteral("export"));
    e.onTap = [this] {
        // Export may be left unset. The other callbacks are called without such a check, so the
        // owner has to supply them.
        if (_callbacks.onExport)
            _callbacks.onExport();
    };
    e.insets = QMargins(20, 10, 20, 10);
    auto* exportButton = new AppPrimaryButton(e);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    // The title whole: where the button leaves it too little room, the
    // button goes under it.
    WrappingHeadRow::Options head;
    head.lead = title;
    head.movable = exportButton;
    col->addWidget(new WrappingHeadRow(head));

    auto* chipsHost = new QWidget;
    auto* chips = new FlowLayout(chipsHost, 8);

    // Employee: from the employee list, which may still load.
    auto* employeeHost = new QWidget;
    // The host holds the chip's place in the flow; a rebuilt chip added straight to the flow would
    // land at the end of the row.
    _employeeSlot = new QHBoxLayout(employeeHost);
    _employeeSlot->setContentsMargins(0, 0, 0, 0);
    chips->addWidget(employeeHost);
    // Later changes run the same function as the first call below, so loading, failure and a new
    // list share one path.
    connect(_watcher, &ProviderWatcher::changed, this, &TransactionsFilter::rebuildEmployeeChip);
    rebuildEmployeeChip();

    // Payment type: the keys of the ledger, in their order.
    {
        QList<CustomPopupItem> items;
        // "All" passes no value, which stands for no narrowing by payment type; the employee and
        // category menus do the same.
        items.append({appText(QStringLiteral("all")), std::nullopt,
                      [this] { _callbacks.onPaymentType(std::nullopt); }, std::nullopt});
        for (const QString& key : Transaction::values)
            items.append({capitalTranslated(key), std::nullopt, [this, key] { _callbacks.onPaymentType(key); }, std::nullopt});
        chips->addWidget(filterChipMenu(colors, "paymentTypeChip",
                                        _state.paymentType ? capitalTranslated(*_state.paymentType)
                                                           : appText(QStringLiteral("paymentType")),
                                        _state.paymentType.has_value(), items));
    }

    // Category: the built-in names until the stored list arrives.
    auto* categoryHost = new QWidget;
    _categorySlot = new QHBoxLayout(categoryHost);
    _categorySlot->setContentsMargins(0, 0, 0, 0);
    chips->addWidget(categoryHost);
    rebuildCategoryChip(TransactionIsar::defaultCategories);
    // The pointer goes in as a parameter and not as a capture: parameters are copied into the
    // coroutine's frame, while captures would die with the lambda object at the end of this
    // statement, before the read resumes.
    QPointer<TransactionsFilter> self(this);
    Async::unawaited(
        [](QPointer<TransactionsFilter> self) -> QCoro::Task<> {
            const QStringList all = co_await TransactionCategoryDatabase().getAll();
            // The filter may have been deleted during the read. An empty stored list leaves the
            // built-in names in place.
            if (self && !all.isEmpty())
                self->rebuildCategoryChip(all);
        }(self),
        QStringLiteral("transactions filter"));

    // Sign.
    {
        using Sign = TransactionFilter::Sign;
        QList<CustomPopupItem> items{
            {appText(QStringLiteral("all")), std::nullopt, [this] { _callbacks.onSign(Sign::all); }, std::nullopt},
            {appText(QStringLiteral("income")), std::nullopt, [this] { _callbacks.onSign(Sign::income); }, std::nullopt},
            {appText(QStringLiteral("outcome")), std::nullopt, [this] { _callbacks.onSign(Sign::expense); }, std::nullopt},
        };
        // Unlike the other menus, this chip reads "all" when nothing is chosen, not the name of
        // the filter.
        const QString label = _state.sign == Sign::all      ? appText(QStringLiteral("all"))
                              : _state.sign == Sign::income ? appText(QStringLiteral("income"))
                                                            : appText(QStringLiteral("outcome"));
        chips->addWidget(filterChipMenu(colors, "signChip", label, _state.sign != Sign::all, items));
    }

    // Day, then the range and its clear button.
    auto* day = new FilterChip(colors, dayLabel(_state.shownDay), !_state.rangeStart.has_value(), FilterChip::Look::filter,
                               [this] { _callbacks.onDay(); });
    day->setObjectName(QStringLiteral("dayChip"));
    chips->addWidget(day);
    // Dates are shown only when both ends are known. A start alone still highlights the range chip
    // and brings up the clear button, but leaves the general label.
    const bool ranged = _state.rangeStart && _state.rangeEnd;
    auto* range = new FilterChip(colors,
                                 ranged ? rangeLabel(*_state.rangeStart, *_state.rangeEnd)
                                        : appText(QStringLiteral("dateRange")),
                                 _state.rangeStart.has_value(), FilterChip::Look::filter, [this] { pickRange(); });
    range->setObjectName(QStringLiteral("rangeChip"));
    chips->addWidget(range);
    if (_state.rangeStart) {
        auto* clear = new FilterChip(colors, appText(QStringLiteral("dateRange")), false, FilterChip::Look::danger,
                                     [this] { _callbacks.onRange(std::nullopt, std::nullopt); });
        clear->setIcon(AppIcon::close);
        clear->setObjectName(QStringLiteral("clearRangeChip"));
        chips->addWidget(clear);
    }
    col->addWidget(chipsHost);
}

void TransactionsFilter::rebuildEmployeeChip()
{
    // Read anew on each call, so the chip matches what the provider holds at that moment: a menu
    // for a list, an error view for a failure, a loading view otherwise.
    const AsyncValue<QList<Employee>> employees = _watcher->watch(employeeProvider);
    if (_employeeChip)
        _employeeChip->deleteLater();
    QWidget* next = nullptr;
    if (employees.hasValue()) {
        QList<CustomPopupItem> items;
        items.append({appText(QStringLiteral("all")), std::nullopt, [this] { _callbacks.onEmployee(std::nullopt); },
                      std::nullopt});
        const QList<Employee> listed = employees.valueOr({});
        for (const Employee& e : listed)
            items.append({Printing::capitalized(appText(e.fullname)), std::nullopt, [this, e] { _callbacks.onEmployee(e); },
                          std::nullopt});
        next = filterChipMenu(_colors, "employeeChip",
                              _state.employee ? _state.employee->fullname : appText(QStringLiteral("employees")),
                              _state.employee.has_value(), items);
    } else if (employees.hasError()) {
        next = RefErrorScreen(_colors, employees.errorText());
    } else {
        next = RefLoadingScreen();
    }
    // Keeps the loading and error views from making the row taller than a chip.
    next->setMaximumHeight(38);
    _employeeChip = next;
    _employeeSlot->addWidget(next);
}

// Runs first with the built-in names and again if stored ones arrive. Names are shown as they are,
// untranslated, and the same text goes to the callback. The chip's label comes from the state, so
// a chosen category stays visible even when the list lacks it.
void TransactionsFilter::rebuildCategoryChip(const QStringList& categories)
{
    if (_categoryChip)
        _categoryChip->deleteLater();
    QList<CustomPopupItem> items;
    items.append({appText(QStringLiteral("all")), std::nullopt, [this] { _callbacks.onCategory(std::nullopt); },
                  std::nullopt});
    for (const QString& name : categories)
        items.append({name, std::nullopt, [this, name] { _callbacks.onCategory(name); }, std::nullopt});
    _categoryChip = filterChipMenu(_colors, "categoryChip",
                                   _state.category ? *_state.category : appText(QStringLiteral("transactionCategory")),
                                   _state.category.has_value(), items);
    _categorySlot->addWidget(_categoryChip);
}

// Asks for the start and then the end in two pickers, one after the other. The current range is
// passed in by value, so the coroutine needs the widget only as the pickers' parent and for the
// final callback.
void TransactionsFilter::pickRange()
{
    QPointer<TransactionsFilter> self(this);
    Async::unawaited(
        [](QPointer<TransactionsFilter> self, std::optional<QDate> start, std::optional<QDate> end) -> QCoro::Task<> {
            const QDate first(2025, 1, 1);
            const QDate today = QDate::currentDate();
            // The old start is preselected only if the range was complete.
            const std::optional<QDate> shownFrom = start && end ? start : std::nullopt;
            const std::optional<QDate> from =
                co_await showAppDatePicker(self, first, today, shownFrom, appText(QStringLiteral("startDate")));
            // Cancelling either picker, or losing the widget meanwhile, ends here without a
            // callback, so the current range stays as it was.
            if (!self || !from)
                co_return;
            const std::optional<QDate> shownTo = start && end ? end : std::optional<QDate>(*from);
            // The chosen start is the earliest day offered, which keeps the end from falling
            // before it: after 10 March the choice runs from 10 March to today, and picking the
            // same day gives a range of one day.
            const std::optional<QDate> to =
                co_await showAppDatePicker(self, *from, today, shownTo, appText(QStringLiteral("endDate")));
            if (!self || !to)
                co_return;
            // Both ends are reported in a single call, so the owner gets no half-chosen range from
            // here.
            self->_callbacks.onRange(*from, *to);
        }(self, _state.rangeStart, _state.rangeEnd),
        QStringLiteral("transactions filter"));
}
