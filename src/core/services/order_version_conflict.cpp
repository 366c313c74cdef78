/*
 * Builds the exception for an outdated order write; the two factories fill in what each side
 * knows, the sale or the stored date.
 */
#include "core/services/order_version_conflict.h"

#include "core/model/order_models/order_model.h"

namespace {
QString textOf(const QString& message)
{
    return QStringLiteral("OrderVersionConflict: ") + message;
}
} // namespace

// The base is initialised first, so textOf reads message before it is moved into _message.
OrderVersionConflict::OrderVersionConflict(QString message, std::optional<QString> currentUpdatedDate)
    : std::runtime_error(textOf(message).toStdString())
    , _message(std::move(message))
    , _currentUpdatedDate(std::move(currentUpdatedDate))
{
}

OrderVersionConflict OrderVersionConflict::fromRemote(std::shared_ptr<const Order> soldOrder)
{
    // No stored date is known here, so currentUpdatedDate stays empty.
    OrderVersionConflict conflict(
        QStringLiteral("Order konflikti — boshqa qurilma yangiroq holatni saqlagan"));
    conflict._soldOrder = std::move(soldOrder);
    return conflict;
}

OrderVersionConflict OrderVersionConflict::staleBaseline(const QString& expectedUpdatedDate,
                                                         const QString& storedUpdatedDate)
{
    // The stored date goes into the text and also, for callers, into currentUpdatedDate.
    return OrderVersionConflict(QStringLiteral("Stale baseline: klient ko'rgan updatedDate=")
                                    + expectedUpdatedDate + QStringLiteral(", serverda=")
                                    + storedUpdatedDate,
                                storedUpdatedDate);
}

QString OrderVersionConflict::toString() const
{
    return textOf(_message);
}
