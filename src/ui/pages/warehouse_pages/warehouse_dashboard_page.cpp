/*
 * Shows a warehouse keeper's dashboard, with a sidebar of three lists beside a body, and the sheet
 * for entering a purchase. The state wrapper calls `build`, which makes the sidebar and an empty
 * body and then calls `refresh` to fill it with the chosen list. A change in a watched provider
 * calls `refresh` again, while choosing an entry rebuilds the sidebar as well. The purchase sheet
 * gathers lines, sends them as one purchase and on success runs its callback, which invalidates
 * the shopping list so that it is read anew.
 */
#include "ui/pages/warehouse_pages/warehouse_dashboard_page.h"

#include "controllers/recipe_controller.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/network/warehouse_api.h"
#include "core/utils/async.h"
#include "core/utils/uuid.h"
#include "providers/catalogue_providers.h"
#include "providers/employee_provider.h"
#include "providers/provider_watcher.h"
#include "providers/warehouse_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/cashier_pages/cashier_page.h"
#include "ui/pages/shell_common.h"
#include "ui/screens/warehouse_screens/warehouse_form.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom_popup_menu.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

// The position is the entry number used throughout the page: 0 for ingredients, 1 for shopping, 2
// for suppliers. A new order here needs the same change in `select` and `refresh`.
const char* kDashboardEntryKeys[] = {"ingredients", "shopping", "suppliers"};

// With `logout` set, the index plays no part in the text or the object name, so the caller may
// pass any number.
QWidget* dashboardEntry(int index, bool selected, std::function<void()> onTap, bool logout = false)
{
    auto* label = new QLabel(appText(QString::fromLatin1(logout ? "logout" : kDashboardEntryKeys[index])));
    label->setContentsMargins(14, 12, 14, 12);
    label->setFont(selected ? AppFonts::extraBold(15) : AppFonts::medium(15));
    QString style;
    // The logout colour takes precedence over the selected look; an entry that is neither keeps an
    // empty style.
    if (logout)
        style = QStringLiteral("color: %1;").arg(AppColors::warning().name());
    else if (selected)
        style = QStringLiteral("color: %1; background: rgba(11, 194, 102, 26); border-radius: 10px;")
                    .arg(AppColors::primary().name());
    label->setStyleSheet(style);
    auto* button = new SimpleButton(label);
    button->setObjectName(logout ? QStringLiteral("dashboardLogout") : QStringLiteral("dashboardEntry%1").arg(index));
    button->setOnTap(std::move(onTap));
    return button;
}

// Adds an alignment to a plain cell, which the list rows need for their centred and right-hand
// columns.
WarehouseCell dashboardPlain(const QString& text, bool bold = false, QColor color = {}, Qt::Alignment align = Qt::AlignLeft)
{
    WarehouseCell c = WarehouseCell::plain(text, bold, color);
    c.align = align;
    return c;
}

} // namespace

WarehouseDashboardPage::WarehouseDashboardPage(QWidget* parent)
    : QWidget(parent), _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("WarehouseDashboardPage"));
    setProperty("routeName", QStringLiteral("WarehouseDashboardPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppStateWrapper([this](const AppColors& colors, const AppModel*) { return build(colors); }));
    // Providers become watched when `refresh` asks for them, so a list whose entry has not been
    // opened yet is not requested by this page.
    connect(_watcher, &ProviderWatcher::changed, this, &WarehouseDashboardPage::refresh);
}

// Runs again on every rebuild of the wrapper and makes a whole new tree. The colours are kept
// because `refresh` and the purchase sheet use them outside this call.
QWidget* WarehouseDashboardPage::build(const AppColors& colors)
{
    _colors = colors;
    auto* root = new QWidget;
    ListPageParts::paintPageBackground(root, colors);
    auto* row = new QHBoxLayout(root);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto* side = new QWidget;
    side->setObjectName(QStringLiteral("dashboardSidebar"));
    side->setFixedWidth(220);
    side->setStyleSheet(QStringLiteral("#dashboardSidebar { background: white; border-right: 1px solid #E5E7EB; }"));
    auto* sideCol = new QVBoxLayout(side);
    sideCol->setContentsMargins(12, 20, 12, 20);
    auto* title = new QLabel(appText(QStringLiteral("warehouse")));
    title->setFont(AppFonts::extraBold(18));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::primary().name()));
    sideCol->addWidget(title);
    auto* name = new QLabel;
    name->setObjectName(QStringLiteral("dashboardEmployee"));
    name->setStyleSheet(QStringLiteral("color: #888888;"));
    const QString fullname = globalContainer().read(currentEmployeeProvider).fullname;
    // The sidebar is 220 wide with margins of 12 on each side, which leaves 196; cutting the name
    // at 190 keeps it inside that space.
    name->setText(QFontMetrics(name->font()).elidedText(fullname, Qt::ElideRight, 190));
    sideCol->addWidget(name);
    sideCol->addSpacing(12);
    // The entries of an earlier build belong to the old tree, so their pointers are dropped before
    // new ones are collected.
    _entries.clear();
    for (int i = 0; i < 3; ++i) {
        QWidget* entry = dashboardEntry(i, i == _selected, [this, i] { select(i); });
        _entries.append(entry);
        sideCol->addWidget(entry);
    }
    sideCol->addStretch(1);
    sideCol->addWidget(dashboardEntry(0, false, [this] { logout(); }, true));
    row->addWidget(side);

    auto* host = new QWidget;
    _body = new QStackedLayout(host);
    row->addWidget(host, 1);
    // Must follow the creation of `_body`, which it fills with the list of the selected entry.
    refresh();
    return root;
}

// Numbers outside 0 to 2 are ignored, so `_selected` stays a valid index into the entry keys.
void WarehouseDashboardPage::select(int entry)
{
    if (entry < 0 || entry > 2)
        return;
    _selected = entry;
    // A list whose read failed is read again when its tab is shown again
    // (the main till may be reachable by now); a list read once is kept.
    ProviderContainer& cells = globalContainer();
    // The check runs before the rebuild below, so the body that is drawn next already watches the
    // new read and not the old error.
    if (entry == 0 && cells.read(remoteIngredientsProvider).hasError())
        cells.invalidate(remoteIngredientsProvider);
    if (entry == 1 && cells.read(remoteShoppingProvider).hasError())
        cells.invalidate(remoteShoppingProvider);
    if (entry == 2 && cells.read(remoteSuppliersProvider).hasError())
        cells.invalidate(remoteSuppliersProvider);
    // The rebuild goes through `build`, which marks the new entry in the sidebar and then fills
    // the body through `refresh`.
    if (auto* wrapper = findChild<AppStateWrapper*>())
        wrapper->rebuild();
}

void WarehouseDashboardPage::logout()
{
    // The same logout as the cashier's: the employee becomes the placeholder
    // without rights (so no later request carries the keeper's PIN), then the
    // start page.
    Employees::setSessionPin(QString());
    CashierPage::logout(this);
}

void WarehouseDashboardPage::openAddShopping()
{
    QPointer<WarehouseDashboardPage> self(this);
    // The callback captures nothing and works on the global container, so it does not depend on
    // this page still being there when the purchase is saved.
    auto* sheet = new RemoteAddShoppingScreen(_colors, [] { globalContainer().invalidate(remoteShoppingProvider); });
    // The sheet takes 60 percent of the window width, so a window of 1500 gives 900.
    pushDesktopModal(sheet, this, window()->width() * 0.6);
}

// Throws the current body away and draws the selected list from scratch, including its header
// buttons. It runs at the end of each `build` and on each change the watcher reports.
void WarehouseDashboardPage::refresh()
{
    // The watcher is connected in the constructor, so a change could arrive before the body has
    // been built.
    if (!_body)
        return;
    // Removing the widget from the layout is what lowers the count and ends the loop;
    // `deleteLater` alone would not. The delayed deletion matters because a button in this very
    // body can set off the refresh, and it must survive until its own handler has returned.
    while (_body->count() > 0) {
        QWidget* w = _body->widget(0);
        _body->removeWidget(w);
        w->deleteLater();
    }
    auto* page = new QWidget;
    auto* col = new QVBoxLayout(page);
    col->setContentsMargins(16, 12, 16, 12);
    QWidget* content = nullptr;
    if (_selected == 1) {
        auto* head = new QHBoxLayout;
        auto* title = new QLabel(appText(QStringLiteral("shopping")));
        title->setFont(AppFonts::extraBold(18));
        head->addWidget(title, 1);
        // One set of options serves both buttons. Colours and insets stay, while title, colouring
        // and tap handler are replaced before the second button is made.
        AppPrimaryButton::Options o;
        o.colors = _colors;
        o.title = QStringLiteral("⟳");
        o.color = Qt::white;
        o.textColor = AppColors::primary();
        o.insets = QMargins(14, 8, 14, 8);
        o.onTap = [] { globalContainer().invalidate(remoteShoppingProvider); };
        auto* refreshButton = new AppPrimaryButton(o);
        refreshButton->setObjectName(QStringLiteral("refreshShopping"));
        head->addWidget(refreshButton);
        o.title = QStringLiteral("+ ") + appText(QStringLiteral("add"));
        o.color = AppColors::primary();
        o.textColor = Qt::white;
        o.onTap = [this] { openAddShopping(); };
        auto* add = new AppPrimaryButton(o);
        add->setObjectName(QStringLiteral("addShopping"));
        head->addWidget(add);
        col->addLayout(head);
        // Watching returns the present state and also subscribes the page, so the answer to a
        // running read leads to another `refresh`.
        const AsyncValue<QList<Shopping>> list = _watcher->watch(remoteShoppingProvider);
        // A value is tested for before an error, so the error screen appears only when there is no
        // list to show. With neither, the loading view stands in.
        if (!list.hasValue()) {
            content = list.hasError() ? static_cast<QWidget*>(new AppErrorScreen(_colors)) : RefLoadingScreen();
        } else {
            auto* model = new WarehouseTableModel<Shopping>(
                [](const Shopping& s, int column) -> WarehouseCell {
                    // The first column has two lines: the local time of the purchase, and below it
                    // the number of items with the supplier and note where given. Three items from
                    // supplier A with the note "paid" read "3 products • A  paid" in English.
                    if (column == 0) {
                        WarehouseCell c = WarehouseCell::plain(
                            s.createdDate.toLocal().toQDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")), true);
                        QString second = QString::number(s.items.size()) + QLatin1Char(' ') + appText(QStringLiteral("products"));
                        if (s.supplierName)
                            second += QStringLiteral(" • ") + *s.supplierName;
                        if (s.note && !s.note->isEmpty())
                            second += QStringLiteral("  ") + *s.note;
                        c.second = second;
                        return c;
                    }
                    return dashboardPlain(DoubleFormatter::priceUZS(s.totalPrice), true, AppColors::primary(), Qt::AlignRight);
                },
                page);
            auto* table = new WarehouseTable(_colors, {{QString(), 4}, {QString(), 1, Qt::AlignRight}}, model, 70);
            table->hideHeader();
            model->setRecords(*list.value());
            // Every list sets `_model`, but the record type differs by entry: purchases,
            // suppliers, or ingredients paired with a row number. Code that uses it must know
            // which entry is selected.
            _model = model;
            content = table;
        }
    } else {
        // This branch serves entries 0 and 2, which have no header line with buttons; the shopping
        // entry is handled above.
        const bool suppliers = _selected == 2;
        if (suppliers) {
            const AsyncValue<QList<Supplier>> list = _watcher->watch(remoteSuppliersProvider);
            if (!list.hasValue()) {
                content = list.hasError() ? static_cast<QWidget*>(new AppErrorScreen(_colors)) : RefLoadingScreen();
            } else {
                auto* model = new WarehouseTableModel<Supplier>(
                    [](const Supplier& s, int column) -> WarehouseCell {
                        return column == 0 ? dashboardPlain(s.name)
                                           : dashboardPlain(s.phone.value_or(QString()), false, QColor(0x88, 0x88, 0x88));
                    },
                    page);
                // The model is a child of the body page, so it is destroyed together with the
                // table that shows it on the next refresh.
                auto* table = new WarehouseTable(_colors, {{QString(), 3}, {QString(), 2}}, model, 52);
                table->hideHeader();
                model->setRecords(*list.value());
                _model = model;
                content = table;
            }
        } else {
            const AsyncValue<QList<Ingredient>> list = _watcher->watch(remoteIngredientsProvider);
            if (!list.hasValue()) {
                content = list.hasError() ? static_cast<QWidget*>(new AppErrorScreen(_colors)) : RefLoadingScreen();
            } else {
                // Rows alternate: white, then the scaffold colour.
                const QColor odd = _colors.scaffoldBgColor();
                // The cell function receives a record but not its row, so each ingredient is
                // stored with its position for the alternating ground.
                auto* model = new WarehouseTableModel<std::pair<int, Ingredient>>(
                    [odd](const std::pair<int, Ingredient>& row, int column) -> WarehouseCell {
                        const Ingredient& g = row.second;
                        WarehouseCell c;
                        switch (column) {
                        case 0: c = dashboardPlain(g.name); break;
                        case 1:
                            // A quantity of zero or below is shown in the warning colour; one that
                            // is just above zero looks normal.
                            c = dashboardPlain(DoubleFormatter::toMeasure(g.quantity) + QLatin1Char(' ') + g.measure.value_or(QString()),
                                               true, g.quantity <= 0 ? AppColors::warning() : QColor(), Qt::AlignHCenter);
                            break;
                        // A missing unit price is shown as a price of 0.
                        default: c = dashboardPlain(DoubleFormatter::priceUZS(g.unitPrice.value_or(0)), false, {}, Qt::AlignRight);
                        }
                        c.ground = row.first % 2 == 1 ? odd : QColor(Qt::white);
                        return c;
                    },
                    page);
                auto* table = new WarehouseTable(_colors, {{QString(), 3}, {QString(), 1}, {QString(), 1}}, model, 48);
                table->hideHeader();
                QList<std::pair<int, Ingredient>> rows;
                // The size before the append is the index of the new row, so the pairs run 0, 1, 2
                // and so on, and the odd ones get the scaffold colour.
                for (const Ingredient& g : *list.value())
                    rows.append({int(rows.size()), g});
                model->setRecords(rows);
                _model = model;
                content = table;
            }
        }
    }
    // Each path above has set `content` by now, be it a table, the error screen or the loading
    // view.
    col->addWidget(content, 1);
    _body->addWidget(page);
}

// ------------------------------------------------------------------ purchase sheet

RemoteAddShoppingScreen::RemoteAddShoppingScreen(const AppColors& colors, std::function<void()> onSaved, QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _onSaved(std::move(onSaved))
    , _watcher(new ProviderWatcher(globalContainer(), this))
    , _pickedShown(new TextController({}, this))
    , _supplierShown(new TextController({}, this))
    , _amount(new TextController({}, this))
    , _price(new TextController({}, this))
    , _invoice(new TextController({}, this))
    , _note(new TextController({}, this))
{
    // The sheet keeps its lines in `_lines` and uses the model only to show them, so each change
    // to the lines must be followed by `refreshLines`.
    setObjectName(QStringLiteral("RemoteAddShoppingScreen"));
    // Both lists are watched as soon as the sheet is made, so that they can be loading before a
    // picker is tapped. `openMenu` reads whatever has arrived by then.
    _watcher->watch(remoteIngredientsProvider);
    _watcher->watch(remoteSuppliersProvider);
    _model = new WarehouseTableModel<RecipeItem>(
        [](const RecipeItem& line, int column) -> WarehouseCell {
            switch (column) {
            case 0: return WarehouseCell::plain(line.ingredient.name, true);
            case 1:
                return WarehouseCell::plain(DoubleFormatter::toMeasure(line.amount) + QLatin1Char(' ')
                                            + line.ingredient.measure.value_or(QString()));
            case 2:
                // The price of a line is optional, and "-" marks a line entered without one.
                return WarehouseCell::plain(line.price ? DoubleFormatter::price(*line.price) + QStringLiteral(" UZS")
                                                       : QStringLiteral("-"));
            default: return WarehouseCell::removeAction();
            }
        },
        this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const Shell::ScrollColumn scrolled = Shell::scrollColumn(QMargins(24, 24, 24, 24), 12);
    QScrollArea* scroll = scrolled.scroll;
    QVBoxLayout* col = scrolled.column;
    auto* title = new QLabel(appText(QStringLiteral("shopping")));
    title->setFont(AppFonts::extraBold(20));
    col->addWidget(title);
    auto* table = new WarehouseTable(colors, {{QString(), 3}, {QString(), 2}, {QString(), 2}, {QString(), 1}}, _model, 48);
    table->hideHeader();
    table->fitRows();
    // The remove cell in the last column reports its tap through this signal, and only the row
    // matters for it.
    connect(table, &WarehouseTable::actionTapped, this, [this](int row, int) { removeLine(row); });
    col->addWidget(table);

    // A picker is a button around a read-only field. The field shows the chosen name, while the
    // choice itself is kept in `_picked` or `_supplier`.
    auto picker = [&](const char* name, const QString& hint, TextController* shown, bool suppliers) {
        auto* button = new SimpleButton;
        button->setObjectName(QString::fromLatin1(name));
        auto* f = WarehouseForm::field(colors, {.name = QString::fromLatin1(name) + QStringLiteral("Field"),
                                                .hintKey = hint, .controller = shown, .readOnly = true});
        // Lets the mouse pass through the field, so the button around it receives the tap instead
        // of the field taking it.
        f->setAttribute(Qt::WA_TransparentForMouseEvents);
        button->setChild(f);
        // The name is captured as a bare pointer, which holds only because both callers pass
        // string literals. The same name finds the button again when the menu is placed.
        button->setOnTap([this, name, suppliers] { openMenu(name, suppliers); });
        return button;
    };
    col->addWidget(picker("ingredientPicker", QStringLiteral("productName"), _pickedShown, false));
    auto* numbers = new QHBoxLayout;
    numbers->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("amountField"), .hintKey = QStringLiteral("amount"),
                                                     .controller = _amount, .number = true}));
    numbers->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("priceField"), .hintKey = QStringLiteral("price"),
                                                     .controller = _price, .number = true}));
    col->addLayout(numbers);
    AppPrimaryButton::Options add;
    add.colors = colors;
    add.title = appText(QStringLiteral("add"));
    add.onTap = [this] { onAddItem(); };
    auto* addButton = new AppPrimaryButton(add);
    addButton->setObjectName(QStringLiteral("addItemButton"));
    col->addWidget(addButton);
    col->addWidget(picker("supplierPicker", QStringLiteral("supplierName"), _supplierShown, true));
    col->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("invoiceField"),
                                                 .hintKey = QStringLiteral("invoiceNumber"), .controller = _invoice}));
    col->addWidget(WarehouseForm::field(colors, {.name = QStringLiteral("noteField"), .hintKey = QStringLiteral("note"),
                                                 .controller = _note, .minLines = 2}));
    AppPrimaryButton::Options save;
    save.colors = colors;
    save.title = appText(QStringLiteral("save"));
    // The save runs on without anyone waiting for it, so the button's handler returns while the
    // purchase is still being sent.
    save.onTap = [this] { Async::unawaited(onSave(), QStringLiteral("RemoteAddShoppingScreen")); };
    auto* saveButton = new AppPrimaryButton(save);
    saveButton->setObjectName(QStringLiteral("saveShoppingButton"));
    col->addWidget(saveButton);
    col->addStretch(1);
    outer->addWidget(scroll);
    refreshLines();
}

void RemoteAddShoppingScreen::refreshLines()
{
    _model->setRecords(_lines);
}

// Builds the menu from the lists as they are now; a list that has not arrived yet adds no items.
// The handlers hold a guarded pointer, so a choice made after the sheet is gone does nothing.
void RemoteAddShoppingScreen::openMenu(const char* anchorName, bool suppliers)
{
    QPointer<RemoteAddShoppingScreen> self(this);
    QList<CustomPopupItem> items;
    if (suppliers) {
        // The first supplier item clears the choice, since a purchase may have no supplier. The
        // ingredient menu has no such item.
        items.append({QStringLiteral("-"), std::nullopt, [self] { if (self) self->pickSupplier(std::nullopt); }, std::nullopt});
        for (const Supplier& s : _watcher->watch(remoteSuppliersProvider).valueOr({}))
            items.append({s.name, std::nullopt, [self, s] { if (self) self->pickSupplier(s); }, std::nullopt});
    } else {
        for (const Ingredient& g : _watcher->watch(remoteIngredientsProvider).valueOr({}))
            items.append({g.name, std::nullopt, [self, g] { if (self) self->pickIngredient(g); }, std::nullopt});
    }
    // The anchor is looked up by object name, so the name must be the one that the picker gave its
    // button.
    WarehouseForm::openMenuAt(findChild<QWidget*>(QString::fromLatin1(anchorName)), _colors, items);
}

// Keeps the whole ingredient, because the line needs its id and measure; the text field is only
// for display.
void RemoteAddShoppingScreen::pickIngredient(const Ingredient& ingredient)
{
    _picked = ingredient;
    _pickedShown->setText(ingredient.name);
}

// An empty choice clears both the stored supplier and the shown name, so the two stay in step.
void RemoteAddShoppingScreen::pickSupplier(const std::optional<Supplier>& supplier)
{
    _supplier = supplier;
    _supplierShown->setText(supplier ? supplier->name : QString());
}

// Turns the inputs into one line. A product and a readable amount are required, and a missing one
// shows a toast and leaves the inputs as they were.
void RemoteAddShoppingScreen::onAddItem()
{
    if (!_picked) {
        ShowToast::error(this, appText(QStringLiteral("selectProductError")));
        return;
    }
    const std::optional<double> amount = WarehouseForm::readNumber(_amount->text());
    if (!amount) {
        ShowToast::error(this, appText(QStringLiteral("amountInputError")));
        return;
    }
    RecipeItem line;
    line.ingredient = *_picked;
    line.amount = *amount;
    // A price that cannot be read does not stop the line; it is stored without a price.
    line.price = WarehouseForm::readNumber(_price->text());
    // Lines are not merged, so adding the same product twice gives two lines.
    _lines.append(line);
    // Only the inputs of the line are cleared. Supplier, invoice number and note belong to the
    // whole purchase and stay.
    _picked.reset();
    _pickedShown->clear();
    _amount->clear();
    _price->clear();
    refreshLines();
}

void RemoteAddShoppingScreen::removeLine(int row)
{
    if (row < 0 || row >= _lines.size())
        return;
    // The id is copied first, because the removal below takes away the very line it is read from.
    const QString id = _lines.at(row).ingredient.id;
    // Removes by ingredient and not by row, so every line of that product goes. With the lines A,
    // B, A, a tap on the first leaves only B.
    _lines.removeIf([&](const RecipeItem& l) { return l.ingredient.id == id; });
    refreshLines();
}

// Makes a purchase from the present state of the sheet without changing it. Each call gives a new
// id and time.
Shopping RemoteAddShoppingScreen::build() const
{
    Shopping s;
    s.id = Uuid::v4();
    s.createdDate = DateTime::now();
    // Copied from the creation time, so both dates are exactly equal; a second call to `now` could
    // differ.
    s.updatedDate = s.createdDate;
    s.items = _lines;
    s.totalPrice = Shopping::linesTotal(_lines);
    const QString note = _note->text().trimmed();
    // A note of nothing but spaces is trimmed to nothing and left unset, and the invoice number
    // below is treated the same way.
    if (!note.isEmpty())
        s.note = note;
    if (_supplier) {
        s.supplierId = _supplier->id;
        s.supplierName = _supplier->name;
    }
    const QString invoice = _invoice->text().trimmed();
    if (!invoice.isEmpty())
        s.invoiceNumber = invoice;
    return s;
}

// Sends the purchase and ends in one of two ways: on success the sheet closes, on failure it stays
// open with its lines and inputs for another try.
QCoro::Task<> RemoteAddShoppingScreen::onSave()
{
    // A second tap while a purchase is being sent ends here, so it is not sent twice.
    if (_saving)
        co_return;
    if (_lines.isEmpty()) {
        ShowToast::error(this, appText(QStringLiteral("shoppingItemsError")));
        co_return;
    }
    // Set before the first suspension, because other taps can be handled as soon as the coroutine
    // waits.
    _saving = true;
    QPointer<RemoteAddShoppingScreen> self(this);
    // The purchase is built before the wait begins, so changes made to the sheet while it is being
    // sent are not part of it.
    const bool sent = co_await RecipeController::sendKeeperShopping(build());
    // The sheet may have been closed during the wait. No member may be touched before this check,
    // not even the saving flag.
    if (!self)
        co_return;
    _saving = false;
    // Sent for both outcomes and before the route is closed, so listeners hear of it while the
    // sheet still exists.
    Q_EMIT saveEnded(sent);
    if (sent) {
        ShowToast::success(this, appText(QStringLiteral("savedSuccessfully")));
        // The callback comes before the closing, as `_onSaved` is a member of the sheet.
        if (_onSaved)
            _onSaved();
        closeRouteOf(this);
    } else {
        ShowToast::error(this, appText(QStringLiteral("sorryErrorText")));
    }
}
