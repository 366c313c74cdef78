/*
 * Turns the settings provider's current value into a snapshot. The constructor and the watcher's
 * change signal both lead to reload(), which stores the snapshot before it emits changed(), so a
 * slot that calls snapshot() sees the new state. retry() publishes nothing itself; it closes the
 * box and invalidates the provider.
 */
#include "ui/widgets/provider_app_state.h"

#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"
#include "core/utils/async.h"
#include "providers/app_state_provider.h"
#include "providers/provider_watcher.h"

#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcProviderAppState, "till.appstate", QtDebugMsg)

ProviderAppState::ProviderAppState(ProviderContainer& container, QObject* parent)
    : _container(container), _watcher(new ProviderWatcher(container, this))
{
    setParent(parent);
    connect(_watcher, &ProviderWatcher::changed, this, &ProviderAppState::reload);
    reload();
}

void ProviderAppState::retry()
{
    // The record is read from the disk again, not from the copy held open:
    // the owner may have mended it there.
    Async::unawaited(
        [](QPointer<ProviderAppState> self) -> QCoro::Task<> {
            // Lets go of the box held open: the next read opens it from its file.
            if (BoxStore::isInitialised() && BoxStore::instance().isOpen(AppStateDatabase::kBoxName)) {
                const std::shared_ptr<KeyValueBox> open = co_await BoxStore::instance().open(AppStateDatabase::kBoxName);
                co_await open->close();
            }
            // The awaits may outlast this object, hence the test. The pointer is a parameter
            // because captures would die with the temporary lambda.
            if (self)
                self->_container.invalidate(appStateProvider);
        }(this),
        QStringLiteral("settings"));
}

void ProviderAppState::reload()
{
    const AsyncValue<AppModel> value = _watcher->watch(appStateProvider);
    Snapshot next;
    if (value.hasValue()) {
        _model = *value.value();
        // The assignment above replaced the whole model, so the reference is set anew each time.
        _model->providerRef = &_container;
        next.status = Status::data;
        next.isDark = _model->isDark;
        // Points into _model, which the next successful reload overwrites in place.
        next.model = &*_model;
    } else if (value.hasError()) {
        // Compares with the previous snapshot, so a repeated identical error is logged once.
        if (_snapshot.status != Status::error || _snapshot.error != value.errorText())
            qCWarning(lcProviderAppState).noquote() << "The settings record could not be read:" << value.errorText();
        next.status = Status::error;
        next.error = value.errorText();
        // Keeps the last known theme, so a failure does not switch the colours.
        next.isDark = _snapshot.isDark;
    } else {
        next.status = Status::loading;
        next.isDark = _snapshot.isDark;
    }
    _snapshot = next;
    Q_EMIT changed();
}
