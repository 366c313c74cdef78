#pragma once
// One customer in a side sheet: contact data, dates and note, and the
// customer's orders on two tabs, every order and the orders with a "debt"
// payment line, newest first, as order cards three to a row. The reload
// button reads both lists again.

#include "core/config/app_colors.h"
#include "core/model/other_models/customer_model.h"

#include <QPointer>
#include <QWidget>

class FilterChip;
class ProviderWatcher;
class QScrollArea;

class CustomerDetailScreen : public QWidget {
    Q_OBJECT
public:
    CustomerDetailScreen(Customer customer, const AppColors& colors, QWidget* parent = nullptr);

    // The information chips' texts, in order.
    QStringList infoTexts() const;
    void setOrdersTab(bool orders);
    bool ordersTab() const { return _ordersTab; }
    // The orders shown on the open tab (empty while loading).
    int shownOrders() const { return _shown; }
    void reloadOrders();

Q_SIGNALS:
    void ordersShown();

private:
    void refresh();

    Customer _customer;
    AppColors _colors;
    bool _ordersTab = true;
    int _shown = 0;
    ProviderWatcher* _watcher;
    QPointer<FilterChip> _ordersChip;
    QPointer<FilterChip> _debtChip;
    QPointer<QScrollArea> _content;
};
