#pragma once
// Where the settings record lives: key "data" of box "app", as JSON text.
// Every getApp decodes the stored text anew, so each caller has its own
// record; updateApp writes the whole record back.
//
// Many parts of the till write this one record (the settings screens, the
// shift close, the fiscal step's last sync, a terminal's presets): a part
// that changes a few fields writes them with changeApp, on top of the
// record stored at that moment, never the whole copy it read earlier.

#include "core/model/app_model.h"
#include "core/network/terminal_session.h"

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class KeyValueBox;

class AppStateDatabase {
public:
    static inline const QString kBoxName = QStringLiteral("app");
    static inline const QString kKey = QStringLiteral("data");

    // The stored record, or the fresh one when nothing is stored. Throws
    // when the stored value is not a text, not JSON, or not a valid record.
    QCoro::Task<AppModel> getApp();
    // Replaces the stored record; completes when the box has written it.
    QCoro::Task<> updateApp(AppModel model);

    // A change of some fields of the record.
    using Change = std::function<void(AppModel&)>;
    // Reads the stored record, applies `change` and stores the result, with
    // nothing in between (no other write can fall between the read and the
    // write); returns the record stored. Completes when the box has written it.
    QCoro::Task<AppModel> changeApp(Change change);
    // The change that turns `before` into `after`: the fields that differ,
    // and only those. Applied to another record it sets those fields alone.
    static Change changesBetween(const AppModel& before, const AppModel& after);

    // The main till's address from the settings, for the terminal session.
    static QCoro::Task<TerminalSession::Address> terminalAddress();

private:
    static QCoro::Task<std::shared_ptr<KeyValueBox>> box();
    // The record stored in `app` now (the fresh one when none is).
    static AppModel readStored(const KeyValueBox& app);
    static Json storedForm(AppModel model);
    // The open box "app", reused while it stays open.
    static inline std::shared_ptr<KeyValueBox> _box;
};
