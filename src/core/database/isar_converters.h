#pragma once
// Conversions from records to the stored objects of the object database.
// Each builds a new object; a collection object gets the auto-increment
// marker as its key, so a caller that overwrites a stored object copies the
// stored key in before the put.

#include <QSet>
#include <QString>

struct Order;
struct OrderIsar;
struct OrderItem;
struct OrderItemIsar;
struct Product;
struct ProductIsar;
struct Category;
struct CategoryIsar;
struct Place;
struct PlaceIsar;
struct Customer;
struct CustomerIsar;
struct Employee;
struct EmployeeIsar;
struct PaymentInvoice;
struct PaymentInvoiceIsar;
struct Transaction;
struct TransactionIsar;

namespace OrderToIsar {
// `closed` false, the marker key; the record's `isarId` and
// `expectedUpdatedDate` are not carried. Payment-line names are kept as they
// are (not normalised).
OrderIsar toIsar(const Order& order);
} // namespace OrderToIsar

namespace OrderItemToIsar {
OrderItemIsar toIsar(const OrderItem& item);
} // namespace OrderItemToIsar

namespace ProductToIsar {
// The product's index, preset amounts, recipe-cost flag and old image are
// not kept in a snapshot.
ProductIsar toIsar(const Product& product);
} // namespace ProductToIsar

namespace CategoryToIsar {
// Printer settings as JSON text ("{}" without a map); child categories
// converted the same way.
CategoryIsar toIsar(const Category& category);
} // namespace CategoryToIsar

namespace PlaceToIsarSafe {
// A place met for the first time (by id, in `visited`) is converted in full:
// children first, then the father, all with the same set. A place met again
// by any road is converted flat (no image, colour, children or father), so a
// loop in the father and child links ends instead of recursing for ever.
PlaceIsar toIsar(const Place& place, QSet<QString>& visited);
PlaceIsar toIsar(const Place& place);
} // namespace PlaceToIsarSafe

namespace EmployeeToIsar {
// The snapshot never carries the PIN: `pincode` is the empty text.
EmployeeIsar toIsar(const Employee& employee);
} // namespace EmployeeToIsar

namespace CustomerToIsar {
CustomerIsar toIsar(const Customer& customer);
} // namespace CustomerToIsar

namespace PaymentInvoiceToIsar {
PaymentInvoiceIsar toIsar(const PaymentInvoice& invoice);
} // namespace PaymentInvoiceToIsar

namespace TransactionToIsar {
// The marker key; the order kept by its id; the employee without PIN;
// one payment line per line of the record (none when it has no list).
TransactionIsar toIsar(const Transaction& transaction);
} // namespace TransactionToIsar
