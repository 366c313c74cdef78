#pragma once

#include <QByteArray>
#include <QtGlobal>

namespace test {

// A blocking socket from `from` (a loopback address of its own, as another
// device on the shop's network would have) to 127.0.0.1:`port`, with send
// and receive time-outs of `timeoutS` seconds; -1 when it cannot connect.
int connectFromLoopback(const char* from, quint16 port, int timeoutS = 2);

// Sends every byte on a blocking socket; false when the peer stopped it.
bool sendAllBytes(int fd, const QByteArray& bytes);

} // namespace test
