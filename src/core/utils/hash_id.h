#pragma once
// Schema and index ids of the object database: the 64-bit XXH3 hash (seed 0)
// of the UTF-8 bytes of a name, read as a signed integer.

#include <QByteArray>
#include <QString>

qint64 hashId(const QByteArray& utf8);
qint64 hashId(const QString& name);
