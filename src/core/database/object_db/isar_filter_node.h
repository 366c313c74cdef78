#pragma once
// Inside of a built filter: shared by the filter builder, its evaluation and
// the query planner of the engine.

#include "core/database/object_db/isar_filter.h"

#include <QByteArray>
#include <QString>

#include <vector>

struct IsarFilterNode {
    enum Kind {
        And,
        Or,
        Not,
        StringCondition,
        LongCondition, // 64-bit integers and date-times
        DoubleCondition,
        BoolCondition,
        NullCondition,
        KeyCondition,
        Object,
        Element,
    };

    Kind kind = And;
    std::vector<IsarFilterPtr> children; // And/Or operands; Not/Object/Element: one (may be null)

    int propertyId = -1; // -1: the key, or the element itself
    int offset = -1;     // slot offset; -1: the string element itself
    IsarType type = IsarType::Bool;
    int op = 0; // IsarFilterCore::Op
    bool includeLower = true;
    bool includeUpper = true;
    bool caseSensitive = true;
    bool isNull = true; // NullCondition: true for isNull, false for isNotNull
    bool boolValue = false;

    QByteArray bytes1, bytes2; // UTF-8 operands (case-sensitive)
    QString folded1, folded2;  // lower-cased operands (case-insensitive)
    qint64 long1 = 0, long2 = 0;
    double double1 = 0, double2 = 0, epsilon = 0;
};
