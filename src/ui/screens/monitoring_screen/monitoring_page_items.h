#pragma once
// The dashboard's totals block: three rows of two tiles and one wide tile.
// Each tile is an icon, its label followed by ": " and the value; money is
// shown as whole units with " UZS". Value labels are named "tile_<key>" by
// their label key (the order count "tile_totalOrders").

#include "core/config/app_colors.h"

#include <QHash>
#include <QWidget>

#include <utility>

class QGridLayout;
class QLabel;

class MonitoringPageItems : public QWidget {
    Q_OBJECT
public:
    explicit MonitoringPageItems(const AppColors& colors, QWidget* parent = nullptr);

    // The values in the order the dashboard hands them over.
    void buildMonitoringPageItems(qint64 ordersCount, double ordersSumm, double percentsSumm, double placePriceSumm,
                                  double totalProfit, double productMargin, double shoppingSumm);

    QString valueText(const QString& key) const;
    // Two columns of tiles, or one where they do not fit side by side.
    void setColumns(int columns);

private:
    QWidget* tile(const QString& key, bool wide);

    QList<QWidget*> _tiles;
    // The layout of each small tile and its value label.
    QList<std::pair<QGridLayout*, QLabel*>> _valueRows;
    int _columns = 2;

    AppColors _colors;
    QHash<QString, QLabel*> _values;
};
