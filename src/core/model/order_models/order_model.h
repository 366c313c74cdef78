#pragma once
// One customer order: where it is served, who opened it, its lines, how it is
// paid, its online invoice, discount, fee and fiscal receipt data.

#include "core/cloud/models/payment_invoice.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order_set_model.h"
#include "core/model/order_models/percent_model.h"
#include "core/model/other_models/customer_model.h"
#include "core/model/place_models/place_model.h"
#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <optional>

struct OrderIsar;

struct Order {
    // Empty until the order store assigns one.
    QString id;
    // The key of the order in the order collection, once stored.
    std::optional<qint64> isarId;
    QString createdDate;
    // The order's version for the store's version check.
    QString updatedDate;
    std::optional<QString> scheduledDate;
    std::optional<Customer> customer;
    Employee employee;
    // "opened", "completed", "refunded"; lists also test "cancelled" and
    // "confirmed".
    std::optional<QString> status;
    std::optional<double> realPrice;
    double price = 0;
    std::optional<double> feePercent;
    std::optional<QString> note;
    std::optional<double> discountValue;
    // "percent" or "fixed".
    std::optional<QString> discountType;
    std::optional<double> discountAmount;
    Place place;
    std::optional<QString> orderNumber;
    QList<OrderItem> products;
    QList<Percent> paymentTypes;
    std::optional<PaymentInvoice> paymentInvoice;
    std::optional<QString> fiscalSign;
    std::optional<QString> fiscalQrUrl;
    std::optional<qint64> fiscalReceiptSeq;
    std::optional<QString> fiscalTerminalId;
    std::optional<QString> fiscalDateTime;
    std::optional<QString> fiscalAppletVersion;
    std::optional<QString> fiscalReceiptId;
    // The `updatedDate` the sender of a change last saw; never stored.
    std::optional<QString> expectedUpdatedDate;

    static Order fromJson(const Json& j);
    // 27 keys (absent values as null), "expectedUpdatedDate" only when set.
    // The employee is written with an empty "pincode"; "orderNumber" falls
    // back to the id.
    Json toJson() const;
    static Order fromIsar(const OrderIsar& isar);

    // Forgets the fiscal receipt: sign, QR link, sequence, terminal, time,
    // applet version and receipt id.
    void clearFiscal();

    struct Changes {
        std::optional<Customer> customer = std::nullopt;
        std::optional<double> discountAmount = std::nullopt;
        std::optional<QString> fiscalAppletVersion = std::nullopt;
        std::optional<QString> fiscalDateTime = std::nullopt;
        std::optional<QString> fiscalQrUrl = std::nullopt;
        std::optional<QString> fiscalReceiptId = std::nullopt;
        std::optional<qint64> fiscalReceiptSeq = std::nullopt;
        std::optional<QString> fiscalSign = std::nullopt;
        std::optional<QString> fiscalTerminalId = std::nullopt;
        std::optional<QString> note = std::nullopt;
        std::optional<PaymentInvoice> paymentInvoice = std::nullopt;
        std::optional<QList<Percent>> paymentTypes = std::nullopt;
        std::optional<Place> place = std::nullopt;
        std::optional<double> price = std::nullopt;
        std::optional<QList<OrderItem>> products = std::nullopt;
        std::optional<QString> scheduledDate = std::nullopt;
        std::optional<QString> status = std::nullopt;
        std::optional<QString> updatedDate = std::nullopt;
        // Clears discountValue, discountType and discountAmount.
        bool setDiscountToNull = false;
        bool setPaymentInvoiceToNull = false;
    };
    // A given value replaces, an omitted one keeps; only the two flags clear.
    // The copy never carries `expectedUpdatedDate`.
    Order copyWith(Changes changes) const;
};
