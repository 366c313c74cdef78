/*
 * Fills five text controllers from an optional supplier, lets the user edit them, and turns them
 * back into a Supplier on save. Both save() and deleteSupplier() finish asynchronously, so they
 * hold the widget through a QPointer and close its route only if it still exists. Deleting passes
 * through a confirmation dialog first, while saving runs straight from the confirm button.
 */
#include "ui/screens/warehouse_screens/add_supplier_screen.h"

#include "controllers/warehouse_controller.h"
#include "core/config/app_text.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/screens/warehouse_screens/warehouse_form.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

// The members are initialised in declaration order, so _supplier is already filled when the
// controllers read it; the parameter has been moved from by then. An absent optional field starts
// as empty text.
AddSupplierScreen::AddSupplierScreen(const AppColors& colors, std::optional<Supplier> supplier, QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _supplier(std::move(supplier))
    , _name(new TextController(_supplier ? _supplier->name : QString(), this))
    , _phone(new TextController(_supplier ? _supplier->phone.value_or(QString()) : QString(), this))
    , _contact(new TextController(_supplier ? _supplier->contactPerson.value_or(QString()) : QString(), this))
    , _address(new TextController(_supplier ? _supplier->address.value_or(QString()) : QString(), this))
    , _note(new TextController(_supplier ? _supplier->note.value_or(QString()) : QString(), this))
{
    setObjectName(QStringLiteral("AddSupplierScreen"));
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(14);
    if (_supplier) {
        auto* head = new QHBoxLayout;
        auto* title = new QLabel(_supplier->name);
        title->setFont(AppFonts::extraBold(20));
        head->addWidget(title, 1);
        auto* remove = new RowIconButton(colors, AppIcon::trash, AppColors::warning(), [this] { deleteSupplier(); });
        remove->setObjectName(QStringLiteral("deleteButton"));
        head->addWidget(remove);
        col->addLayout(head);
    }
    // Row order here is the order on screen. A further field needs a controller, a row in this
    // table and an assignment in save().
    const struct {
        const char* name;
        const char* hint;
        TextController* controller;
    } fields[] = {{"nameField", "productName", _name},
                  {"phoneField", "phone", _phone},
                  {"contactField", "contactPerson", _contact},
                  {"addressField", "address", _address},
                  {"noteField", "note", _note}};
    for (const auto& f : fields)
        col->addWidget(WarehouseForm::field(colors, {.name = QString::fromLatin1(f.name),
                                                     .hintKey = QString::fromLatin1(f.hint), .controller = f.controller}));
    col->addStretch(1);
    ConfirmCancelButton::Options buttons;
    buttons.colors = colors;
    // The button callback cannot await a task, so the coroutine is handed to Async::unawaited.
    buttons.onConfirm = [this] { Async::unawaited(save(), QStringLiteral("AddSupplierScreen")); };
    col->addWidget(new ConfirmCancelButton(buttons));
}

QCoro::Task<> AddSupplierScreen::save()
{
    // A name of spaces only trims to empty, so nothing is stored and the sheet stays open.
    const QString name = _name->text().trimmed();
    if (name.isEmpty() || _saving)
        co_return;
    auto text = [](TextController* c) -> std::optional<QString> {
        const QString t = c->text().trimmed();
        return t.isEmpty() ? std::nullopt : std::optional<QString>(t);
    };
    // Editing starts from a copy of the stored supplier, so values without a field here, such as
    // the id, are kept.
    Supplier s = _supplier ? *_supplier : Supplier(name);
    s.name = name;
    s.phone = text(_phone);
    s.contactPerson = text(_contact);
    s.address = text(_address);
    s.note = text(_note);
    // Set before the first suspension, so a second tap during the store returns at the check
    // above.
    _saving = true;
    QPointer<AddSupplierScreen> self(this);
    WarehouseController controller(std::make_shared<WidgetControllerContext>(this));
    co_await controller.saveSupplier(s);
    if (self)
        closeRouteOf(self);
}

void AddSupplierScreen::deleteSupplier()
{
    if (!_supplier)
        return;
    QPointer<AddSupplierScreen> self(this);
    // The id is copied because the callback runs later and must not read it through a widget that
    // may be gone.
    const QString id = _supplier->id;
    Async::unawaited(showConfirmDialog(
                         this,
                         [self, id] {
                             if (!self)
                                 return;
                             ListPageParts::runAction<WarehouseController>(self, [self, id](WarehouseController& c) -> QCoro::Task<> {
                                 co_await c.deleteSupplier(id);
                                 // Checked again, since the sheet can be destroyed while the
                                 // delete is awaited.
                                 if (self)
                                     closeRouteOf(self);
                             });
                         },
                         appText(QStringLiteral("deleteProductQuestion"))),
                     QStringLiteral("deleteSupplier"));
}
