#pragma once
// The stock movements of the warehouse ingredients (collection
// "WarehouseTransaction"): written by the sale deduction, purchases, waste,
// adjustments and inventory counts; read by date range, type and ingredient.
//
// A range of days runs from 00:00 of its first day to 00:00 of the day after
// its last, the upper bound excluded: a movement at exactly midnight belongs
// to one day only, and the last second of a day is kept.

#include "core/model/ingredient_models/ingredient_transaction.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "core/utils/date_time.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include <qcoro/qcorotask.h>

class Isar;
struct RecipeItem;

class WarehouseTransactionDatabase {
public:
    // Without a database given, every call uses the till's open one.
    explicit WarehouseTransactionDatabase(Isar* isar = nullptr) : _isar(isar) {}

    // Stores the movement in one write transaction; returns its new key.
    // An amount that is not a finite number is refused
    // (std::invalid_argument), as by bookMovement: stock is never moved by
    // NaN or infinity.
    qint64 add(WarehouseTransaction movement);

    // Books one movement of the line's ingredient by the line's signed
    // amount: a stock movement ("shopping_income" for 0 or more, else
    // "manual_adjustment", named by `note`, at the ingredient's unit price)
    // and its entry in the older movement log, both in one write
    // transaction. It changes no stock and records no cloud change; the
    // callers do.
    void bookMovement(const RecipeItem& line, const QString& note);
    // The two records bookMovement writes, for a caller that writes them in
    // a transaction of its own (with other records of the same change).
    struct Booking {
        WarehouseTransaction movement;
        IngredientTransaction logged;
    };
    static Booking bookingOf(const RecipeItem& line, const QString& note);

    // Movements on the days from `start` to `end` (their times of day are
    // ignored), of `type` when given, newest first.
    QList<WarehouseTransaction> getByDateRange(const DateTime& start, const DateTime& end,
                                               const std::optional<QString>& type = std::nullopt);
    // The same for any of `types`; each movement once, however often its type
    // is listed. No types, no movements.
    QList<WarehouseTransaction> getByDateRangeMultiType(const DateTime& start, const DateTime& end,
                                                        const QStringList& types);
    // One ingredient's movements (exact id), newest first.
    QList<WarehouseTransaction> getByIngredient(const QString& ingredientId);

    // The movements of `type` on the days from `start` to `end`, summed per
    // ingredient: one row per ingredient in the order of its last written
    // movement (last first), named as that movement names it, with the
    // summed quantity taken (minus the signed amounts, so a movement that
    // gave stock back counts against it) and its value at each movement's
    // unit price (none counts 0). Only the four fields are read from each
    // stored movement, no whole record is built.
    struct IngredientSum {
        QString ingredientId;
        QString ingredientName;
        double quantity = 0;
        double cost = 0;
        int count = 0; // movements summed
    };
    QList<IngredientSum> sumTakenByIngredient(const DateTime& start, const DateTime& end, const QString& type);

    // The same two reads off the event loop: workers with read-only
    // connections of their own read the stored movements straight from the
    // database file, each a run of keys (as many runs as the process has
    // cores, at most four), and their parts are joined in key order. The
    // results are those of the calls above (the sums are added part by part,
    // so their last bits may differ). A stored movement that cannot be read
    // is passed over instead of failing the whole read.
    QCoro::Task<QList<WarehouseTransaction>> getByDateRangeOffLoop(DateTime start, DateTime end);
    QCoro::Task<QList<IngredientSum>> sumTakenByIngredientOffLoop(DateTime start, DateTime end, QString type);

    // The values of the movements on the days from `start` to `end` that
    // brought stock in (amount above 0) and of all others, summed as they
    // are read (no record is built).
    struct InOut {
        double income = 0;
        double expense = 0;
    };
    InOut sumValuesInAndOut(const DateTime& start, const DateTime& end);
    // A page of those movements, last written first, and their number.
    QList<WarehouseTransaction> pageByDateRange(const DateTime& start, const DateTime& end, qint64 offset,
                                                qint64 limit);
    qint64 countByDateRange(const DateTime& start, const DateTime& end);

    static void requireFinite(double amount);

private:
    Isar& isar() const;
    Isar* _isar;
};
