#pragma once
// Names of the ingredient categories, in the key-value box
// "ingredient_categories" under auto-increment integer keys.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

class IngredientCategoryDatabase {
public:
    // Stores the name unless the very same text is stored already.
    QCoro::Task<> add(QString name);
    // The names ordered by their lower-case forms (UTF-16 code units).
    QCoro::Task<QStringList> getAll();

    static inline const QString boxName = QStringLiteral("ingredient_categories");
};
