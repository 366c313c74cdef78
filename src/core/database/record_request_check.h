#pragma once
// What a caller sends of a record's figures and states is a request,
// checked at the store or route every door of that record passes: a place,
// a product, an ingredient, a purchase, a stock movement, an inventory
// count, a marking. A figure the till's own screens could not have given
// (not finite, negative, past what the till holds) or a state that only the
// record's own step may set is refused with SaleRefused and the till's
// words before anything is stored (a route answers 400 with them).
//
// - A place's service percent is from 0 to 100, its service price finite,
//   not negative and within OrderRequestCheck::kMaxSum; its children too.
// - A product's price, and the first stock a new product brings, are finite,
//   not negative and within the till's bounds.
// - An ingredient's unit price likewise; the first stock of a new one is
//   finite, not negative and within kMaxQuantity.
// - A purchase buys: each line's amount is above zero, its price (when
//   given) not negative, and its total finite and not negative.
// - A stock movement a caller makes is a waste (a deduction) or a stock set
//   by hand, of an ingredient the till keeps, within what it holds.
// - A count's figures are finite and not negative; a count becomes
//   completed only by its completion.
// - A marking is registered in the warehouse or opened for sale by
//   portions; sold and refunded are set only by the sale and the refund.

#include "core/model/product_models/ingredient_model.h"
#include "core/model/product_models/shopping_model.h"
#include "core/model/place_models/place_model.h"
#include "core/model/product_models/product_model.h"
#include "core/model/warehouse_models/inventory_count_model.h"

#include <QString>

#include <optional>
#include <stdexcept>

// A copy of a record older than the one stored, whose write would put back
// what changed since it was read (a route answers 409 in the till's words).
class RecordCopyStale : public std::runtime_error {
public:
    RecordCopyStale() : std::runtime_error("the copy is older than the stored record") {}
};

// A list in a request longer than a day's work gives (a route answers 413
// in the till's words; nothing of it is stored).
class RequestListTooLong : public std::runtime_error {
public:
    RequestListTooLong() : std::runtime_error("a list in the request is longer than the till takes") {}
};

namespace RecordRequestCheck {

// The longest lists one request may bring: an order's lines, a purchase's
// lines, markings registered at once. The screens give one line or one
// scan at a time.
constexpr qsizetype kMaxOrderLines = 1000;
constexpr qsizetype kMaxPurchaseLines = 500;
constexpr qsizetype kMaxMarkingsPerRequest = 1000;
// Refuses a list of `size` elements past `bound` (RequestListTooLong).
void checkListLength(qsizetype size, qsizetype bound);

// Refuses the request with the till's words of `key`.
[[noreturn]] void refuse(const char* key);

void checkPlace(const Place& place);
// `isNew`: the product is not stored yet (its stock is its first).
void checkProduct(const Product& product, bool isNew);
// `stockGiven`: the copy brings a stock that is stored (a new ingredient's
// first); `priceGiven`: its unit price is stored.
void checkIngredient(const Ingredient& ingredient, bool stockGiven, bool priceGiven);
void checkPurchase(const Shopping& purchase);
// A count saved as it is being counted (never its completion).
void checkCountCopy(const InventoryCount& count);

// The stock movement kinds a caller may make through the routes.
bool callerMovementKind(const QString& type);
// A marking status a caller may register or set.
bool callerMarkingStatus(const QString& status);

} // namespace RecordRequestCheck
