#pragma once
// Purchases of ingredients ("shopping"), in the key-value box "shopping"
// under their ids. Saving a purchase books the stock movements of its lines
// and the purchase prices of its lines, then records the change in the
// cloud change outbox. It changes no ingredient's quantity or price: its
// caller does, without booking those changes a second time.

#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/shopping_model.h"
#include "core/utils/date_time.h"

#include <QDate>
#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class KeyValueBox;

class ShoppingDatabase {
public:
    // What saving `updated` over `stored` (none: a new purchase) changes in
    // stock: one line per ingredient whose summed amount differs, with the
    // signed difference as its amount, in the order the ingredients first
    // appear in `updated` and then in `stored` (removed ones). The line's
    // ingredient copy is that of the ingredient's last line in `updated`,
    // else of its first line in `stored`.
    static QList<RecipeItem> stockChanges(const Shopping& updated, const std::optional<Shopping>& stored);

    // Movements and prices go to the till's open object database.
    explicit ShoppingDatabase(QString boxName = QStringLiteral("shopping"));

    // A new purchase books every line's amount (note "shopping"). A stored
    // one books, per ingredient, the signed change of its amount summed over
    // all lines (note `updatedNote`, the caller's text for a changed
    // purchase in the language shown): a line the stored purchase did not
    // have books its whole amount, a removed line takes back what it had
    // added, an unchanged ingredient books nothing (see stockChanges). With
    // them, the purchase's price-history rows are written (replacing those
    // of an earlier save), the purchase is stored, SHOPPING_CREATED or
    // SHOPPING_UPDATED is recorded, and the caller's `ingredients` (their
    // stock and price as the purchase leaves them) are stored: all of it or
    // nothing (RecipeDatabase::storeStockChange), the failure reaching the
    // caller.
    QCoro::Task<> createShopping(Shopping shopping, QString updatedNote, QList<Ingredient> ingredients = {});
    // None when absent or unreadable.
    QCoro::Task<std::optional<Shopping>> getShopping(QString id);
    // Every readable purchase, in key order (unreadable ones logged
    // "Shopping fromMap():" and left out).
    QCoro::Task<QList<Shopping>> get();
    // The sum of totalPrice of the purchases made on the local days from
    // `start`'s to `end`'s, both included (only `start`'s day without an
    // end). A stored purchase of those days that cannot be read, or one
    // whose date cannot be read, fails the call. Reads only those days' purchases from a day index of the box
    // that the process keeps: the first call (and one after many changes)
    // builds it on a worker, decoding each purchase there once; later calls
    // read the few purchases changed since.
    QCoro::Task<double> getShoppingStats(DateTime start, std::optional<DateTime> end = std::nullopt);
    // The number of purchases get() gives (the readable ones), from the same
    // index.
    QCoro::Task<qint64> count();
    // Every local calendar day with purchases: their number and their summed
    // totalPrice. The stored purchases are decoded in a worker, never on the
    // event loop, and only their date and total are read: a purchase whose
    // date or total cannot be read is left out.
    struct DaySum {
        qint64 count = 0;
        double total = 0;
    };
    QCoro::Task<QHash<QDate, DaySum>> daySums();
    QCoro::Task<> clear();

private:
    QCoro::Task<std::shared_ptr<KeyValueBox>> box() const;

    QString _boxName;
};
