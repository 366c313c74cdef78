/*
 * Shows the stored customers in a searchable list and holds the form that adds or edits one.
 * refresh() copies the provider's state into _customers, _status and _error, and refreshRows()
 * derives the visible rows and the state of the list from those three and the search text. New
 * data, a typed search and a rebuild of the widgets all end in refreshRows(), so the model and the
 * view are brought up to date in one place. Writes go to CustomerController through runAction; the
 * lists here are not touched by them and change when the watcher signals.
 */
#include "ui/pages/customer_pages/customers_page.h"

#include "controllers/catalogue_controllers.h"
#include "core/config/app_text.h"
#include "core/extensions/app_string.h"
#include "core/utils/date_time.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_router.h"
#include "ui/screens/customer_screens/customer_detail_screen.h"
#include "ui/screens/order_screens/customer_picker_sheet.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/text_controller.h"

#include <QListView>
#include <QStackedLayout>
#include <QVBoxLayout>

// ---------------------------------------------------------------- editor

AddCustomerScreen::AddCustomerScreen(const AppColors& colors, std::optional<Customer> customer, QWidget* parent)
    : QWidget(parent)
    , _customer(std::move(customer))
    , _name(new TextController(_customer ? _customer->name : QString(), this))
    , _phone(new TextController(_customer ? _customer->phone : QString(), this))
    , _address(new TextController(_customer ? _customer->address.value_or(QString()) : QString(), this))
    , _note(new TextController(_customer ? _customer->note.value_or(QString()) : QString(), this))
{
    // An absent customer means "add": the four controllers then start empty. They are children of
    // this screen, and save() reads the typed text from them, not from the field widgets.
    setObjectName(QStringLiteral("AddCustomerScreen"));
    ListPageParts::paintPageBackground(this, colors);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 32, 24, 24);
    col->setSpacing(10);
    // Labels and hints are keys for appText, not words to show, so each must exist in the text
    // tables. The last column is the object name given to the field widget.
    const struct {
        const char* label;
        const char* hint;
        TextController* text;
        const char* name;
    } fields[] = {{"customerName", "enterCustomerName", _name, "customerNameField"},
                  {"customerPhone", "enterCustomerPhone", _phone, "customerPhoneField"},
                  {"address", "enterAddress", _address, "customerAddressField"},
                  {"note", "addNote", _note, "customerNoteField"}};
    for (const auto& f : fields) {
        col->addWidget(ListPageParts::formLabel(colors, appText(QString::fromLatin1(f.label))));
        AppTextField::Options o;
        o.controller = f.text;
        o.colors = colors;
        o.fillColor = colors.scaffoldBgColor();
        o.hint = appText(QString::fromLatin1(f.hint));
        o.maxLines = 1;
        auto* field = new AppTextField(o);
        field->setObjectName(QString::fromLatin1(f.name));
        col->addWidget(field);
    }
    col->addStretch(1);
    ConfirmCancelButton::Options b;
    b.colors = colors;
    b.onConfirm = [this] { save(); };
    col->addWidget(new ConfirmCancelButton(b));
}

void AddCustomerScreen::save()
{
    // Editing starts from a copy of the stored customer, so the id, the creation date and whatever
    // else the form does not offer are carried over unchanged.
    Customer c = _customer.value_or(Customer());
    c.name = _name->text().trimmed();
    c.phone = _phone->text().trimmed();
    // A blank field is stored as an empty string and not as an absent value. Readers of address
    // and note therefore have to test for both, as detailText() does for the address.
    c.address = _address->text().trimmed();
    c.note = _note->text().trimmed();
    // One reading of the clock serves both dates, so a new customer has created equal to updated.
    // An existing one keeps its created date, even when that is absent.
    const DateTime now = DateTime::now();
    c.updated = now;
    if (!_customer)
        c.created = now;
    const bool existing = _customer.has_value();
    // The action holds its own copies of the record and the flag, so it does not depend on this
    // screen or its text controllers while it runs.
    ListPageParts::runAction<CustomerController>(this, [c, existing](CustomerController& ctl) {
        return existing ? ctl.update(c) : ctl.create(c);
    });
}

// ---------------------------------------------------------------- page

QString CustomersPage::detailText(const Customer& customer)
{
    // For the phone " 901234567 ", the address "Main street 5" and a creation date of 5 March
    // 2024, the result is "901234567  ·  Main street 5  ·  2024.03.05". The date is turned to
    // local time before it is formatted, because near midnight the day can differ from the stored
    // one.
    QStringList parts{customer.phone.trimmed()};
    if (customer.address && !customer.address->isEmpty())
        parts << *customer.address;
    // A customer stored without a creation date shows none.
    if (customer.created)
        parts << customer.created->toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd"));
    return parts.join(QStringLiteral("  ·  "));
}

CustomersPage::CustomersPage(std::function<void(const Customer&)> onSelect, QWidget* parent)
    : QWidget(parent)
    , _onSelect(std::move(onSelect))
    , _watcher(new ProviderWatcher(globalContainer(), this))
    , _search(new TextController({}, this))
{
    setObjectName(QStringLiteral("CustomersPage"));
    setProperty("routeName", QStringLiteral("CustomersPage"));
    // The model asks this function for one role of one record at a time. It needs nothing from the
    // page, and a role it does not know gives an empty QVariant.
    _model = new RecordListModel<Customer>(
        [](const Customer& c, int, int role) -> QVariant {
            switch (role) {
            case RecordRoles::Title: return c.name;
            case RecordRoles::Subtitle: return detailText(c);
            case RecordRoles::Leading: return AppString::initials(c.name);
            case RecordRoles::Key: return c.id;
            default: return {};
            }
        },
        {}, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppStateWrapper([this](const AppColors& colors, const AppModel*) { return build(colors); }));
    // Connected before the first refresh() below, so a change signalled from then on is not
    // missed.
    connect(_watcher, &ProviderWatcher::changed, this, &CustomersPage::refresh);
    refresh();
}

QWidget* CustomersPage::build(const AppColors& colors)
{
    // Kept because the sheets opened later by a tap or an edit need the same colours.
    _colors = colors;
    ActionRowDelegate::Style style;
    style.colors = colors;
    style.hoverable = true;
    // The position in this list is the action number that actionTapped reports: 0 edits and 1
    // deletes. Changing the order here means changing the handler below as well. In a picker the
    // list stays empty.
    if (!_onSelect)
        style.actions = {{AppIcon::pencil, colors.textColor(), QStringLiteral("edit")},
                         {AppIcon::trash, AppColors::warning(), QStringLiteral("delete")}};
    auto* delegate = new ActionRowDelegate(style);
    connect(delegate, &ActionRowDelegate::rowTapped, this, &CustomersPage::tapCustomer);
    connect(delegate, &ActionRowDelegate::actionTapped, this, [this](int row, int action, const QRect&) {
        // The model may have been refilled with fewer rows, so the row number is checked before it
        // is used.
        if (row < 0 || row >= _model->rowCount())
            return;
        const Customer c = _model->record(row);
        action == 0 ? editCustomer(c) : deleteCustomer(c);
    });
    const ListPageParts::ListBody parts = ListPageParts::listBody(
        colors,
        ListPageParts::header(colors, appText(QStringLiteral("customers")), _search,
                              [this](const QString& t) { onSearch(t); }),
        _model, delegate, [this] { editCustomer(std::nullopt); });
    // A rebuild puts a new list and stack here. They are guarded pointers, so they turn null if
    // the old widgets are deleted first, and the fresh widgets need refreshRows() to show the
    // present state.
    _list = parts.list;
    _stack = parts.stack;
    refreshRows();
    return parts.body;
}

void CustomersPage::refresh()
{
    const AsyncValue<QList<Customer>> customers = _watcher->watch(customerProvider);
    // 1 means there is a value, 2 an error without a value, and 0 neither yet. The numbers are
    // cast to ListPageParts::ListStatus, so they must keep step with that enum. A value wins over
    // an error.
    _status = customers.hasValue() ? 1 : customers.hasError() ? 2 : 0;
    _error = customers.errorText();
    // The list is also empty while loading or after an error, which is why _status travels beside
    // it.
    _customers = customers.valueOr({});
    refreshRows();
    // Sent last, so listeners find the model already holding the new rows.
    Q_EMIT customersShown();
}

// The argument is not used: refreshRows() reads the search controller itself, so both ways into it
// filter by the same text.
void CustomersPage::onSearch(const QString&)
{
    refreshRows();
}

bool CustomersPage::showsEmptyView() const
{
    // Index 3 is the empty view's place in the stack. Before build() has run there is no stack and
    // the answer is false.
    return _stack && _stack->currentIndex() == 3;
}

void CustomersPage::refreshRows()
{
    // The search keeps the customers whose name or phone holds the text.
    const QList<Customer> shown = CustomerPickerSheet::matching(_customers, _search->text());
    // Row numbers refer to this filtered list, so taps must look records up in the model and not
    // in _customers. A search without a match counts as empty too.
    _model->setRecords(shown);
    ListPageParts::showListState(_stack, ListPageParts::ListStatus(_status), _error, shown.isEmpty());
}

void CustomersPage::tapCustomer(int row)
{
    if (row < 0 || row >= _model->rowCount())
        return;
    const Customer c = _model->record(row);
    if (_onSelect) {
        // The function is copied first, so the object being called stays alive for the length of
        // the call, whatever becomes of the member.
        const auto onSelect = _onSelect;
        onSelect(c);
        AppRouter::close(this);
        return;
    }
    // The detail sheet asks for four fifths of the window, 1024 for a window 1280 wide, while the
    // editor takes the default sheet width.
    pushDesktopModal(new CustomerDetailScreen(c, _colors), this, ListPageParts::sheetWidth(this, window()->width() * 0.8));
}

void CustomersPage::editCustomer(const std::optional<Customer>& customer)
{
    pushDesktopModal(new AddCustomerScreen(_colors, customer), this, ListPageParts::sheetWidth(this));
}

void CustomersPage::deleteCustomer(const Customer& customer)
{
    // Only the id goes into the action, so it does not hold on to a record that the next refresh
    // may replace.
    const QString id = customer.id;
    ListPageParts::runAction<CustomerController>(this, [id](CustomerController& c) { return c.delete_(id); });
}
