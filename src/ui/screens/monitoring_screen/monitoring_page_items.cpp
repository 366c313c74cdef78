/*
 * Builds seven labelled value tiles once, and afterwards only rearranges them and rewrites their
 * texts. The constructor fills _tiles in grid order, six small ones and then the wide one, while
 * tile() files each value label in _values under its key. setColumns moves the existing widgets
 * between a one-column and a two-column grid, and buildMonitoringPageItems looks the labels up by
 * key. Both therefore need the tiles to exist first, and the key strings must agree wherever they
 * are written.
 */
#include "ui/screens/monitoring_screen/monitoring_page_items.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"

#include <QGridLayout>
#include <algorithm>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

// The order here is the order on screen. Each key is also the text key of the label, part of the
// object names and the key in _values. The count of six is repeated in the constructor's loop and
// in setColumns, where index 6 is the wide tile, so a new key means changing those too.
const char* const kTileKeys[] = {"totalOrderSumm",       "totalOrders", "profitFromProducts", "profitFromPercents",
                                 "profitFromPlacePrice", "shopping"};

// Keys not named here, such as totalOrderSumm and profitFromProducts, get the payments icon.
AppIcon monitoringTileIcon(const QString& key)
{
    if (key == QLatin1String("totalOrders"))
        return AppIcon::receipt;
    if (key == QLatin1String("profitFromPercents"))
        return AppIcon::percent;
    if (key == QLatin1String("profitFromPlacePrice"))
        return AppIcon::diningTable;
    if (key == QLatin1String("shopping"))
        return AppIcon::upload;
    return AppIcon::payments;
}

} // namespace

MonitoringPageItems::MonitoringPageItems(const AppColors& colors, QWidget* parent) : QWidget(parent), _colors(colors)
{
    setObjectName(QStringLiteral("monitoringTotals"));
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(12);
    for (int i = 0; i < 6; ++i)
        _tiles << tile(QString::fromLatin1(kTileKeys[i]), false);
    _tiles << tile(QStringLiteral("totalProfit"), true);
    // Built in pairs; setColumns lays them out.
    _columns = 0;
    // The column count was just set to 0, which no clamped argument can equal. Left at its default
    // of 2, this call would return early and the tiles would never enter the grid.
    setColumns(2);
    // Zeros give every value label a text until the first real totals arrive.
    buildMonitoringPageItems(0, 0, 0, 0, 0, 0, 0);
}

void MonitoringPageItems::setColumns(int columns)
{
    columns = std::clamp(columns, 1, 2);
    if (columns == _columns)
        return;
    _columns = columns;
    auto* grid = static_cast<QGridLayout*>(layout());
    // Removing a widget from the layout does not delete it or change its parent, so the tiles keep
    // their texts through a change of columns.
    for (QWidget* t : _tiles)
        grid->removeWidget(t);
    // Tile 3 lands in row 1, column 1 with two columns, and in row 3, column 0 with one. The wide
    // tile follows in row 3 across both columns, or in row 6.
    for (int i = 0; i < 6; ++i)
        grid->addWidget(_tiles[i], i / columns, i % columns);
    grid->addWidget(_tiles[6], 6 / columns, 0, 1, columns);
    // The second column's stretch must go back to 0 in the one-column form, since the grid keeps
    // it even for an empty column and would reserve width there.
    for (int c = 0; c < 2; ++c)
        grid->setColumnStretch(c, c < columns ? 1 : 0);
    // One tile a row is a narrow window: each value goes under its label,
    // and the total takes a smaller type.
    if (QLabel* total = _values.value(QStringLiteral("totalProfit")))
        total->setFont(AppFonts::extraBold(columns == 1 ? 22 : 30));
    // The stretch moves together with the value. Under the label, column 1 takes the spare width
    // so that the label has room; beside it, column 2 does.
    for (const auto& [row, value] : _valueRows) {
        row->setContentsMargins(columns == 1 ? QMargins(12, 12, 12, 12) : QMargins(16, 14, 16, 14));
        row->setHorizontalSpacing(columns == 1 ? 8 : 10);
        row->removeWidget(value);
        if (columns == 1) {
            row->addWidget(value, 1, 1, 1, 2);
            row->setColumnStretch(2, 0);
            row->setColumnStretch(1, 1);
        } else {
            row->addWidget(value, 0, 2);
            row->setColumnStretch(1, 0);
            row->setColumnStretch(2, 1);
        }
    }
}

// The box is created without a parent and becomes a child of the page when setColumns adds it to
// the grid. Only small tiles enter _valueRows, so setColumns changes nothing inside the wide one
// but its font size.
QWidget* MonitoringPageItems::tile(const QString& key, bool wide)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("tileBox_") + key);
    box->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one box, so the background and rounding do not spread to the labels
    // inside it.
    box->setStyleSheet(QStringLiteral("#tileBox_%1 { background: %2; border-radius: 14px; }")
                           .arg(key, _colors.scaffoldBgColor().name()));
    auto* value = new QLabel;
    value->setObjectName(QStringLiteral("tile_") + key);
    QPalette vp = value->palette();
    vp.setColor(QPalette::WindowText, wide ? AppColors::primary() : _colors.textColor());
    value->setPalette(vp);
    auto* label = new QLabel(appText(key) + (wide ? QString() : QStringLiteral(": ")));
    QPalette lp = label->palette();
    lp.setColor(QPalette::WindowText, _colors.secondaryColor());
    label->setPalette(lp);
    if (wide) {
        auto* col = new QVBoxLayout(box);
        col->setContentsMargins(16, 14, 16, 14);
        label->setFont(AppFonts::medium(16));
        label->setAlignment(Qt::AlignCenter);
        value->setFont(AppFonts::extraBold(30));
        value->setAlignment(Qt::AlignCenter);
        col->addWidget(label);
        col->addWidget(value);
    } else {
        auto* row = new QGridLayout(box);
        row->setContentsMargins(16, 14, 16, 14);
        row->setHorizontalSpacing(10);
        row->setVerticalSpacing(4);
        auto* icon = new QLabel;
        icon->setPixmap(appIconPixmap(monitoringTileIcon(key), 22, AppColors::primary(), devicePixelRatioF()));
        row->addWidget(icon, 0, 0);
        label->setFont(AppFonts::medium(15));
        // A narrow tile breaks its label rather than cutting it.
        label->setWordWrap(true);
        value->setFont(AppFonts::extraBold(17));
        row->addWidget(label, 0, 1);
        row->addWidget(value, 0, 2);
        row->setColumnStretch(2, 1);
        _valueRows.append({row, value});
    }
    _values.insert(key, value);
    return box;
}

// The arguments do not follow the tile order: productMargin comes sixth but fills the third tile.
// Six of them are doubles in a row, so the compiler will not notice a swap. The total profit is
// shown as passed, not worked out here. The lookups are used unchecked, which relies on the
// constructor having made a tile for each key.
void MonitoringPageItems::buildMonitoringPageItems(qint64 ordersCount, double ordersSumm, double percentsSumm,
                                                   double placePriceSumm, double totalProfit, double productMargin,
                                                   double shoppingSumm)
{
    _values.value(QStringLiteral("totalOrderSumm"))->setText(DoubleFormatter::priceUZS(ordersSumm));
    _values.value(QStringLiteral("totalOrders"))->setText(QString::number(ordersCount));
    _values.value(QStringLiteral("profitFromProducts"))->setText(DoubleFormatter::priceUZS(productMargin));
    _values.value(QStringLiteral("profitFromPercents"))->setText(DoubleFormatter::priceUZS(percentsSumm));
    _values.value(QStringLiteral("profitFromPlacePrice"))->setText(DoubleFormatter::priceUZS(placePriceSumm));
    _values.value(QStringLiteral("shopping"))->setText(DoubleFormatter::priceUZS(shoppingSumm));
    _values.value(QStringLiteral("totalProfit"))->setText(DoubleFormatter::priceUZS(totalProfit));
}

// Gives the formatted text as displayed, or an empty string for a key that has no tile.
QString MonitoringPageItems::valueText(const QString& key) const
{
    QLabel* label = _values.value(key);
    return label ? label->text() : QString();
}
