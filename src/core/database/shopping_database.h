#pragma once
// Purchases of ingredients ("shopping"), in the key-value box "shopping"
// under their ids. Saving a purchase books the stock movements of its lines
// and the purchase prices of its lines, then records the change in the
// cloud change outbox. It changes no ingredient's quantity or price: its
// caller does, without booking those changes a second time.

#include "core/model/product_models/shopping_model.h"
#include "core/utils/date_time.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class KeyValueBox;

class ShoppingDatabase {
public:
    // Movements and prices go to the till's open object database.
    explicit ShoppingDatabase(QString boxName = QStringLiteral("shopping"));

    // A new purchase books every line's amount (note "shopping"). A stored
    // one books, per line, the change of its amount against the first stored
    // line of the same ingredient (note "shoppingUpdated"; a change of 0
    // too), and a line that the stored purchase did not have its whole
    // amount; removed lines book nothing. Then the purchase's price-history
    // rows are written (replacing those of an earlier save), the purchase is
    // stored and SHOPPING_CREATED or SHOPPING_UPDATED is recorded. A failed
    // booking stops the save before anything is stored or recorded.
    QCoro::Task<> createShopping(Shopping shopping);
    // None when absent or unreadable.
    QCoro::Task<std::optional<Shopping>> getShopping(QString id);
    // Every readable purchase, in key order (unreadable ones logged
    // "Shopping fromMap():" and left out).
    QCoro::Task<QList<Shopping>> get();
    // The sum of totalPrice of the purchases made on the local days from
    // `start`'s to `end`'s, both included (only `start`'s day without an
    // end). An unreadable stored purchase fails the call.
    QCoro::Task<double> getShoppingStats(DateTime start, std::optional<DateTime> end = std::nullopt);
    QCoro::Task<> clear();

private:
    QCoro::Task<std::shared_ptr<KeyValueBox>> box() const;

    QString _boxName;
};
