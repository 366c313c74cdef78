#pragma once
// Raised when a stored order changed after the writer read it: by the order
// store's own version check on a main till, and by a terminal's remote store
// when the main till answers a write with HTTP 409. It is the one exception
// that callers of order writes must handle.

#include <QString>

#include <memory>
#include <optional>
#include <stdexcept>

struct Order;

class OrderVersionConflict : public std::runtime_error {
public:
    explicit OrderVersionConflict(QString message, std::optional<QString> currentUpdatedDate = std::nullopt);

    // The main till refused a terminal's write with 409; `soldOrder` is the
    // sale the answer carried when the refused write was a close of an order
    // another close has already sold.
    static OrderVersionConflict fromRemote(std::shared_ptr<const Order> soldOrder = nullptr);
    // The writer started from `expectedUpdatedDate`, the stored order carries
    // `storedUpdatedDate`.
    static OrderVersionConflict staleBaseline(const QString& expectedUpdatedDate,
                                              const QString& storedUpdatedDate);

    const QString& message() const { return _message; }
    // The stored order's `updatedDate`, when the check that raised it knows it.
    const std::optional<QString>& currentUpdatedDate() const { return _currentUpdatedDate; }
    // The sale that made a close come too late, when the main till named it.
    const std::shared_ptr<const Order>& soldOrder() const { return _soldOrder; }
    // "OrderVersionConflict: " followed by the message.
    QString toString() const;

private:
    QString _message;
    std::optional<QString> _currentUpdatedDate;
    std::shared_ptr<const Order> _soldOrder;
};
