#include "core/database/order_database.h"

#include "core/utils/uuid.h"

static std::string conflictMessage(const QString& expected, const QString& stored)
{
    return (QStringLiteral("Stale baseline: klient ko'rgan updatedDate=") + expected
            + QStringLiteral(", serverda=") + stored)
        .toStdString();
}

OrderVersionConflict::OrderVersionConflict(const QString& expectedUpdatedDate,
                                           const QString& storedUpdatedDate)
    : std::runtime_error(conflictMessage(expectedUpdatedDate, storedUpdatedDate))
    , _expected(expectedUpdatedDate)
    , _stored(storedUpdatedDate)
{
}

QString OrderDatabase::generateID()
{
    return Uuid::v1();
}
