#pragma once
// The read-only sheet of one order: who took it and when, its lines,
// customer, place charges, service percents, service fee, discount, payment
// lines and total, with a button that prints the customer receipt again.
// The administrator (role name "admin" in any letter case) gets a menu
// that deletes the stored order.
//
// The sheet shows the order it was opened with; it never reads the store
// again. Its total is the till's one order total (OrderDatabase::orderTotal)
// with the service percents configured now.

#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/percent_model.h"

#include <QWidget>

#include <optional>

class OrderDetail : public QWidget {
    Q_OBJECT
public:
    // `percents`: the configured service percents, none while unknown;
    // `viewer`: the logged-in employee.
    OrderDetail(Order order, std::optional<QList<Percent>> percents, std::optional<Employee> viewer,
                QWidget* parent = nullptr);

    // Opens the sheet for `order` at the right edge, half the window wide,
    // with the process's service percents and logged-in employee.
    static void show(QWidget* context, const Order& order);

    // True for the role name "admin" in any letter case.
    static bool isAdmin(const std::optional<Employee>& employee);
    // Whole numbers keep one decimal: 10 -> "10.0", 12.5 -> "12.5".
    static QString percentText(double value);

private:
    void print();
    void askDelete();

    Order _order;
    std::optional<Employee> _viewer;
};
