#pragma once
// The measure-unit store: box "product_measure", each unit's map under its
// `id`. Changes of units are not sent to the cloud.

#include "core/database/app_database.h"
#include "core/model/product_params_models/product_params.h"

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
};
