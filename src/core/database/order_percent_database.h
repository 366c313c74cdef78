#pragma once
// The service percents: named surcharges added to every order's total
// unless its place has `percentNull`. Box "percent", each `Percent` under
// its own id. A terminal lists the main till's percents; its own box is only
// a fallback when the main till gives no answer.

#include "core/database/app_database.h"
#include "core/database/order_database_repository.h"
#include "core/model/order_models/percent_model.h"

#include <QList>
#include <QString>

#include <optional>
#include <stdexcept>

// Raised by set and delete on a terminal: the percents it lists are the main
// till's, so a change of its own box would show nowhere. The controller shows
// it as an error toast.
class ServicePercentOnTerminal : public std::runtime_error {
public:
    ServicePercentOnTerminal() : std::runtime_error("Service percents are changed on the main till") {}
};

class OrderPercentDatabase : public AppDatabase, public OrderDatabaseRepository {
public:
    static inline const QString kBoxName = QStringLiteral("percent");

    explicit OrderPercentDatabase(ApiBase api = ApiBase(), OfflineQueueService* offlineQueue = nullptr);

    // Terminal: GET "percents" on the main till; without a 2xx answer (and
    // on a main till) every percent of the box in key order.
    QCoro::Task<QList<Percent>> get();
    // Always adds: the percent gets a new time-based id (the caller's record
    // carries it afterwards), is stored, and PERCENT_CREATED is recorded.
    // Throws ServicePercentOnTerminal on a terminal.
    QCoro::Task<> set(Percent& percent);
    // When stored: removes it and records PERCENT_DELETED. Throws
    // ServicePercentOnTerminal on a terminal.
    QCoro::Task<> delete_(QString id);
    QCoro::Task<std::optional<Percent>> getPercentById(QString id);
};

// The sums of an order's payment lines by kind, as whole numbers (the
// fraction dropped per line): `cash` of the lines named exactly "cash",
// `other` of all other lines. An order without payment lines is all cash:
// its price.
struct PaymentSplit {
    qint64 cash = 0;
    qint64 other = 0;

    bool operator==(const PaymentSplit&) const = default;
};
struct Order;
PaymentSplit calcPayments(const Order& order);
