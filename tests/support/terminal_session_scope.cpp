/*
 * Installs two static callbacks that read one shared state, so a later setAddress or setPin shows
 * at the next lookup without installing them again.
 */
#include "terminal_session_scope.h"

TerminalSessionScope::TerminalSessionScope(QString apiUrl, int localServerPort, QString pin)
    : _state(std::make_shared<State>(State{{std::move(apiUrl), localServerPort}, std::move(pin)}))
{
    // Held weakly: a callback that outlives the scope answers with a default address or an empty
    // PIN.
    std::weak_ptr<State> weak = _state;
    TerminalSession::setAddressSource([weak]() -> QCoro::Task<TerminalSession::Address> {
        const auto state = weak.lock();
        co_return state ? state->address : TerminalSession::Address{};
    });
    TerminalSession::setPinSource([weak] {
        const auto state = weak.lock();
        return state ? state->pin : QString();
    });
}

TerminalSessionScope::~TerminalSessionScope()
{
    // Empties both sources instead of putting back earlier ones, so scopes must not be nested.
    TerminalSession::setAddressSource({});
    TerminalSession::setPinSource({});
}

void TerminalSessionScope::setAddress(QString apiUrl, int localServerPort)
{
    _state->address = {std::move(apiUrl), localServerPort};
}

void TerminalSessionScope::setPin(QString pin)
{
    _state->pin = std::move(pin);
}
