#pragma once
// The order store.

#include "core/services/order_version_conflict.h"

#include <QString>

class OrderDatabase {
public:
    // A new time-based (version 1) UUID: 36 lower-case characters with hyphens.
    static QString generateID();
};
