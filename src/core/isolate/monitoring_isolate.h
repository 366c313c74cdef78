#pragma once
// The sales summary of a printout: one row per employee and one for the
// administrator, the amount sold per product, the sum paid per payment
// type and five totals, over the orders of a day or a range (every status).
//
// Message: "orders" (order JSON maps), "employees" (employee JSON maps),
// "percents" (service percent JSON maps). Answer, keeping the orders the
// printout shows them in:
//   "employeesMonitoring"  list of {"key", "employee" (JSON map), "total",
//                          "ordersCount", "earned"}: the employees in list
//                          order, then the row "admin"
//   "productsMonitoring"   list of {"key" (product id), "item" (line JSON
//                          map: the first line's product, the summed
//                          amount, placeId "")}, in order of first sale
//   "paymentMonitoring"    list of {"key", "sum"} in the order of the
//                          payment keys, only keys that occurred
//   "ordersTotalSumm", "placesTotalSumm", "ordersTotalProductSumm",
//   "orderPercentSumm" (service part plus fee part), "ordersCount"

#include <QVariantMap>

QVariantMap calculateMonitoringIsolate(const QVariantMap& message);
