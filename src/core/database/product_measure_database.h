#pragma once
// The measure-unit store: box "product_measure", each unit's map under its
// `id`. Changes of units are not sent to the cloud.
//
// The list of units also holds built-in ones that were never stored; a
// deleted unit's id is kept in box "product_measure_removed" so that a
// deleted built-in unit stays deleted. Storing a unit under an id again
// takes its id off that list.

#include "core/database/app_database.h"
#include "core/model/product_params_models/product_params.h"

#include <QSet>
#include <QString>

class ProductMeasureDatabase : public AppDatabase {
public:
    static inline const QString kBoxName = QStringLiteral("product_measure");

    explicit ProductMeasureDatabase(QString boxName = kBoxName);

    // Every stored unit, in box order.
    QCoro::Task<QList<ProductMeasure>> get();
    // Gives the unit a new id and stores it. Gives the unit as stored.
    QCoro::Task<ProductMeasure> set(ProductMeasure measure);
    QCoro::Task<> update(ProductMeasure measure, QString id);
    QCoro::Task<> delete_(QString id);
    // The ids of the units deleted and not stored again since.
    QCoro::Task<QSet<QString>> removedIds();

    static inline const QString kRemovedBoxName = QStringLiteral("product_measure_removed");
};
