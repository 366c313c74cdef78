#pragma once
// The settings record as a state cell, and the picture addresses of a
// terminal.
//
// appStateProvider loads the record, fills in the stored local server URL
// and the cloud sign-in, writes the record back once, switches the
// on-screen keyboard by `showVirtualKeyboard` and yields the record. A
// screen that changes a setting awaits AppStateDatabase::updateApp and then
// invalidates this cell.

#include "core/model/app_model.h"
#include "providers/provider.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

extern const FutureProvider<AppModel> appStateProvider;

// "http://host:port/api/v2/image/<name>" on a terminal; nothing on a main
// till, whose pictures are local files.
extern const FutureProviderFamily<std::optional<QString>, QString> appImageProvider;

// What the settings cell reaches beyond the core: the cloud sign-in store
// and the on-screen keyboard. Start-up installs both; until then there is
// no sign-in and the keyboard is left alone.
namespace AppStateHooks {
using CloudTokenSource = std::function<QCoro::Task<std::shared_ptr<const CloudToken>>()>;
void setCloudTokenSource(CloudTokenSource source);
using KeyboardSwitch = std::function<void(bool enabled)>;
void setKeyboardSwitch(KeyboardSwitch keyboardSwitch);
} // namespace AppStateHooks
