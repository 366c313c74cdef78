#pragma once
// Background workers that group sold product amounts by category. Each is a
// pure function from a plain map to a plain map, run with Async::runWorker;
// they touch nothing but their argument.
//
// Input: {"day": ISO-8601 text, "orders": list of order JSON maps} and, for
// the product worker, "currentEmployee" (an employee JSON map); the category
// worker takes "rangeStart" (included) and "rangeEnd" (excluded), ISO-8601
// texts, instead of the day when both are given. "othersName" names the
// category of products without one.
//
// Result: category key (the category's id, "others" for products without a
// category) -> {"category": category JSON map, "products": product id ->
// {"product": product JSON map of the first line seen, "amount": the sum of
// every line of that product}}. The "others" entry carries a made-up
// category named by the translation of "others", id and updatedDate empty,
// index 999.

#include <QVariantMap>

// One employee's lines of the day: orders of the employee's id, or, for an
// administrator, of any administrator.
QVariantMap calculateProductOrderIsolate(const QVariantMap& input);
// Everybody's lines of the day or of the range.
QVariantMap calculateCategoryOrderIsolate(const QVariantMap& input);
