#pragma once
// One record of the update service's "updates" collection: an installer
// file of a released version of the till.

#include "core/utils/json.h"

#include <QString>

#include <optional>

struct AppVersion {
    QString id;
    QString file; // the installer's file name in the record
    std::optional<QString> text; // release notes
    QString version; // numbers joined by "."
    double size = 0; // megabytes
    QString created;
    QString updated;
    bool demo = false; // a test build
    bool fastfood = false; // edition flag; only records where it is false are asked for
    QString collectionId;

    // Throws JsonReadError when a required key is missing or a value is of
    // another type.
    static AppVersion fromJson(const Json& j);
    Json toJson() const;
};
