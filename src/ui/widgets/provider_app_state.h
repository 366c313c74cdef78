#pragma once
// Feeds every AppStateWrapper from the settings cell: loading while the
// record loads, the error text when it cannot be read, and otherwise the
// record with its colour set.

#include "core/model/app_model.h"
#include "ui/widgets/app_state_wrapper.h"

#include <optional>

class ProviderContainer;
class ProviderWatcher;

class ProviderAppState : public AppStateSource {
    Q_OBJECT
public:
    explicit ProviderAppState(ProviderContainer& container, QObject* parent = nullptr);

    Snapshot snapshot() const override { return _snapshot; }
    void retry() override;

private:
    void reload();

    ProviderContainer& _container;
    ProviderWatcher* _watcher;
    std::optional<AppModel> _model;
    Snapshot _snapshot;
};
