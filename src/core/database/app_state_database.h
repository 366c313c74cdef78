#pragma once
// Where the settings record lives: key "data" of box "app", as JSON text.
// Every getApp decodes the stored text anew, so each caller has its own
// record; updateApp writes the whole record back.

#include "core/model/app_model.h"
#include "core/network/terminal_session.h"

#include <qcoro/qcorotask.h>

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

    // The main till's address from the settings, for the terminal session.
    static QCoro::Task<TerminalSession::Address> terminalAddress();

private:
    static QCoro::Task<std::shared_ptr<KeyValueBox>> box();
    // The open box "app", reused while it stays open.
    static inline std::shared_ptr<KeyValueBox> _box;
};
