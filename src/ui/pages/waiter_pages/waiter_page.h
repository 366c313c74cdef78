#pragma once
// The waiter's home page: the place grid as a page of its own, with the
// back button, the employee's orders and the profile.

#include <QWidget>

class TableChooseScreen;

class WaiterPage : public QWidget {
    Q_OBJECT
public:
    explicit WaiterPage(QWidget* parent = nullptr);
    TableChooseScreen* places() const { return _places; }

private:
    TableChooseScreen* _places;
};
