/*
 * Builds all its widgets once in the constructor and later changes only what depends on state.
 * Draft changes arrive through the watcher's signal in syncWithDraft, which recomputes the sum,
 * writes it to the total label and pushes it into the paid field's controller. A tap on the
 * printing tile flips a flag and redraws the mark, and a resize turns the row of three boxes into
 * a column and back. The theme colours and the customer and seller texts are read during
 * construction only.
 */
#include "ui/screens/order_screens/orders_widgets/order_complete_screen.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "providers/order_set_provider.h"
#include "ui/pages/order_pages/orders_glyphs.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/box.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/text_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// Makes a label that takes its colour from the palette, not from a style sheet. The vertical
// centring is added here, so callers pass only a horizontal alignment. The label has no parent
// yet: the caller has to put it into a layout or a tile.
QLabel* text(const QString& value, const QFont& font, const QColor& color, Qt::Alignment align = Qt::AlignLeft)
{
    auto* l = new QLabel(value);
    l->setFont(font);
    l->setAlignment(align | Qt::AlignVCenter);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QLabel* icon(const QPixmap& pixmap)
{
    auto* l = new QLabel;
    l->setPixmap(pixmap);
    l->setFixedSize(24, 24);
    return l;
}

// The common frame of the total, the customer and seller boxes and the printing switch: card fill,
// a one pixel border and rounded corners. Heights are left to the callers, which need 56 for the
// sum and at least 64 for the boxes.
Box* tile(QWidget* content, const AppColors& colors, const QColor& border)
{
    auto* box = new Box(content);
    box->setFill(colors.cardColor());
    box->setBorder(border, 1);
    box->setRadius(12);
    box->setPadding(QMargins(14, 12, 14, 12));
    return box;
}

} // namespace

OrderCompleteScreen::OrderCompleteScreen(QWidget* parent)
    : QWidget(parent), _watcher(new ProviderWatcher(globalContainer(), this)), _paid(new TextController({}, this))
{
    setObjectName(QStringLiteral("orderCompleteScreen"));
    // Without a state source the default-constructed colours stay. The theme is read here once, so
    // a panel that is already built keeps the colours it started with.
    if (AppStateSource* state = AppStateSource::current())
        _colors = AppColors(state->snapshot().isDark);
    const QColor textColor = _colors.textColor();
    const QColor grey(0x75, 0x75, 0x75);
    const QColor accent = AppColors::primary();

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 24, 0, 0);
    column->setSpacing(16);

    // The draft's sum and the paid sum.
    auto* sums = new QHBoxLayout;
    sums->setSpacing(16);
    auto* totalBox = new QWidget;
    auto* totalColumn = new QVBoxLayout(totalBox);
    totalColumn->setContentsMargins(0, 0, 0, 0);
    totalColumn->setSpacing(6);
    totalColumn->addWidget(text(appText(QStringLiteral("totalOrderSumm")), AppFonts::weighted(500, 14), grey));
    // Made empty and kept in a member: syncWithDraft fills it at the end of the constructor and
    // again after each change of the draft.
    _totalText = text({}, AppFonts::extraBold(18), textColor, Qt::AlignHCenter);
    _totalText->setObjectName(QStringLiteral("orderCompleteTotal"));
    Box* totalTile = tile(_totalText, _colors, _colors.outlineColor());
    totalTile->setFixedHeight(56);
    totalColumn->addWidget(totalTile);
    sums->addWidget(totalBox, 1);

    auto* paidBox = new QWidget;
    auto* paidColumn = new QVBoxLayout(paidBox);
    paidColumn->setContentsMargins(0, 0, 0, 0);
    paidColumn->setSpacing(6);
    paidColumn->addWidget(text(appText(QStringLiteral("totalSumm")), AppFonts::weighted(500, 14), grey));
    AppTextField::Options field;
    // The field edits the panel's own controller. paidSumText reads the typed text from it and
    // syncWithDraft writes the new sum into it, so the field itself need not be kept.
    field.controller = _paid;
    field.colors = _colors;
    field.numberKeypad = true;
    field.textAlign = Qt::AlignHCenter;
    field.fillColor = _colors.cardColor();
    field.maxLines = 1;
    auto* paid = new AppTextField(field);
    paid->setObjectName(QStringLiteral("orderCompletePaid"));
    auto* paidFrame = new Box(paid);
    paidFrame->setBorder(accent, 1.5);
    paidFrame->setRadius(12);
    paidFrame->setFill(_colors.cardColor());
    paidFrame->setPadding(QMargins(4, 4, 4, 4));
    paidFrame->setFixedHeight(56);
    paidColumn->addWidget(paidFrame);
    sums->addWidget(paidBox, 1);
    column->addLayout(sums);

    // Customer, seller, printing.
    auto* boxes = new QBoxLayout(QBoxLayout::LeftToRight);
    // Kept because resizeEvent changes its direction. It is a plain QBoxLayout since QHBoxLayout
    // and QVBoxLayout are meant for one fixed direction.
    _boxes = boxes;
    boxes->setSpacing(16);
    // Adds one box to the row. With a value it shows a small caption above the value in bold;
    // without one it shows a single line made from keyEmpty. The lambda captures the constructor's
    // locals by reference, so it must not be kept or called after the constructor returns.
    auto infoBox = [&](const QPixmap& glyph, const QString& keyEmpty, const QString& keyLabel,
                       const std::optional<QString>& value, const QString& name) {
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addWidget(icon(glyph));
        if (value) {
            auto* texts = new QVBoxLayout;
            texts->setSpacing(0);
            texts->addWidget(text(appText(keyLabel), AppFonts::weighted(400, 12), grey));
            texts->addWidget(text(*value, AppFonts::weighted(700, 14), textColor));
            row->addLayout(texts, 1);
        } else {
            row->addWidget(text(appText(keyEmpty), AppFonts::weighted(500, 14), textColor), 1);
        }
        Box* box = tile(body, _colors, _colors.outlineColor());
        box->setObjectName(name);
        box->setMinimumHeight(64);
        boxes->addWidget(box, 1);
    };
    infoBox(ordersGlyphPixmap(OrderGlyph::person, 24, accent), QStringLiteral("addCustomer"), QStringLiteral("customer"),
            _customer ? std::optional<QString>(_customer->name) : std::nullopt, QStringLiteral("orderCompleteCustomer"));
    infoBox(ordersGlyphPixmap(OrdersGlyph::shield, 24, accent), QStringLiteral("selectSeller"), QStringLiteral("seller"),
            _seller ? std::optional<QString>(_seller->fullname) : std::nullopt, QStringLiteral("orderCompleteSeller"));

    auto* printBody = new QWidget;
    auto* printRow = new QHBoxLayout(printBody);
    printRow->setContentsMargins(0, 0, 0, 0);
    printRow->setSpacing(10);
    printRow->addWidget(icon(ordersGlyphPixmap(OrdersGlyph::printer, 24, accent)));
    printRow->addWidget(text(appText(QStringLiteral("printing")), AppFonts::weighted(700, 14), textColor), 1);
    // Starts empty; its tick and style come from updatePrintingMark. The fixed 26 by 26 size
    // belongs with the 13 pixel radius used there: half the side gives a full circle, so the two
    // must be changed together.
    _printingMark = text({}, AppFonts::weighted(700, 18), accent, Qt::AlignCenter);
    _printingMark->setObjectName(QStringLiteral("orderCompletePrintingMark"));
    _printingMark->setFixedSize(26, 26);
    printRow->addWidget(_printingMark);
    // The whole tile is wrapped in the button, so a tap anywhere on it flips the switch, not just
    // one on the mark.
    auto* printButton = new SimpleButton(tile(printBody, _colors, _colors.outlineColor()));
    printButton->setObjectName(QStringLiteral("orderCompletePrinting"));
    printButton->setMinimumHeight(64);
    printButton->setCursor(Qt::PointingHandCursor);
    printButton->setOnTap([this] { togglePrinting(); });
    boxes->addWidget(printButton, 1);
    column->addLayout(boxes);

    // The pair has no actions: each button does nothing (a button without an
    // action would close the top route, the page this panel sits in).
    ConfirmCancelButton::Options pair;
    pair.colors = _colors;
    pair.cancelText = appText(QStringLiteral("scheduleOrder"));
    pair.confirmText = appText(QStringLiteral("createOrder"));
    pair.cancelIcon = AppIcon::picker;
    pair.confirmIcon = AppIcon::check;
    pair.cancelColor = _colors.cardColor();
    pair.onCancel = [] {};
    pair.onConfirm = [] {};
    auto* buttons = new ConfirmCancelButton(pair);
    buttons->setObjectName(QStringLiteral("orderCompleteButtons"));
    column->addWidget(buttons);
    column->addStretch(1);

    // These lines come last because both calls write to labels made above. The direct call to
    // syncWithDraft shows the present draft at once, without waiting for a first change signal.
    connect(_watcher, &ProviderWatcher::changed, this, &OrderCompleteScreen::syncWithDraft);
    updatePrintingMark();
    syncWithDraft();
}

// The width is compared on every resize, so the layout follows in both directions: at 519 pixels
// the boxes are stacked, at 520 they stand side by side.
void OrderCompleteScreen::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Narrow: the three boxes one under the other.
    _boxes->setDirection(width() < 520 ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight);
}

QString OrderCompleteScreen::paidSumText() const
{
    return _paid->text();
}

void OrderCompleteScreen::togglePrinting()
{
    _printing = !_printing;
    updatePrintingMark();
}

// Draws the mark from _printing alone. Each state sets both the text and the complete style sheet,
// so nothing of the former state is left over: a filled circle with a tick when on, an empty grey
// ring when off.
void OrderCompleteScreen::updatePrintingMark()
{
    const QColor accent = AppColors::primary();
    _printingMark->setText(_printing ? QStringLiteral("✓") : QString());
    _printingMark->setStyleSheet(_printing ? QStringLiteral("QLabel { background: %1; color: white; border-radius: 13px; }")
                                                 .arg(accent.name())
                                           : QStringLiteral("QLabel { background: transparent; border: 2px solid #9E9E9E; "
                                                            "border-radius: 13px; }"));
}

// Reads the draft through the watcher and adds amount times price over its lines: 2 x 15000 and
// 0.5 x 40000 give 50000. An empty draft gives 0. A sum typed by hand lasts only until the next
// run, which puts the draft's sum back.
void OrderCompleteScreen::syncWithDraft()
{
    const QList<OrderItem> lines = _watcher->watch(orderSetProvider);
    double total = 0;
    for (const OrderItem& line : lines)
        total += line.amount * line.product.price;
    _total = total;
    _totalText->setText(DoubleFormatter::priceUZS(total));
    const QString value = DoubleFormatter::price(total) + QStringLiteral(" UZS");
    // An unchanged text is left alone, so the cursor and selection in the field are not disturbed
    // by a change that keeps the sum.
    if (_paid->text() == value)
        return;
    // The cursor stays where it was, cut to the length of the new text: position 10 in a text that
    // shrinks to 8 characters becomes 8. Without a valid selection it goes to 0. Passing the same
    // position twice leaves a bare cursor with nothing selected.
    const int cursor = _paid->hasValidSelection() ? std::min(int(_paid->selectionExtent()), int(value.size())) : 0;
    _paid->setValue(value, cursor, cursor);
}
