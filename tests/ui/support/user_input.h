#pragma once
// Input as a person gives it, for the screen tests. A click is a press and a
// release sent to the shown window at a control's position, so that Qt's own
// hit-testing decides which widget gets them: a text field that swallows a
// menu's click, or a sheet lying over a button, fails the test as it fails
// the user. Keys go to whatever has the focus. The save dialog is the real
// one, answered by typing a path and Enter.

#include <QFileDialog>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <optional>

#include <QWidget>

namespace test {

// Clicks `w` at `at` (its centre by default) through its window, once the
// sheets have slid in and the scroll areas around it show it. Fails the
// test when `w` is not shown or the point lies on another control.
void click(QWidget* w, std::optional<QPoint> at = std::nullopt);
// The same check and a press held on `w` (release with `releaseAt`).
void pressAt(QWidget* w, std::optional<QPoint> at = std::nullopt);
void releaseAt(QWidget* w, std::optional<QPoint> at = std::nullopt);
// Turns the mouse wheel `notches` steps (down, or up when negative) with the
// pointer over `w` (at `at`, its centre by default), one event a step
// through its window, as a person scrolls the list under the pointer.
void wheel(QWidget* w, int notches, std::optional<QPoint> at = std::nullopt);
// Whether a click at `at` of `w` would reach `w` (or a control inside it),
// with the reason when not.
bool reaches(QWidget* w, QPoint at, QString* why = nullptr);

// A tap as the suites' fixtures give it: test::click at the control's centre.
void tap(QWidget* w);

// Types `text` into the focused control of the active window.
void type(const QString& text);
// One key (Enter, Backspace, ...) to the focused control.
void press(int key, int modifiers = 0);

// Waits for the save dialog, types `path` over the proposed name and presses
// Enter. False when no save dialog came up.
bool answerSaveDialog(const QString& path);
// Waits for the save dialog and presses Escape.
bool cancelSaveDialog();

// Answers every save dialog that comes up while it lives, through the real
// dialog: the offered file name is read from its name field, then the path
// is typed over it and Enter pressed (or Escape, for none). For exports that
// run on by themselves after a tap, as a user answers whatever dialog opens.
class SaveDialogAnswers {
public:
    using Answer = std::function<std::optional<QString>(const QString& offeredName)>;
    SaveDialogAnswers();
    ~SaveDialogAnswers();
    // Every dialog from now on is answered with `path` (none: cancelled).
    void answerWith(std::optional<QString> path);
    void answerBy(Answer answer);
    // Stops answering (a dialog then stays until the test answers it).
    void stop();

    // The file names offered, one per dialog answered.
    QStringList offered;

private:
    void poll();
    Answer _answer;
    QTimer* _timer;
    QPointer<QFileDialog> _answered;
};

// Runs the event loop until `done` holds (at most `ms`).
template <typename F>
bool waitFor(F done, int ms = 30000);

// Runs the event loop until the screens are still, as a person waits before
// looking: no slide or other animation of a set length runs, no scroller
// glides, none of the till's workers is busy, and a turn of the loop has
// nothing left to deliver (no queued call, no layout asked for, no object
// waiting to be deleted, no timer of zero interval, no bytes on a socket).
// At most `limitMs`; false when they still moved then.
bool settle(int limitMs);
// test::settle after a step that takes about `quietMs` on a quiet machine:
// a loaded one is given ten times as long, and a second at least.
bool settleFor(int quietMs);

// The control of that name under `root` that is on screen, as a person sees
// it: a screen being rebuilt may still hold its hidden predecessor until it
// is deleted, and a control just built shows once the event loop has run.
// With none shown, the first found (or null).
template <typename T>
T* findShown(QWidget* root, const QString& name);

} // namespace test

#include <QCoreApplication>
#include <QElapsedTimer>

template <typename F>
bool test::waitFor(F done, int ms)
{
    QElapsedTimer t;
    t.start();
    // The loop sleeps until an event comes, as the till's own loop does, so
    // the workers a screen waits for get the core; the tick wakes it to look
    // again.
    QTimer tick;
    tick.start(2);
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

template <typename T>
T* test::findShown(QWidget* root, const QString& name)
{
    QList<T*> all = root->findChildren<T*>(name);
    const auto shown = [&]() -> T* {
        for (T* w : all)
            if (w->isVisible())
                return w;
        return nullptr;
    };
    if (T* w = shown())
        return w;
    if (!all.isEmpty()) {
        waitFor([&] {
            all = root->findChildren<T*>(name);
            return shown() != nullptr;
        }, 300);
        if (T* w = shown())
            return w;
    }
    return all.isEmpty() ? nullptr : all.first();
}
