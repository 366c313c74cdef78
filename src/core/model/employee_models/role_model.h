#pragma once
// A named set of permission keys.

#include "core/utils/json.h"

#include <QList>
#include <QString>
#include <QStringList>

struct Role {
    QString id;
    QString name;
    // Permission keys; a list read from JSON may hold values of any kind,
    // and permission tests compare each element's text form.
    QList<Json> permissions;

    static Role fromJson(const Json& j);
    Json toJson() const;
    // The keys a role may carry: "ofitsant", "cashier", "warehouse".
    static const QStringList& permissionList();
};
