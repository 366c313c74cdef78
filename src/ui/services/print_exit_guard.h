#pragma once
// The close of the till waits for its printouts. When the main window is
// closed or the process is asked to end (SIGTERM), every document still
// under way (a receipt or a ticket waiting for a printer that does not
// answer, those queued behind it, a receipt still being laid out) gets the
// print limit to go out; each one that did not print is then logged and
// shown to the cashier over the window, which closes only after that. A
// second SIGTERM ends it at once. Whatever the window's thread is busy with,
// a process asked by SIGTERM ends by the close's bound (the printouts' wait,
// the notice's ten seconds and five more to end).

#include <QString>

#include <chrono>
#include <functional>

#include <qcoro/qcorotask.h>

class QApplication;
class QWidget;

namespace PrintExitGuard {

// Makes the last window's close and SIGTERM go through the close of the
// till.
void install(QApplication& app);
// The main window: its close waits while documents are under way, and the
// notice of those not printed is shown over it. `end` ends the program
// (quit by default).
void watch(QWidget* window, std::function<void()> end = {});

// Waits for the printouts under way at most `wait` (the close waits the
// print limit and the withdrawal's time, Printing::exitWait), then shows
// those not sent in a notice (object name "printsNotSent") until it is
// closed or `noticeFor` has passed, over `window` when given. Answers
// whether any was left.
QCoro::Task<bool> settleAndTell(std::chrono::milliseconds wait, std::chrono::milliseconds noticeFor,
                                QWidget* window = nullptr);

} // namespace PrintExitGuard
