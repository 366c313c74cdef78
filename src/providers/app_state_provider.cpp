/*
 * Computes two cells, the settings record and the address of a picture on the main till, and holds
 * the two hooks that start-up installs. The hooks live in function-local statics and are looked up
 * at each computation, so replacing one takes effect when the cell is computed again.
 */
#include "providers/app_state_provider.h"

#include "core/database/app_state_database.h"
#include "core/database/order_database_repository.h"
#include "core/database/url_database.h"

namespace {

AppStateHooks::CloudTokenSource& cloudTokenSource()
{
    static AppStateHooks::CloudTokenSource source;
    return source;
}

AppStateHooks::KeyboardSwitch& keyboardSwitch()
{
    static AppStateHooks::KeyboardSwitch s;
    return s;
}

// An empty source and a source that throws both give a null token, so a missing sign-in does not
// fail the settings cell.
QCoro::Task<std::shared_ptr<const CloudToken>> loadCloudToken()
{
    if (!cloudTokenSource())
        co_return std::shared_ptr<const CloudToken>();
    try {
        co_return co_await cloudTokenSource()();
    } catch (...) {
        // The sign-in store reports its own failures; no sign-in then.
        co_return std::shared_ptr<const CloudToken>();
    }
}

QCoro::Task<AppModel> computeAppState(Ref)
{
    // Read first: a record that cannot be read fails the cell before anything else.
    (void)co_await AppStateDatabase().getApp();
    // With no stored address this is an empty string, and the change below writes that over the
    // record's baseUrl.
    const QString baseUrl = (co_await UrlDatabase().get()).value_or(QString());
    std::shared_ptr<const CloudToken> token = co_await loadCloudToken();
    // Only the address read here goes on top of the stored record: what was
    // written meanwhile stays.
    AppStateDatabase::Change change = [baseUrl](AppModel& r) { r.baseUrl = baseUrl; };
    AppModel model = co_await AppStateDatabase().changeApp(std::move(change));
    // Set on the returned model after changeApp, so the token is not part of this write.
    model.cloudToken = std::move(token);
    if (keyboardSwitch())
        keyboardSwitch()(model.showVirtualKeyboard);
    co_return AppModel(model);
}

QCoro::Task<std::optional<QString>> computeImageAddress(Ref, QString name)
{
    OrderDatabaseRepository remote;
    const std::optional<QString> host = co_await remote.connectionStatus();
    // Without a host there is no address to build, and the cell yields none.
    if (!host)
        co_return std::nullopt;
    co_return std::optional<QString>(QStringLiteral("http://") + *host + QLatin1Char(':')
                                     + QString::number(remote.port()) + QStringLiteral("/api/v2/image/")
                                     + OrderDatabaseRepository::pathSegment(name));
}

} // namespace

const FutureProvider<AppModel> appStateProvider{QStringLiteral("appStateProvider"), computeAppState};

const FutureProviderFamily<std::optional<QString>, QString> appImageProvider{QStringLiteral("appImageProvider"),
                                                                             computeImageAddress};

void AppStateHooks::setCloudTokenSource(CloudTokenSource source)
{
    cloudTokenSource() = std::move(source);
}

void AppStateHooks::setKeyboardSwitch(KeyboardSwitch s)
{
    keyboardSwitch() = std::move(s);
}
