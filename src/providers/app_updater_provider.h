#pragma once
// The newest release and the installed version, for the login page's side
// panel ("v" and the installed version) and the settings screens (which
// offer the update when there is one). Checked once per program run.

#include "core/release/app_version.h"
#include "providers/provider.h"

#include <QString>

#include <optional>

struct AppUpdateState {
    std::optional<AppVersion> version; // a newer release, when there is one
    QString current;                   // the installed version
    // Why the update service could not be asked (then `version` is none
    // without meaning "nothing newer").
    std::optional<QString> checkFailure;
};

extern const FutureProvider<AppUpdateState> appUpdaterProvider;
