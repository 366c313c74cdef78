#pragma once
// The dashboard's totals block: three rows of two tiles and one wide tile.
// Each tile is an icon, its label followed by ": " and the value; money is
// shown as whole units with " UZS". Value labels are named "tile_<key>" by
// their label key (the order count "tile_totalOrders").

#include "core/config/app_colors.h"

#include <QHash>
#include <QWidget>

class QLabel;

class MonitoringPageItems : public QWidget {
    Q_OBJECT
public:
    explicit MonitoringPageItems(const AppColors& colors, QWidget* parent = nullptr);

    // The values in the order the dashboard hands them over.
    void buildMonitoringPageItems(qint64 ordersCount, double ordersSumm, double percentsSumm, double placePriceSumm,
                                  double totalProfit, double productMargin, double shoppingSumm);

    QString valueText(const QString& key) const;

private:
    QWidget* tile(const QString& key, bool wide);

    AppColors _colors;
    QHash<QString, QLabel*> _values;
};
