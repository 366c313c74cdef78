#include "core/database/product_measure_database.h"

#include "core/database/box/key_value_box.h"

ProductMeasureDatabase::ProductMeasureDatabase(QString boxName)
    : AppDatabase(std::move(boxName))
{
}

QCoro::Task<QList<ProductMeasure>> ProductMeasureDatabase::get()
{
    const std::shared_ptr<KeyValueBox> b = co_await box();
    QList<ProductMeasure> out;
    for (const Json& e : b->jsonValues()) {
        try {
            out.append(ProductMeasure::fromJson(e));
        } catch (const std::exception&) {
            // An unreadable unit is passed over.
        }
    }
    co_return out;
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
