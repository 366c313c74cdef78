#include "providers/app_updater_provider.h"

#include "core/release/app_updater.h"

namespace {

QCoro::Task<AppUpdateState> computeUpdateState(Ref)
{
    const AppUpdater updater;
    AppUpdateState state;
    state.version = co_await updater.checkForUpdates();
    state.current = co_await updater.getAppVersion();
    co_return state;
}

} // namespace

const FutureProvider<AppUpdateState> appUpdaterProvider{QStringLiteral("appUpdaterProvider"), computeUpdateState};
