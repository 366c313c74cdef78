/*
 * Lets someone enter counted stock per ingredient and shows at once how far it is from the
 * system's stock, in quantity and money. The screen owns a copy of the count and, beside it, a
 * list of cell texts with one entry per item at the same position. The table's records are only
 * row positions; its cells read both lists when they are drawn. A keystroke goes from the cell's
 * line editor through the model to setFieldText, which updates text and quantity and then redraws
 * the cells and the total. Saving and completing first read the texts again through readFields and
 * stop there when it refuses.
 */
#include "ui/screens/warehouse_screens/inventory_count_screen.h"

#include "controllers/warehouse_controller.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/screens/warehouse_screens/warehouse_form.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/widget_controller_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Must match the place of "actualQuantity" in the column list given to WarehouseTable, because
// flags, editing and the cell switch all test against it.
constexpr int kCountedColumn = 2;

// Zero gives an invalid colour, which stands for "no colour of its own"; refreshFigures tests for
// that and falls back to the normal text colour.
QColor countSignColour(double value)
{
    return value < 0 ? AppColors::warning() : value > 0 ? AppColors::primary() : QColor();
}

// The counted quantity of a cell: empty or not a number counts as 0.
double countedOf(const QString& text)
{
    // The fallback hides why a text was refused, so readFields checks the raw texts for non-finite
    // numbers before it relies on this result.
    return WarehouseForm::readNumber(text).value_or(0);
}

// The rows are the items' positions; the counted column is edited in place
// with a line editor, and every keystroke reaches the screen.
class InventoryCountItemsModel : public WarehouseTableModel<int> {
public:
    using WarehouseTableModel<int>::WarehouseTableModel;
    // Both callbacks are set by the screen after construction, so data and setData test them
    // before calling.
    std::function<QString(int)> editText;
    std::function<void(int, const QString&)> onEdited;
    bool editable = false;

    // Qt opens an editor only on a cell whose flags include ItemIsEditable; with `editable` false
    // the whole table stays closed to typing.
    Qt::ItemFlags flags(const QModelIndex& index) const override
    {
        Qt::ItemFlags f = WarehouseTableModel<int>::flags(index);
        if (editable && index.column() == kCountedColumn)
            f |= Qt::ItemIsEditable;
        return f;
    }
    // Editing must start from the typed text and not from the display text, which for an empty
    // cell is the hint.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::EditRole && index.column() == kCountedColumn && editText)
            return editText(index.row());
        return WarehouseTableModel<int>::data(index, role);
    }
    // Qt's delegates commit through here when an editor closes. The text has normally been
    // reported by the keystrokes already, so the callback then stores the same values again.
    // Redrawing is left to the callback too.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override
    {
        if (role != Qt::EditRole || index.column() != kCountedColumn || !onEdited)
            return false;
        onEdited(index.row(), value.toString());
        return true;
    }
};

// Reports edits to the model while the editor is still open, without waiting for the commit, so
// the difference and the total move during typing. The model is borrowed from the screen, not
// owned.
class InventoryCountDelegate : public WarehouseCellDelegate {
public:
    InventoryCountDelegate(const AppColors& colors, int rowHeight, InventoryCountItemsModel* model, QObject* parent)
        : WarehouseCellDelegate(colors, rowHeight, parent), _model(model)
    {
    }
    // The row is fixed when the editor opens. That holds because the screen sets its records once,
    // in the constructor, and does not reorder them afterwards.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override
    {
        auto* editor = new QLineEdit(parent);
        editor->setObjectName(QStringLiteral("countedEditor"));
        editor->setPlaceholderText(appText(QStringLiteral("actualQuantity")));
        editor->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
        editor->setFont(AppFonts::medium(14));
        const int row = index.row();
        InventoryCountItemsModel* model = _model;
        // textEdited fires for the user's typing but not for setText, so filling the editor from
        // the model does not report back as an edit. The editor is also the context object, which
        // ends the connection when it is deleted.
        QObject::connect(editor, &QLineEdit::textEdited, editor, [model, row](const QString& text) {
            if (model->onEdited)
                model->onEdited(row, text);
        });
        return editor;
    }
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // Leaves 8 pixels free on each side: a cell 56 high gets an editor 40 high.
        editor->setGeometry(option.rect.adjusted(8, 8, -8, -8));
    }

private:
    InventoryCountItemsModel* _model;
};

} // namespace

// The initialisers run in declaration order, so _readOnly must read the status from _count; the
// `count` parameter has been moved from by then.
InventoryCountScreen::InventoryCountScreen(InventoryCount count, const AppColors& colors, QWidget* parent)
    : QWidget(parent)
    , _count(std::move(count))
    , _colors(colors)
    , _readOnly(_count.status == InventoryCount::statusCompleted)
{
    setObjectName(QStringLiteral("InventoryCountScreen"));
    // Keeps _texts in step with the items, one text each. The cells, setFieldText and readFields
    // use one row number for both lists.
    for (const InventoryCountItem& item : _count.items)
        _texts << initialText(item.actualQuantity);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 16);
    col->setSpacing(14);

    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    // The side sheet is white in both themes: its own texts are dark on it.
    const QColor sheetInk(0x1F, 0x1F, 0x1F);
    auto* back = new RowIconButton(AppColors(false), AppIcon::close, sheetInk, [this] { closeRouteOf(this); });
    back->setObjectName(QStringLiteral("backButton"));
    head->addWidget(back);
    head->addWidget(ListPageParts::textLabel(appText(QStringLiteral("inventoryCount")), AppFonts::extraBold(20), sheetInk));
    // A count without a status is shown as a draft. It also stays editable, since only the
    // completed status sets _readOnly.
    const QString statusKey = _count.status.isEmpty() ? InventoryCount::statusDraft : _count.status;
    auto* status = ListPageParts::textLabel(appText(statusKey), AppFonts::extraBold(12), {});
    status->setObjectName(QStringLiteral("statusBadge"));
    status->setContentsMargins(10, 4, 10, 4);
    const QColor statusInk = _readOnly ? AppColors::primary() : QColor(0xF5, 0x9E, 0x0B);
    QColor statusGround = statusInk;
    statusGround.setAlpha(30);
    // HexArgb keeps the alpha that plain name() would drop: alpha 30 is 1e in hex, so the orange
    // ground becomes "#1ef59e0b", a faint tint behind text in the full colour.
    status->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 8px;")
                              .arg(statusInk.name(), statusGround.name(QColor::HexArgb)));
    head->addWidget(status);
    head->addStretch(1);
    // Hiding the buttons is not the only guard: save and complete are public and test _readOnly
    // themselves.
    if (!_readOnly) {
        head->addWidget(WarehouseForm::button(colors, "saveButton", QStringLiteral("save"), Qt::white, AppColors::primary(),
                                              AppColors::primary(), [this] { save(); }));
        head->addWidget(WarehouseForm::greenButton(colors, "completeButton", QStringLiteral("completed"), [this] { complete(); }));
    }
    col->addLayout(head);

    auto* summary = new QWidget;
    summary->setObjectName(QStringLiteral("countSummary"));
    summary->setAttribute(Qt::WA_StyledBackground);
    // The id selector limits the rule to this box, so the labels inside do not get a ground and
    // rounded corners of their own.
    summary->setStyleSheet(QStringLiteral("#countSummary { background: %1; border-radius: 12px; }")
                               .arg(colors.scaffoldBgColor().name()));
    auto* figures = new QHBoxLayout(summary);
    figures->setContentsMargins(16, 12, 16, 12);
    const auto figure = [&](const QString& key, QLabel* value) {
        auto* box = new QVBoxLayout;
        box->setSpacing(4);
        box->addWidget(ListPageParts::textLabel(appText(key), AppFonts::medium(13), colors.secondaryColor()));
        box->addWidget(value);
        figures->addLayout(box, 1);
    };
    auto* itemCount = ListPageParts::textLabel(QString::number(_count.items.size()), AppFonts::extraBold(18), colors.textColor());
    itemCount->setObjectName(QStringLiteral("itemCount"));
    figure(QStringLiteral("productCount"), itemCount);
    // Starts empty; refreshFigures fills it at the end of the constructor and after each edit.
    _total = ListPageParts::textLabel(QString(), AppFonts::extraBold(18), colors.textColor());
    _total->setObjectName(QStringLiteral("totalDifference"));
    figure(QStringLiteral("totalDifference"), _total);
    col->addWidget(summary);

    // The record is just an index, and the item is looked up on each call. An edit therefore needs
    // a redraw of the cells but no new records.
    auto* model = new InventoryCountItemsModel(
        [this](const int& row, int column) -> WarehouseCell {
            const InventoryCountItem& item = _count.items.at(row);
            // Counted minus held: 8 counted against 10 held gives -2 in the warning colour, 12
            // gives "+2" in the primary one.
            const double difference = item.actualQuantity - item.systemQuantity;
            switch (column) {
            case 0: return WarehouseCell::plain(item.ingredientName, true);
            case 1:
                return WarehouseCell::plain(DoubleFormatter::toMeasure(item.systemQuantity) + QLatin1Char(' ')
                                            + item.measure.value_or(QString()));
            case kCountedColumn: {
                // A read-only count shows the stored quantity with its measure. An editable one
                // shows the text exactly as typed, so a text that is no number stays visible while
                // it counts as 0.
                if (_readOnly)
                    return WarehouseCell::plain(DoubleFormatter::toMeasure(item.actualQuantity) + QLatin1Char(' ')
                                                + item.measure.value_or(QString()));
                // The cell looks like a field: the typed text, or the hint.
                const QString typed = _texts.value(row);
                WarehouseCell c = WarehouseCell::plain(typed.isEmpty() ? appText(QStringLiteral("actualQuantity")) : typed,
                                                       false, typed.isEmpty() ? _colors.secondaryColor() : QColor());
                c.badge = _colors.scaffoldBgColor();
                return c;
            }
            case 3: return WarehouseCell::plain(differenceText(difference), true, countSignColour(difference));
            default: {
                const double money = item.monetaryDifference();
                return WarehouseCell::plain(money == 0 ? QStringLiteral("-") : DoubleFormatter::priceUZS(money), false,
                                            countSignColour(money));
            }
            }
        },
        this);
    model->editable = !_readOnly;
    model->editText = [this](int row) { return _texts.value(row); };
    model->onEdited = [this](int row, const QString& text) { setFieldText(row, text); };
    _model = model;
    _table = new WarehouseTable(colors,
                                {{QStringLiteral("productName"), 3},
                                 {QStringLiteral("systemQuantity"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("actualQuantity"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("difference"), 2, Qt::AlignHCenter},
                                 {QStringLiteral("summ"), 2, Qt::AlignHCenter}},
                                model, 56);
    _table->setObjectName(QStringLiteral("countTable"));
    // A Qt view does not take ownership of its delegate, so the view is passed as parent to have
    // it deleted along with the view.
    _table->view()->setItemDelegate(new InventoryCountDelegate(colors, 56, model, _table->view()));
    // A tap anywhere in the row opens the counted cell, so the user need not hit that column.
    connect(_table, &WarehouseTable::rowTapped, this, [this](int row) {
        if (!_readOnly)
            _table->view()->edit(_model->index(row, kCountedColumn));
    });
    QList<int> rows;
    for (int i = 0; i < _count.items.size(); ++i)
        rows << i;
    // The cell callback and the editing hooks are in place before the rows appear, since drawing a
    // row calls them.
    model->setRecords(rows);
    col->addWidget(_table, 1);
    refreshFigures();
}

// Zero becomes an empty text so that the cell shows its hint; the empty text reads back as 0, so
// the quantity is unchanged. 12.5 becomes "12.50".
QString InventoryCountScreen::initialText(double actualQuantity)
{
    return actualQuantity > 0 ? WarehouseForm::fixed(actualQuantity, 2) : QString();
}

QString InventoryCountScreen::differenceText(double difference)
{
    // Only the plus is added by hand; a negative number brings its own sign from the formatter.
    if (difference == 0)
        return QStringLiteral("0");
    return (difference > 0 ? QStringLiteral("+") : QString()) + DoubleFormatter::toMeasure(difference);
}

// Keeps text and number in step. With 10 in the system, typing "8" stores the text "8" and the
// quantity 8, and the row then shows -2. A row outside the list or a read-only count is ignored.
void InventoryCountScreen::setFieldText(int row, const QString& text)
{
    if (_readOnly || row < 0 || row >= _texts.size())
        return;
    _texts[row] = text;
    _count.items[row].actualQuantity = countedOf(text);
    _model->refreshCells();
    refreshFigures();
}

// Signed sum, so gains and losses cancel out: -5000 and +3000 give -2000.
double InventoryCountScreen::totalDifference() const
{
    double total = 0;
    for (const InventoryCountItem& item : _count.items)
        total += item.monetaryDifference();
    return total;
}

void InventoryCountScreen::refreshFigures()
{
    const double total = totalDifference();
    _total->setText(DoubleFormatter::priceUZS(total));
    const QColor ink = countSignColour(total);
    // The fallback is needed because an invalid QColor names itself "#000000", which would paint a
    // zero total black in the dark theme too.
    _total->setStyleSheet(QStringLiteral("color: %1;").arg((ink.isValid() ? ink : _colors.textColor()).name()));
}

bool InventoryCountScreen::readFields()
{
    // All texts are checked before the first quantity is written, so a refusal leaves the items as
    // they were.
    for (const QString& text : std::as_const(_texts)) {
        if (WarehouseForm::isNonFinite(text))
            return false;
    }
    for (int i = 0; i < _texts.size(); ++i)
        _count.items[i].actualQuantity = countedOf(_texts[i].trimmed());
    return true;
}

void InventoryCountScreen::save()
{
    if (_readOnly)
        return;
    if (!readFields()) {
        ShowToast::error(this, appText(QStringLiteral("amountInputError")));
        return;
    }
    // The action captures its own copy of the count, so typing that goes on during the save does
    // not change what is being stored.
    ListPageParts::runAction<WarehouseController>(this, [count = _count](WarehouseController& c) {
        return c.updateInventoryCount(count);
    });
}

// Only asks; the work starts in completeConfirmed once the user agrees. The sheet may be gone by
// then, hence the guarded pointer in the callback.
void InventoryCountScreen::complete()
{
    if (_readOnly || _completing)
        return;
    QPointer<InventoryCountScreen> self(this);
    Async::unawaited(showConfirmDialog(
                         this,
                         [self] {
                             if (self)
                                 Async::unawaited(self->completeConfirmed(), QStringLiteral("completeInventoryCount"));
                         },
                         appText(QStringLiteral("completeInventoryCount"))),
                     QStringLiteral("completeInventoryCount"));
}

QCoro::Task<> InventoryCountScreen::completeConfirmed()
{
    // A second confirmation while the first runs completes nothing twice.
    if (_completing)
        co_return;
    if (!readFields()) {
        ShowToast::error(this, appText(QStringLiteral("amountInputError")));
        co_return;
    }
    // Set only after the fields were accepted; set earlier, a refused number would block each
    // later attempt.
    _completing = true;
    QPointer<InventoryCountScreen> self(this);
    WarehouseController controller(std::make_shared<WidgetControllerContext>(this));
    try {
        // The sheet can be closed while this waits, so after it the members are reached only
        // through `self`.
        co_await controller.completeInventoryCount(_count);
    } catch (...) {
        // A failure reopens the way for another try, and the exception travels on to the caller.
        // After success the flag stays set, because the sheet is closing.
        if (self)
            self->_completing = false;
        throw;
    }
    if (self)
        closeRouteOf(self);
}
