/*
 * Describes how a product marking is stored and converts it between its working and its stored
 * form. Both constructors and fromIsar end in the constructor that takes Fields, which alone fills
 * in a missing id, status or time. toIsar goes the other way and turns the two times into ISO
 * texts.
 */
#include "core/model/product_models/product_marking_model.h"

#include "core/database/object_db/isar_schema.h"
#include "core/utils/uuid.h"

// The schema is built on the first call and the same object is returned from then on. The property
// and index names must match the texts that the named queries pass to the builder, such as
// "markingCode". Hash indexes serve look-ups by equal value, not ranges or sorting. The two unique
// ones keep a second record with the same id or the same marking code out of the collection.
const IsarSchema<ProductMarkingIsar>& ProductMarkingIsar::schema()
{
    using T = ProductMarkingIsar;
    static const auto s = isarCollectionSchema<T>(
        QStringLiteral("ProductMarkingIsar"), QStringLiteral("isarId"), &T::isarId,
        {
            isarProperty("barcode", &T::barcode),
            isarProperty("created", &T::created),
            isarProperty("id", &T::id),
            isarProperty("markingCode", &T::markingCode),
            isarProperty("productId", &T::productId),
            isarProperty("productName", &T::productName),
            isarProperty("status", &T::status),
            isarProperty("updated", &T::updated),
        },
        {
            {.property = QStringLiteral("id"), .type = IsarIndexType::Hash, .unique = true},
            {.property = QStringLiteral("productId"), .type = IsarIndexType::Hash},
            {.property = QStringLiteral("barcode"), .type = IsarIndexType::Hash},
            {.property = QStringLiteral("markingCode"), .type = IsarIndexType::Hash, .unique = true},
            {.property = QStringLiteral("status"), .type = IsarIndexType::Hash},
        });
    return s;
}

ProductMarking::ProductMarking(QString productId_, QString productName_, QString barcode_, QString markingCode_)
    : ProductMarking(std::move(productId_), std::move(productName_), std::move(barcode_), std::move(markingCode_),
                     Fields{})
{
}

// A time left out of Fields is read from the clock on its own, so created and updated may differ
// slightly in a new marking.
ProductMarking::ProductMarking(QString productId_, QString productName_, QString barcode_, QString markingCode_,
                               Fields f)
    : id(f.id ? *f.id : Uuid::v4())
    , productId(std::move(productId_))
    , productName(std::move(productName_))
    , barcode(std::move(barcode_))
    , markingCode(std::move(markingCode_))
    , status(f.status ? *f.status : MarkingStatus::inWarehouse)
    , created(f.created ? *f.created : DateTime::now())
    , updated(f.updated ? *f.updated : DateTime::now())
{
}

ProductMarking ProductMarking::fromIsar(const ProductMarkingIsar& stored)
{
    // For a text that cannot be parsed, two loads of the same record give different times, and the
    // loaded markings then compare as unequal.
    auto dateOrNow = [](const QString& text) {
        const auto dt = DateTime::tryParse(text);
        return dt ? *dt : DateTime::now();
    };
    // The stored id and status are passed on explicitly; without them the constructor would give
    // the marking a new id and the status "inWarehouse" at each load.
    return ProductMarking(stored.productId, stored.productName, stored.barcode, stored.markingCode,
                          {.id = *stored.id,
                           .status = *stored.status,
                           .created = dateOrNow(stored.created),
                           .updated = dateOrNow(stored.updated)});
}

ProductMarkingIsar ProductMarking::toIsar() const
{
    // isarId keeps its auto-increment value because ProductMarking has no field to carry it.
    ProductMarkingIsar m;
    m.id = id;
    m.productId = productId;
    m.productName = productName;
    m.barcode = barcode;
    m.markingCode = markingCode;
    m.status = status;
    m.created = created.toIso8601();
    m.updated = updated.toIso8601();
    return m;
}
