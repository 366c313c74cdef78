#pragma once
// What the terminal's HTTP client needs to know of this device: where the
// main till is (the settings record's `apiUrl` and `localServerPort`) and the
// PIN of the employee logged in here. Start-up installs the real sources (the
// settings box and the current employee); tests install their own. Until a
// source is installed the device is a main till and nobody is logged in.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace TerminalSession {

struct Address {
    QString apiUrl;            // the main till's host or IPv4 address; empty on a main till
    int localServerPort = 8080;
};

// True when `apiUrl` names a main till, i.e. this device is a terminal.
bool isTerminal(const QString& apiUrl);

using AddressSource = std::function<QCoro::Task<Address>()>;
// Replaces the address source; an empty function restores the default.
void setAddressSource(AddressSource source);
// Reads the current settings through the installed source.
QCoro::Task<Address> address();

using PinSource = std::function<QString()>;
// Replaces the PIN source; an empty function restores the default (no PIN).
void setPinSource(PinSource source);
// The PIN of the employee logged in on this device at this moment; empty
// before anyone has logged in.
QString currentPin();

} // namespace TerminalSession
