#pragma once
// A sale that is stored but not yet booked whole: collection
// "PendingSaleIsar". A close writes it in the same write transaction as the
// closed order and its income, and removes it once the sale's stock,
// ingredients, markings and outbox entries are all booked. Start-up finishes
// every record left behind by a kill, before the till serves.
//
// Each step is done once across kills:
//  - stock: the products' new amounts are written here before the product
//    box is written (under the products' locks), and the step is marked
//    done (with the movements of the ingredient step, or on its own) while
//    the locks are still held; an unfinished step writes the same amounts
//    again;
//  - ingredients: the plan of the new ingredient stock is stored here with
//    the movements (one transaction), the stock is written after, and the
//    step is marked done while the ingredients are still locked (or, when
//    its writes made the outbox entries planned with the movements, the
//    ingredients stay locked until the record is removed); an unfinished
//    step writes the planned stock again;
//  - markings: marked done when they have run (setting a status again
//    changes nothing);
//  - outbox: the entries (with their change ids, chosen when the sale was
//    stored) are written under those ids, so writing them again replaces
//    them instead of adding a second copy.

#include "core/database/object_db/isar_object.h"
#include "core/database/object_db/late.h"

#include <QString>

#include <optional>

class Isar;
template <class T>
class IsarSchema;
template <class T>
class IsarCollection;

namespace PendingKind {
// A close: stock (unless it moved when the order was written), ingredients,
// markings and the outbox entries of the stock, the income and the order.
inline const QString sale = QStringLiteral("sale");
// An order write: its stock change (setting `firstDecrease`) and the outbox
// entries of the stock and the order.
inline const QString orderWrite = QStringLiteral("orderWrite");
} // namespace PendingKind

struct PendingSaleIsar {
    qint64 isarId = isarAutoIncrement;
    // A PendingKind value.
    Late<QString> kind;
    // The order's id and store key.
    Late<QString> saleId;
    std::optional<qint64> orderKey;
    // The stock moves in this booking: a close's when it did not move when
    // the order was written; an order write's when it does.
    bool stockAtClose = false;
    // An order write's stock change: [{"productId", "amount"}, ...], the
    // amounts taken out (negative: given back), without a lower bound. A
    // close takes its order's lines, never below 0.
    std::optional<QString> stockLinesJson;
    // {"<product id>": new amount, ...} once computed; none before.
    std::optional<QString> stockTargetsJson;
    bool stockDone = false;
    // The ingredient step's plan, stored with its movements; none before.
    std::optional<QString> ingredientPlanJson;
    bool ingredientsDone = false;
    bool markingsDone = false;
    // The sale's outbox entries: groups of one entity and event,
    // [{"entity", "event", "ids", "entityIds"}, ...] (a record stored before
    // groups: [{"id", "entity", "event", "entityId"}, ...]).
    std::optional<QString> changesJson;
    // How many of the last of those entries the ingredient step's writes of
    // the stock are to make (planned with the movements, with their ids):
    // when the writes make just those, the step needs no mark of its own.
    // None (or 0): none planned.
    std::optional<qint64> plannedChanges;
    // Local ISO-8601 time of the close.
    std::optional<QString> createdDate;

    static const IsarSchema<PendingSaleIsar>& schema();
};

namespace GetPendingSaleIsarCollection {
IsarCollection<PendingSaleIsar> pendingSaleIsars(Isar& isar);
} // namespace GetPendingSaleIsarCollection
