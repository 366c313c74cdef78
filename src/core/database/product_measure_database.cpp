#include "core/database/product_measure_database.h"

#include "core/database/box/key_value_box.h"

ProductMeasureDatabase::ProductMeasureDatabase(QString boxName)
    : AppDatabase(std::move(boxName))
{
}

QCoro::Task<ProductMeasure> ProductMeasureDatabase::set(ProductMeasure measure)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    measure.id = generateID();
    co_await b->putJson(measure.id, measure.toJson());
    co_return measure;
}

QCoro::Task<> ProductMeasureDatabase::update(ProductMeasure measure, QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    co_await b->putJson(id, measure.toJson());
}

QCoro::Task<> ProductMeasureDatabase::delete_(QString id)
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    co_await b->deleteKey(id);
}
