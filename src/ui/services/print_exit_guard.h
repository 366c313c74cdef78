#pragma once
// The close of the till waits for its printouts. When the window is closed
// or the process is asked to end (SIGTERM), printouts still under way (a
// kitchen ticket waiting for a hung printer, the tickets queued behind it)
// get the print limit to go out; each one that did not is then logged and
// shown to the cashier before the program ends. A second SIGTERM ends it at
// once.

#include <QString>

#include <chrono>

#include <qcoro/qcorotask.h>

class QApplication;

namespace PrintExitGuard {

// Makes the last window's close and SIGTERM go through closeTill().
void install(QApplication& app);

// Waits for the printouts under way at most `wait` (the close waits the
// print limit and the withdrawal's time, Printing::exitWait), then shows
// those not sent in a notice (object name "printsNotSent") until it is
// closed or `noticeFor` has passed. Answers whether any was left.
QCoro::Task<bool> settleAndTell(std::chrono::milliseconds wait, std::chrono::milliseconds noticeFor);

} // namespace PrintExitGuard
