/*
 * Asks for a newer release first, then for the installed version; a failed check travels in
 * checkFailure as data, so the cell still yields the installed version.
 */
#include "providers/app_updater_provider.h"

#include "core/release/app_updater.h"

namespace {

QCoro::Task<AppUpdateState> computeUpdateState(Ref)
{
    const AppUpdater updater;
    AppUpdateState state;
    const AppUpdater::Check check = co_await updater.check();
    state.version = check.version;
    state.checkFailure = check.failure;
    state.current = co_await updater.getAppVersion();
    co_return state;
}

} // namespace

const FutureProvider<AppUpdateState> appUpdaterProvider{QStringLiteral("appUpdaterProvider"), computeUpdateState};
