/*
 * Holds two process-wide callbacks, for the main till's address and the current PIN, and answers
 * with defaults while they are empty.
 */
#include "core/network/terminal_session.h"

namespace {
TerminalSession::AddressSource g_addressSource;
TerminalSession::PinSource g_pinSource;
} // namespace

bool TerminalSession::isTerminal(const QString& apiUrl)
{
    // The shortest dotted IPv4 address, four digits and three dots, has 7 characters and just
    // passes.
    return apiUrl.size() > 6;
}

void TerminalSession::setAddressSource(AddressSource source)
{
    g_addressSource = std::move(source);
}

QCoro::Task<TerminalSession::Address> TerminalSession::address()
{
    if (!g_addressSource)
        co_return Address{};
    // Keep the source alive while it runs, even if it is replaced meanwhile.
    const AddressSource source = g_addressSource;
    co_return co_await source();
}

void TerminalSession::setPinSource(PinSource source)
{
    g_pinSource = std::move(source);
}

QString TerminalSession::currentPin()
{
    return g_pinSource ? g_pinSource() : QString();
}
