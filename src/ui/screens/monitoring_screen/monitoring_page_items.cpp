#include "ui/screens/monitoring_screen/monitoring_page_items.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {

const char* const kTileKeys[] = {"totalOrderSumm",       "totalOrders", "profitFromProducts", "profitFromPercents",
                                 "profitFromPlacePrice", "shopping"};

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
        grid->addWidget(tile(QString::fromLatin1(kTileKeys[i]), false), i / 2, i % 2);
    grid->addWidget(tile(QStringLiteral("totalProfit"), true), 3, 0, 1, 2);
    buildMonitoringPageItems(0, 0, 0, 0, 0, 0, 0);
}

QWidget* MonitoringPageItems::tile(const QString& key, bool wide)
{
    auto* box = new QWidget;
    box->setObjectName(QStringLiteral("tileBox_") + key);
    box->setAttribute(Qt::WA_StyledBackground);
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
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(16, 14, 16, 14);
        row->setSpacing(10);
        auto* icon = new QLabel;
        icon->setPixmap(appIconPixmap(monitoringTileIcon(key), 22, AppColors::primary(), devicePixelRatioF()));
        row->addWidget(icon);
        label->setFont(AppFonts::medium(15));
        value->setFont(AppFonts::extraBold(17));
        row->addWidget(label);
        row->addWidget(value, 1);
    }
    _values.insert(key, value);
    return box;
}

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

QString MonitoringPageItems::valueText(const QString& key) const
{
    QLabel* label = _values.value(key);
    return label ? label->text() : QString();
}
