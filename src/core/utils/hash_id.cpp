/*
 * Hashes names with XXH3; the QString overload encodes, then delegates.
 */
#include "core/utils/hash_id.h"

#include <xxhash.h>

qint64 hashId(const QByteArray& utf8)
{
    return qint64(XXH3_64bits(utf8.constData(), size_t(utf8.size())));
}

qint64 hashId(const QString& name)
{
    return hashId(name.toUtf8());
}
