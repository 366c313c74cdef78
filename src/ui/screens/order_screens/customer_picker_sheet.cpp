/*
 * Shows a searchable list of customers that follows its provider, and reports the tapped one
 * through a callback. The search text and the provider watcher both lead to refresh(), which reads
 * the customers again, filters them with matching() and replaces the model's records. A tap goes
 * to pick(), which takes the customer from that filtered model, closes the sheet and only then
 * calls back.
 */
#include "ui/screens/order_screens/customer_picker_sheet.h"

#include "core/config/app_text.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

CustomerPickerSheet::CustomerPickerSheet(std::function<void(const Customer&)> onPick, QWidget* parent)
    : QWidget(parent), _onPick(std::move(onPick)), _watcher(new ProviderWatcher(OrderTaking::container(), this)),
      _search(new TextController(QString(), this))
{
    setObjectName(QStringLiteral("customerPickerSheet"));
    setProperty("routeName", QStringLiteral("CustomersPage"));
    _model = new RecordListModel<Customer>(
        [](const Customer& c, int, int role) -> QVariant {
            if (role == RecordRoles::Title)
                return c.name;
            if (role == RecordRoles::Subtitle)
                return c.phone;
            if (role == RecordRoles::Key)
                return c.id;
            return {};
        },
        {}, this);

    // The sheet's ground is white in every theme: its texts are dark.
    const AppColors colors(false);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(8, 8, 8, 8);
    col->setSpacing(12);
    auto* title = new QLabel(appText(QStringLiteral("customers")));
    title->setFont(AppFonts::extraBold(20));
    title->setStyleSheet(QStringLiteral("color: #111;"));
    col->addWidget(title);
    AppTextField::Options o;
    o.controller = _search;
    o.colors = colors;
    o.hint = appText(QStringLiteral("search"));
    o.maxLines = 1;
    o.fillColor = QColor(0xF5, 0xF6, 0xF7);
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("customerSearchField"));
    col->addWidget(field);

    RecordDelegate::Style style;
    style.colors = colors;
    style.size = QSize(0, 56);
    style.gap = 4;
    style.striped = true;
    style.titlePx = 15;
    auto* list = new RecordListView(_model, new RecordDelegate(style));
    list->setObjectName(QStringLiteral("customerList"));
    connect(list, &QListView::clicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            pick(index.row());
    });
    auto* empty = new AppEmptyWidget;
    empty->setObjectName(QStringLiteral("customerListEmpty"));
    _stack = new QStackedWidget;
    // The order matters: refresh() selects the list as index 0 and the empty view as index 1.
    _stack->addWidget(list);
    _stack->addWidget(empty);
    col->addWidget(_stack, 1);

    connect(_search, &TextController::changed, this, &CustomerPickerSheet::refresh);
    connect(_watcher, &ProviderWatcher::changed, this, &CustomerPickerSheet::refresh);
    // Neither signal has to fire for the first fill; this call does it.
    refresh();
}

// Keeps the incoming order and looks for the text anywhere in the name or phone: " ANN " becomes
// "ann" and finds "Joanna". Text of spaces alone counts as empty. Spaces inside a phone number
// count, so "901" does not find "90 123".
QList<Customer> CustomerPickerSheet::matching(const QList<Customer>& customers, const QString& text)
{
    const QString needle = text.trimmed().toLower();
    if (needle.isEmpty())
        return customers;
    QList<Customer> found;
    for (const Customer& c : customers)
        if (c.name.toLower().contains(needle) || c.phone.toLower().contains(needle))
            found << c;
    return found;
}

// Starts from the full list each time, so shortening the search text brings customers back. When
// the provider has no value to give, an empty list stands in and the empty view is shown.
void CustomerPickerSheet::refresh()
{
    const QList<Customer> all = _watcher->watch(customerProvider).valueOr({});
    _model->setRecords(matching(all, _search->text()));
    _stack->setCurrentIndex(_model->rowCount() == 0 ? 1 : 0);
}

// The row counts within the filtered list on show, not within all customers; a row outside it is
// ignored and the sheet stays open.
void CustomerPickerSheet::pick(int row)
{
    if (row < 0 || row >= _model->rowCount())
        return;
    // The customer and the callback are copied to locals because closing the route may destroy
    // this sheet along with its model and _onPick. After closeRouteOf no member may be touched.
    // Calling back last also lets the caller open something else once the sheet has been told to
    // close.
    const Customer chosen = _model->record(row);
    auto onPick = _onPick;
    closeRouteOf(this);
    if (onPick)
        onPick(chosen);
}
