#pragma once
// Makes this test process a terminal (or a main till) for as long as the
// scope lives: the address the settings would give and the PIN of the
// employee "logged in". Restores the defaults (main till, nobody logged in)
// when it ends.

#include "core/network/terminal_session.h"

#include <QString>

#include <memory>

class TerminalSessionScope {
public:
    explicit TerminalSessionScope(QString apiUrl = {}, int localServerPort = 8080, QString pin = {});
    ~TerminalSessionScope();
    TerminalSessionScope(const TerminalSessionScope&) = delete;
    TerminalSessionScope& operator=(const TerminalSessionScope&) = delete;

    void setAddress(QString apiUrl, int localServerPort);
    void setPin(QString pin);

private:
    struct State {
        TerminalSession::Address address;
        QString pin;
    };
    std::shared_ptr<State> _state;
};
