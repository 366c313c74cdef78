#pragma once
// The user's own categories of money transactions, in the key-value box
// "transaction_categories" (key and value: the name). The built-in
// categories are never stored; they always come first.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class TransactionCategoryDatabase {
public:
    // The built-in categories in their order, then the stored names in key
    // order (by the names themselves).
    QCoro::Task<QStringList> getAll();
    // Stores a name that is not a built-in one. A name longer than 255 bytes
    // in UTF-8 cannot be a key: it is refused (BoxError) and nothing is
    // stored.
    QCoro::Task<> add(QString name);

    static inline const QString boxName = QStringLiteral("transaction_categories");
};
