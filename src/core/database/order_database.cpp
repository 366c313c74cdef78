#include "core/database/order_database.h"

#include "core/utils/uuid.h"

QString OrderDatabase::generateID()
{
    return Uuid::v1();
}
