/*
 * Editor for one money transaction, used both for a new entry and for changing a given one. The
 * choices live in fields of the page, and small setters keep each field and its displayed text in
 * step. The category and employee menus and the sign buttons are rebuilt as a whole when their
 * data changes, while the text controllers belong to the page and keep their text. save() puts the
 * fields together into a transaction and creates or updates it, depending on whether one was
 * given.
 */
#include "ui/pages/transactions_page/add_transaction_page.h"

#include "controllers/catalogue_controllers.h"
#include "core/config/app_text.h"
#include "core/database/transaction_category_database.h"
#include "core/extensions/double_formatter.h"
#include "core/model/transaction_model/transaction_isar.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/box.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <cmath>

namespace {

// The narrowest editor that shows two fields side by side.
constexpr int kPairedFieldsMinWidth = 520;

// A sign button: a ticked green circle while active, else an empty one.
QWidget* signButton(const AppColors& colors, const QString& title, bool active, SimpleButton::Action onTap,
                    const char* name)
{
    auto* content = new QWidget;
    auto* row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* icon = new QLabel;
    icon->setPixmap(appIconPixmap(active ? AppIcon::checkCircle : AppIcon::circleOutline, 24,
                                  active ? AppColors::primary() : QColor(Qt::black)));
    row->addWidget(icon);
    auto* text = new QLabel(title);
    text->setFont(AppFonts::medium(15));
    QPalette p = text->palette();
    p.setColor(QPalette::WindowText, colors.textColor());
    text->setPalette(p);
    row->addWidget(text, 1);
    auto* box = new Box(content);
    box->setFill(colors.scaffoldBgColor());
    box->setBorder(active ? AppColors::primary() : colors.dividerColor(), 1);
    box->setRadius(14);
    box->setPadding(QMargins(16, 12, 16, 12));
    auto* button = new SimpleButton(box);
    button->setOnTap(std::move(onTap));
    button->setObjectName(QString::fromLatin1(name));
    // Exposes the state as a property, so that it can be read from the button without looking at
    // its icon.
    button->setProperty("active", active);
    return button;
}

// Swaps the widget in a slot. The old one is hidden so that it leaves the layout at once, but
// deleted only later, because a tap inside it may be what led here. The QPointer becomes null if
// the widget was destroyed elsewhere, and nothing is removed then.
void replaceSlotWidget(QHBoxLayout* slot, QPointer<QWidget>& current, QWidget* next)
{
    if (current) {
        current->hide();
        current->deleteLater();
    }
    current = next;
    slot->addWidget(next);
}

} // namespace

// Drops the sign, which the editor keeps apart in _expense: a value of -1500 is shown as 1500 with
// the expense button active.
QString AddTransactionPage::amountText(double value)
{
    return DoubleFormatter::shortestText(std::fabs(value));
}

// The initialisers read _transaction and not the parameter, which has been moved from by then. The
// class must therefore declare _transaction ahead of _amount and _note.
AddTransactionPage::AddTransactionPage(const AppColors& colors, std::optional<Transaction> transaction, QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _transaction(std::move(transaction))
    , _amount(new TextController(_transaction ? amountText(_transaction->value) : QString(), this))
    , _note(new TextController(_transaction ? _transaction->note : QString(), this))
    , _paymentText(new TextController(QString(), this))
    , _categoryText(new TextController(QString(), this))
    , _employeeText(new TextController(QString(), this))
    , _categories(TransactionIsar::defaultCategories)
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("AddTransactionPage"));
    ListPageParts::paintPageBackground(this, colors);
    // For a new entry the fields keep their defaults. In an edit only a value below 0 is an
    // expense, so 0 opens as income, and an entry without a category gets the fallback name.
    if (_transaction) {
        _paymentType = _transaction->paymentType;
        _expense = _transaction->value < 0;
        _category = _transaction->category.value_or(QStringLiteral("Boshqa"));
        _employee = _transaction->employee;
    }
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(14);

    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    head->addWidget(new AppBackButton([this] { AppRouter::close(this); }));
    auto* title = new QLabel(appText(QStringLiteral("addTransactionLabel")));
    title->setObjectName(QStringLiteral("pageTitle"));
    title->setFont(AppFonts::extraBold(22));
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, colors.textColor());
    title->setPalette(tp);
    head->addWidget(title, 1);
    col->addLayout(head);

    {
        AppTextField::Options o;
        o.controller = _note;
        o.colors = colors;
        o.fillColor = colors.scaffoldBgColor();
        o.hint = appText(QStringLiteral("addNote"));
        o.minLines = 1;
        o.maxLines = 3;
        auto* note = new AppTextField(o);
        note->setObjectName(QStringLiteral("transactionNoteField"));
        col->addWidget(note);
    }

    auto* row1 = new QBoxLayout(QBoxLayout::LeftToRight);
    row1->setSpacing(12);
    // The rows listed in _pairs are the ones resizeEvent() switches between side by side and
    // stacked.
    _pairs << row1;
    row1->addWidget(ListPageParts::formField(colors, _amount, QStringLiteral("summ"), QStringLiteral("transactionAmountField"), false), 1);
    {
        QList<CustomPopupItem> items;
        // The menu shows the translated text but the handler keeps the key, which is what gets
        // stored.
        for (const QString& key : Transaction::values)
            items.append({appText(key), std::nullopt, [this, key] { setPaymentType(key); }, std::nullopt});
        auto* menu = new CustomPopupMenu(
            ListPageParts::formField(colors, _paymentText, QStringLiteral("paymentType"), QStringLiteral("transactionPaymentField"), true), colors,
            items);
        menu->setObjectName(QStringLiteral("transactionPaymentMenu"));
        row1->addWidget(menu, 1);
    }
    col->addLayout(row1);

    auto* row2 = new QBoxLayout(QBoxLayout::LeftToRight);
    row2->setSpacing(12);
    _pairs << row2;
    // The category and employee fields get a layout of their own, so that they can be replaced
    // without disturbing their place in the row.
    _categorySlot = new QHBoxLayout;
    _categorySlot->setContentsMargins(0, 0, 0, 0);
    row2->addLayout(_categorySlot, 1);
    _employeeSlot = new QHBoxLayout;
    _employeeSlot->setContentsMargins(0, 0, 0, 0);
    row2->addLayout(_employeeSlot, 1);
    col->addLayout(row2);

    auto* signs = new QHBoxLayout;
    signs->setSpacing(12);
    // refreshSign() finds this layout by its name, which works only once it has been added to the
    // page's layout, so that call has to come later.
    signs->setObjectName(QStringLiteral("signRow"));
    col->addLayout(signs);
    col->addStretch(1);
    ConfirmCancelButton::Options b;
    b.colors = colors;
    b.onConfirm = [this] { save(); };
    col->addWidget(new ConfirmCancelButton(b));

    // The text controllers of these three fields were created empty; the setters fill them from
    // the values chosen above.
    setPaymentType(_paymentType);
    setCategory(_category);
    setEmployee(_employee);
    // Offers the default categories until the stored list arrives below.
    rebuildCategoryField();
    // The field is built once now for the present state and again whenever the watcher reports a
    // change.
    connect(_watcher, &ProviderWatcher::changed, this, &AddTransactionPage::rebuildEmployeeField);
    rebuildEmployeeField();
    refreshSign();

    // Once per opening: the built-in categories followed by the user's own.
    QPointer<AddTransactionPage> self(this);
    Async::unawaited(
        [](QPointer<AddTransactionPage> self) -> QCoro::Task<> {
            const QStringList all = co_await TransactionCategoryDatabase().getAll();
            // The page can be closed while the database is read; the pointer is then null and the
            // list is dropped.
            if (self) {
                self->_categories = all;
                self->rebuildCategoryField();
            }
        }(self),
        QStringLiteral("transaction editor"));
}

void AddTransactionPage::setExpense(bool expense)
{
    _expense = expense;
    refreshSign();
}

void AddTransactionPage::setPaymentType(const QString& key)
{
    _paymentType = key;
    _paymentText->setText(appText(key));
}

// The name is shown as it is stored, without the text lookup that setPaymentType() does for its
// key.
void AddTransactionPage::setCategory(const QString& name)
{
    _category = name;
    _categoryText->setText(name);
}

// No employee empties the field; save() then falls back to the current employee.
void AddTransactionPage::setEmployee(const std::optional<Employee>& employee)
{
    _employee = employee;
    _employeeText->setText(employee ? employee->fullname : QString());
}

// Builds both buttons anew from _expense, so exactly one of them is active. The old ones are
// deleted later and not at once, since this usually runs inside the tap handler of one of them.
void AddTransactionPage::refreshSign()
{
    auto* signs = findChild<QHBoxLayout*>(QStringLiteral("signRow"));
    if (!signs)
        return;
    for (QPointer<QWidget>* b : {&_expenseButton, &_incomeButton})
        if (*b) {
            (*b)->hide();
            (*b)->deleteLater();
        }
    _expenseButton = signButton(_colors, appText(QStringLiteral("exitSumm")), _expense, [this] { setExpense(true); },
                                "exitSummButton");
    _incomeButton = signButton(_colors, appText(QStringLiteral("enterSumm")), !_expense, [this] { setExpense(false); },
                               "enterSummButton");
    signs->addWidget(_expenseButton, 1);
    signs->addWidget(_incomeButton, 1);
}

// The last entry opens the dialog for a new category instead of choosing one. The new menu reuses
// _categoryText, so the chosen name stays visible after a rebuild.
void AddTransactionPage::rebuildCategoryField()
{
    QList<CustomPopupItem> items;
    for (const QString& name : _categories)
        items.append({name, std::nullopt, [this, name] { setCategory(name); }, std::nullopt});
    items.append({QStringLiteral("+ ") + appText(QStringLiteral("addTransactionCategory")), std::nullopt,
                  [this] { openAddCategoryDialog(); }, AppColors::primary()});
    auto* menu = new CustomPopupMenu(
        ListPageParts::formField(_colors, _categoryText, QStringLiteral("transactionCategory"), QStringLiteral("transactionCategoryField"), true),
        _colors, items);
    menu->setObjectName(QStringLiteral("transactionCategoryMenu"));
    replaceSlotWidget(_categorySlot, _categoryField, menu);
}

void AddTransactionPage::rebuildEmployeeField()
{
    const AsyncValue<QList<Employee>> employees = _watcher->watch(employeeProvider);
    QWidget* next = nullptr;
    // A value is checked for first, so a list that is at hand is shown even if the state also
    // carries an error. Without either, the loading view is shown.
    if (employees.hasValue()) {
        QList<CustomPopupItem> items;
        // The first entry removes the chosen employee.
        items.append({appText(QStringLiteral("clearAll")), std::nullopt, [this] { setEmployee(std::nullopt); },
                      std::nullopt});
        const QList<Employee> listed = employees.valueOr({});
        for (const Employee& e : listed)
            items.append({e.fullname, std::nullopt, [this, e] { setEmployee(e); }, std::nullopt});
        auto* menu = new CustomPopupMenu(
            ListPageParts::formField(_colors, _employeeText, QStringLiteral("employees"), QStringLiteral("transactionEmployeeField"), true), _colors,
            items);
        menu->setObjectName(QStringLiteral("transactionEmployeeMenu"));
        next = menu;
    } else if (employees.hasError()) {
        next = RefErrorScreen(_colors, employees.errorText());
    } else {
        next = RefLoadingScreen();
    }
    replaceSlotWidget(_employeeSlot, _employeeField, next);
}

void AddTransactionPage::openAddCategoryDialog()
{
    auto* card = new QWidget;
    card->setObjectName(QStringLiteral("addCategoryDialog"));
    card->setMinimumWidth(360);
    auto* col = new QVBoxLayout(card);
    col->setContentsMargins(24, 24, 24, 20);
    col->setSpacing(14);
    auto* title = new QLabel(appText(QStringLiteral("addTransactionCategory")));
    title->setFont(AppFonts::extraBold(18));
    col->addWidget(title);
    // The card owns the controller, so it is destroyed together with the dialog.
    auto* name = new TextController(QString(), card);
    AppTextField::Options o;
    o.controller = name;
    o.colors = _colors;
    o.fillColor = _colors.scaffoldBgColor();
    o.hint = appText(QStringLiteral("transactionCategory"));
    o.maxLines = 1;
    o.autofocus = true;
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("newCategoryField"));
    col->addWidget(field);
    ConfirmCancelButton::Options b;
    b.colors = _colors;
    b.cancelText = appText(QStringLiteral("cancel"));
    b.confirmText = appText(QStringLiteral("add"));
    // The dialog's handler must not assume that the page still exists when it is confirmed, so it
    // holds a guarded pointer.
    QPointer<AddTransactionPage> self(this);
    b.onCancel = [card] { closeRouteOf(card); };
    b.onConfirm = [self, card, name] {
        // The text is copied before the route is closed, because closing may destroy the card and
        // with it the controller.
        const QString text = name->text();
        closeRouteOf(card);
        if (self)
            self->addCategory(text);
    };
    col->addWidget(new ConfirmCancelButton(b));
    pushAppDialog(card, this, QStringLiteral("AddTransactionCategoryDialog"));
}

// Stores a new category and chooses it. Spaces around the name are removed, and a name with
// nothing left is ignored without a message.
void AddTransactionPage::addCategory(const QString& typed)
{
    const QString name = typed.trimmed();
    if (name.isEmpty())
        return;
    QPointer<AddTransactionPage> self(this);
    Async::unawaited(
        [](QPointer<AddTransactionPage> self, QString name) -> QCoro::Task<> {
            TransactionCategoryDatabase store;
            // Adding is awaited before the list is read, so that the list reflects the new name.
            // Both happen even if the page has been closed meanwhile; only the update of the page
            // is skipped.
            co_await store.add(name);
            const QStringList all = co_await store.getAll();
            if (!self)
                co_return;
            self->_categories = all;
            // The new category becomes the chosen one, and the menu is then rebuilt from the new
            // list.
            self->setCategory(name);
            self->rebuildCategoryField();
        }(self, name),
        QStringLiteral("transaction editor"));
}

// Checks the amount, builds the transaction from the fields and passes it to the controller. An
// amount that cannot be read shows an error and leaves the page as it is, with nothing stored.
void AddTransactionPage::save()
{
    double amount = 0;
    if (!ListPageParts::readDecimal(_amount->text(), &amount)) {
        AppController(std::make_shared<WidgetControllerContext>(this)).error(appText(QStringLiteral("amountInputError")));
        return;
    }
    Transaction t;
    // The sign comes from the chosen button: 1500 is stored as -1500 for an expense and as 1500
    // for income.
    t.value = (_expense ? -1.0 : 1.0) * amount;
    t.note = _note->text().trimmed();
    t.paymentType = _paymentType;
    t.category = _category;
    // Works on a copy, so the fallback to the current employee goes into the entry without
    // changing the choice shown in the editor.
    std::optional<Employee> employee = _employee;
    if (!employee)
        employee = globalContainer().read(currentEmployeeProvider);
    t.employee = employee;
    if (_transaction) {
        // An edit keeps the entry's id and its date.
        t.id = _transaction->id;
        t.createdDate = _transaction->createdDate;
        // The action captures the transaction by value, as it may still be running after save()
        // has returned. The loading state is closed only after the update has finished.
        ListPageParts::runAction<TransactionController>(this, [t](TransactionController& c) -> QCoro::Task<> {
            co_await c.update(t);
            c.closeLoading();
        });
    } else {
        ListPageParts::runAction<TransactionController>(this, [t](TransactionController& c) -> QCoro::Task<> {
            co_await c.create(t);
            c.closeLoading();
        });
    }
}

// Stacks the paired fields below a width of 520 and puts them side by side from there on: 519
// stacks, 520 does not. A row that already has the right direction is left alone, which avoids a
// needless new layout on each resize.
void AddTransactionPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    const QBoxLayout::Direction direction = width() < kPairedFieldsMinWidth ? QBoxLayout::TopToBottom
                                                                            : QBoxLayout::LeftToRight;
    for (const QPointer<QBoxLayout>& pair : _pairs)
        if (pair && pair->direction() != direction)
            pair->setDirection(direction);
}
