#include "ui/widgets/provider_app_state.h"

#include "providers/app_state_provider.h"
#include "providers/provider_watcher.h"

#include <QLoggingCategory>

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
    _container.invalidate(appStateProvider);
}

void ProviderAppState::reload()
{
    const AsyncValue<AppModel> value = _watcher->watch(appStateProvider);
    Snapshot next;
    if (value.hasValue()) {
        _model = *value.value();
        _model->providerRef = &_container;
        next.status = Status::data;
        next.isDark = _model->isDark;
        next.model = &*_model;
    } else if (value.hasError()) {
        if (_snapshot.status != Status::error || _snapshot.error != value.errorText())
            qCWarning(lcProviderAppState).noquote() << "The settings record could not be read:" << value.errorText();
        next.status = Status::error;
        next.error = value.errorText();
        next.isDark = _snapshot.isDark;
    } else {
        next.status = Status::loading;
        next.isDark = _snapshot.isDark;
    }
    _snapshot = next;
    Q_EMIT changed();
}
