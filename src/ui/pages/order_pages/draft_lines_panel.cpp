/*
 * Shows one place's share of the order draft as a striped list with a total below it. The draft is
 * shared state in OrderTaking and may hold lines of other places too, so refresh filters it by
 * place id. The constructor builds the list and the label, draws once and then starts loading the
 * stored order; later draft changes come back through the watcher, which calls refresh again.
 */
#include "ui/pages/order_pages/draft_lines_panel.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/record_list.h"

#include <QLabel>
#include <QVBoxLayout>

DraftLinesPanel::DraftLinesPanel(Place place, bool, QWidget* parent)
    : QWidget(parent)
    , _place(std::move(place))
    , _watcher(new ProviderWatcher(OrderTaking::container(), this))
{
    setObjectName(QStringLiteral("orderPanel"));
    const AppColors colors(AppStateSource::current()->snapshot().isDark);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(12, 12, 12, 12);
    auto* title = new QLabel(appText(QStringLiteral("order")));
    title->setFont(AppFonts::extraBold(18));
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, colors.textColor());
    title->setPalette(tp);
    col->addWidget(title);
    _model = new RecordListModel<OrderItem>(
        [](const OrderItem& line, int, int role) -> QVariant {
            switch (role) {
            case RecordRoles::Title: return line.product.name;
            case RecordRoles::Subtitle:
                // An amount of 2 at a price of 15000 shows both factors and then their product,
                // 30000.
                return DoubleFormatter::toMeasure(line.amount) + QStringLiteral(" × ")
                       + DoubleFormatter::price(line.product.price) + QStringLiteral(" = ")
                       + DoubleFormatter::priceUZS(line.amount * line.product.price);
            case RecordRoles::Key: return line.product.id;
            default: return {};
            }
        },
        {}, this);
    RecordDelegate::Style style;
    style.colors = colors;
    style.size = QSize(0, 56);
    style.striped = true;
    _list = new RecordListView(_model, new RecordDelegate(style));
    _list->setObjectName(QStringLiteral("orderLines"));
    col->addWidget(_list, 1);
    _total = new QLabel;
    _total->setObjectName(QStringLiteral("orderTotal"));
    _total->setFont(AppFonts::extraBold(20));
    _total->setPalette(tp);
    col->addWidget(_total);
    connect(_watcher, &ProviderWatcher::changed, this, &DraftLinesPanel::refresh);
    refresh();
    // Started last, when the model, the total label and the change handler exist, so a draft
    // change made by the load finds a panel that can refresh.
    Async::unawaited(OrderTaking::loadOrderForPlace(_place.id), QStringLiteral("orderPanel"));
}

// Reading through the watcher is also what subscribes the panel to the draft. The first pass
// counts and sums the place's lines: 2 at 15000 and 0.5 at 40000 give 50000.
void DraftLinesPanel::refresh()
{
    // Read without copying a line: when every line is this place's (the
    // usual case) the panel shares the draft's list.
    const QList<OrderItem> draft = OrderTaking::watchDraft(_watcher);
    double sum = 0;
    qsizetype own = 0;
    for (const OrderItem& line : draft) {
        if (line.placeId != _place.id)
            continue;
        ++own;
        sum += line.amount * line.product.price;
    }
    QList<OrderItem> lines;
    // An empty draft takes this branch as well (0 equals 0) and clears the list. With three lines,
    // two of them this place's, own is 2 and the two are copied below.
    if (own == draft.size()) {
        lines = draft;
    } else {
        lines.reserve(own);
        for (const OrderItem& line : draft)
            if (line.placeId == _place.id)
                lines << line;
    }
    _model->setRecords(std::move(lines));
    _total->setText(DoubleFormatter::priceUZS(sum));
}
