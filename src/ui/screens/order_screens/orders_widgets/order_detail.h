#pragma once
// The read-only sheet of one order: who took it and when, its lines,
// customer, place charges, service percents, service fee, discount, payment
// lines and total, with a button that prints the customer receipt again.
// The administrator (role name "admin" in any letter case) gets a menu of
// corrections on the stored order: delete it, change its payment lines,
// refund its online payment, register a missing fiscal receipt or a fiscal
// refund. A long press on the status chip shows the raw fiscal data.
//
// The sheet shows the order it was opened with; it never reads the store
// again. Its total is the till's one order total (OrderDatabase::orderTotal)
// with the service percents configured now.

#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/percent_model.h"
#include "core/tax/qpos_models.h"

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

    // The administrator menu's entries for `order`, in menu order:
    // "delete", "paymentType", then "paymentRefunded" (a paid invoice),
    // "fiscalReceipt" (fiscalisation on, completed, no receipt yet) and
    // "fiscalRefund" (a receipt, not refunded).
    static QStringList adminActions(const Order& order, bool useFiscal);
    // The order with new payment lines and `updatedDate` = `now`; without an
    // "online" line the payment invoice goes.
    static Order withPaymentLines(const Order& order, QList<Percent> lines, const DateTime& now);
    // The order after a fiscal refund: "refunded" with the refund receipt's
    // sign, QR address, number, terminal and time.
    static Order refundedCopy(const Order& order, const QposReceiptInfo& refund);
    // The fiscal data dialog's seven label and value pairs ("—" for a
    // missing or empty value).
    static QList<QPair<QString, QString>> fiscalDebugPairs(const Order& order);
    // Opens that dialog (object name "fiscalDebugDialog").
    void showFiscalDebugInfo();

private:
    void print();
    void askDelete();
    void changePaymentLines();
    void askRefundPayment();
    void askFiscalReceipt();
    void askFiscalRefund();

    Order _order;
    std::optional<Employee> _viewer;
};
