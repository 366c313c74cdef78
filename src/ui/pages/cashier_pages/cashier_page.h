#pragma once
// The cashier's home page: a fixed sidebar (logo, the tabs "orders",
// "places" and "myOrders", the cashier's name and the logout) and the page
// of the chosen tab. Every opening starts on "orders"; a tab's page is
// built anew each time it is chosen.

#include <QPointer>
#include <QWidget>

class ProviderWatcher;
class AppStateWrapper;

class CashierPage : public QWidget {
    Q_OBJECT
public:
    explicit CashierPage(QWidget* parent = nullptr);

    int tabIndex() const { return _index; }
    void setTabIndex(int index);
    // The page of the chosen tab (none for an index without one).
    QWidget* currentTab() const { return _tab; }

    // The cashier logout: the employee becomes the placeholder without
    // rights, the whole draft is emptied (no right asked), and the start page
    // replaces the navigation stack.
    static void logout(QWidget* context);

private:
    ProviderWatcher* _watcher;
    AppStateWrapper* _wrapper;
    QPointer<QWidget> _tab;
    int _index = 0;
};
