#include "ui/support/user_input.h"
#include "ui/support/window_click.h"

#include "core/utils/worker_pool.h"
#include "ui/config/app_router.h"
#include "ui/services/save_file_dialog.h"

#include <QAbstractAnimation>
#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScroller>
#include <QTest>
#include <QThreadPool>
#include <QTimerEvent>
#include <QVariantAnimation>
#include <QWheelEvent>
#include <QWindow>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace {

QPoint prepare(QWidget* w, std::optional<QPoint> at)
{
    // Once the routes have ended their slide, the point is where the user
    // sees the control.
    test::waitForRouteTransitions(w->window(), 5000);
    // Layouts just asked for (a form rebuilt) place the control first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    for (QWidget* p = w->parentWidget(); p; p = p->parentWidget())
        if (auto* scroll = qobject_cast<QScrollArea*>(p))
            if (scroll->widget() && scroll->widget()->isAncestorOf(w))
                scroll->ensureWidgetVisible(w);
    QCoreApplication::processEvents();
    return at.value_or(w->rect().center());
}

// Where keys go: the window holding the focused control (the save dialog
// over the till, for example), else the active one, else the one shown.
QWindow* focusWindow()
{
    if (QWidget* focused = QApplication::focusWidget())
        if (focused->window()->windowHandle())
            return focused->window()->windowHandle();
    if (QWindow* focused = QGuiApplication::focusWindow())
        return focused;
    if (QWidget* active = QApplication::activeWindow())
        return active->windowHandle();
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible() && top->windowHandle())
            return top->windowHandle();
    return nullptr;
}

} // namespace

bool test::reaches(QWidget* w, QPoint at, QString* why)
{
    auto say = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (!w)
        return say(QStringLiteral("no control"));
    if (!w->isVisible())
        return say(w->objectName() + QStringLiteral(" is not shown"));
    QWidget* window = w->window();
    if (!window->windowHandle())
        return say(w->objectName() + QStringLiteral(" has no window on screen"));
    const QPoint pos = w->mapTo(window, at);
    if (!window->rect().contains(pos))
        return say(w->objectName() + QStringLiteral(" lies outside its window"));
    QWidget* hit = window->childAt(pos);
    // No child there: the point lies on the window's own face (a menu's
    // entries, say, which are drawn by the menu itself).
    if (!hit && w == window)
        return true;
    if (hit != w && !w->isAncestorOf(hit))
        return say(w->objectName() + QStringLiteral(" is covered by ")
                   + (hit ? QString::fromLatin1(hit->metaObject()->className()) + QLatin1Char(' ') + hit->objectName()
                          : QStringLiteral("nothing")));
    return true;
}

// A control just put on screen (a layout's new child) shows once the event
// loop has run; a person clicks it when it appears. One that never shows
// fails the click.
static void waitUntilShown(QWidget* w)
{
    QPointer<QWidget> guard(w);
    test::waitFor([&] { return !guard || guard->isVisible(); }, 30000);
}

// Where the pointer goes for `w`, in its window: once `w` shows, lies in
// view and is not covered there (else the test fails).
static void aim(QWidget* w, std::optional<QPoint> at, QPoint* windowPos)
{
    ASSERT_NE(w, nullptr);
    waitUntilShown(w);
    ASSERT_TRUE(w->isVisible()) << w->objectName().toStdString() << " is not shown";
    const QPoint local = prepare(w, at);
    QString why;
    ASSERT_TRUE(test::reaches(w, local, &why)) << why.toStdString();
    *windowPos = w->mapTo(w->window(), local);
}

void test::click(QWidget* w, std::optional<QPoint> at)
{
    QPoint pos;
    aim(w, at, &pos);
    if (::testing::Test::HasFatalFailure())
        return;
    QTest::mouseClick(w->window()->windowHandle(), Qt::LeftButton, {}, pos);
    QCoreApplication::processEvents();
}

void test::tap(QWidget* w)
{
    click(w);
}

void test::wheel(QWidget* w, int notches, std::optional<QPoint> at)
{
    ASSERT_NE(w, nullptr);
    waitUntilShown(w);
    const QPoint local = at.value_or(w->rect().center());
    QString why;
    ASSERT_TRUE(test::reaches(w, local, &why)) << why.toStdString();
    QWidget* window = w->window();
    const QPoint pos = w->mapTo(window, local);
    for (int i = 0; i < std::abs(notches); ++i) {
        QWheelEvent event(pos, window->mapToGlobal(pos), QPoint(), QPoint(0, notches < 0 ? 120 : -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // As the platform delivers it: a wheel the widget under the pointer
        // ignores goes on to its parents only then.
        QSpontaneKeyEvent::setSpontaneous(&event);
        QApplication::instance()->notify(window->windowHandle(), &event);
        QCoreApplication::processEvents();
    }
}

void test::pressAt(QWidget* w, std::optional<QPoint> at)
{
    QPoint pos;
    aim(w, at, &pos);
    if (::testing::Test::HasFatalFailure())
        return;
    QTest::mousePress(w->window()->windowHandle(), Qt::LeftButton, {}, pos);
}

void test::releaseAt(QWidget* w, std::optional<QPoint> at)
{
    ASSERT_NE(w, nullptr);
    QWidget* window = w->window();
    QTest::mouseRelease(window->windowHandle(), Qt::LeftButton, {}, w->mapTo(window, at.value_or(w->rect().center())));
    QCoreApplication::processEvents();
}

void test::type(const QString& text)
{
    QWindow* window = focusWindow();
    ASSERT_NE(window, nullptr) << "no window has the focus";
    for (QChar ch : text) {
        // Keys a keyboard has come with their key code; other letters come
        // as the text an input method gives.
        const ushort u = ch.unicode();
        Qt::Key key = Qt::Key_unknown;
        if (u >= 'a' && u <= 'z')
            key = Qt::Key(Qt::Key_A + (u - 'a'));
        else if (u >= 'A' && u <= 'Z')
            key = Qt::Key(u);
        else if (u >= 0x20 && u < 0x7F)
            key = Qt::Key(u);
        QTest::sendKeyEvent(QTest::Press, window, key, QString(ch), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, window, key, QString(ch), Qt::NoModifier);
    }
    QCoreApplication::processEvents();
}

void test::press(int key, int modifiers)
{
    QWindow* window = focusWindow();
    ASSERT_NE(window, nullptr) << "no window has the focus";
    QTest::keyClick(window, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QCoreApplication::processEvents();
}

// What a window manager does when a dialog closes: the window under it is
// active again, so keys (a scanner's, say) reach its focused field. The
// offscreen platform leaves no window active.
static void reactivateAfter(QPointer<QFileDialog> dialog, QPointer<QWidget> under)
{
    test::waitFor([&] { return !dialog || !dialog->isVisible(); }, 2000);
    if (under && under->isVisible() && !QApplication::activeWindow()) {
        under->activateWindow();
        test::waitFor([&] { return !under || QApplication::activeWindow() == under; }, 1000);
    }
}

bool test::answerSaveDialog(const QString& path)
{
    QFileDialog* dialog = nullptr;
    if (!waitFor([&] { return (dialog = SaveFileDialog::shownDialog()) != nullptr; }))
        return false;
    // Held from the start: the dialog may be gone once the answer is typed.
    const QPointer<QFileDialog> shown(dialog);
    QPointer<QWidget> under = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    dialog->activateWindow();
    waitFor([&] { return QApplication::activeWindow() == dialog; }, 1000);
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name || !waitFor([&] { return name->hasFocus(); }, 30000))
        return false;
    // Over the proposed name, as a person selects it all and types.
    QTest::keyClick(dialog->windowHandle(), Qt::Key_A, Qt::ControlModifier);
    for (QChar ch : path)
        QTest::sendKeyEvent(QTest::Click, dialog->windowHandle(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
    QCoreApplication::processEvents();
    // A completion list over the field takes the Enter: it is closed first.
    if (QCompleter* completer = name->completer(); completer && completer->popup() && completer->popup()->isVisible())
        QTest::keyClick(completer->popup(), Qt::Key_Escape);
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
    QCoreApplication::processEvents();
    reactivateAfter(shown, under);
    return true;
}

bool test::cancelSaveDialog()
{
    QFileDialog* dialog = nullptr;
    if (!waitFor([&] { return (dialog = SaveFileDialog::shownDialog()) != nullptr; }))
        return false;
    const QPointer<QFileDialog> shown(dialog);
    QPointer<QWidget> under = dialog->parentWidget() ? dialog->parentWidget()->window() : nullptr;
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    reactivateAfter(shown, under);
    return true;
}

test::SaveDialogAnswers::SaveDialogAnswers() : _timer(new QTimer)
{
    _timer->setInterval(5);
    QObject::connect(_timer, &QTimer::timeout, [this] { poll(); });
    _timer->start();
}

test::SaveDialogAnswers::~SaveDialogAnswers()
{
    delete _timer;
}

void test::SaveDialogAnswers::answerWith(std::optional<QString> path)
{
    _answer = [path](const QString&) { return path; };
}

void test::SaveDialogAnswers::answerBy(Answer answer)
{
    _answer = std::move(answer);
}

void test::SaveDialogAnswers::stop()
{
    _answer = {};
}

void test::SaveDialogAnswers::poll()
{
    QFileDialog* dialog = SaveFileDialog::shownDialog();
    if (!dialog || !_answer || dialog == _answered.data())
        return;
    auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    if (!name)
        return;
    _answered = dialog;
    offered << name->text();
    const std::optional<QString> path = _answer(name->text());
    if (path)
        answerSaveDialog(*path);
    else
        cancelSaveDialog();
}

namespace {

// Counts the events that are work the screens still have to do. Paints are
// not among them (a spinner that turns for good repaints for good), nor are
// the ticks of timers with an interval (a cursor's blink, a clock).
class PendingWork : public QObject {
public:
    PendingWork() { QCoreApplication::instance()->installEventFilter(this); }
    ~PendingWork() override { QCoreApplication::instance()->removeEventFilter(this); }
    int events = 0;

protected:
    bool eventFilter(QObject* receiver, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MetaCall:
        case QEvent::LayoutRequest:
        case QEvent::DeferredDelete:
        case QEvent::PolishRequest:
        case QEvent::SockAct:
        case QEvent::SockClose:
            ++events;
            break;
        case QEvent::Timer:
            if (zeroInterval(receiver, static_cast<QTimerEvent*>(event)->timerId()))
                ++events;
            break;
        default:
            if (event->type() >= QEvent::User && event->type() <= QEvent::MaxUser)
                ++events;
            break;
        }
        return false;
    }

private:
    static bool zeroInterval(QObject* receiver, int id)
    {
        if (auto* timer = qobject_cast<QTimer*>(receiver))
            return timer->interval() == 0;
        if (auto* dispatcher = QAbstractEventDispatcher::instance(receiver->thread()))
            for (const QAbstractEventDispatcher::TimerInfo& t : dispatcher->registeredTimers(receiver))
                if (t.timerId == id)
                    return t.interval == 0;
        return false;
    }
};

// Whether an animation of a set length runs on a shown window (one that
// loops for good, a spinner, never ends and is not waited for), or a
// scroller still glides.
bool screensMove()
{
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        for (QAbstractAnimation* a : window->findChildren<QAbstractAnimation*>())
            if (a->state() == QAbstractAnimation::Running && a->loopCount() >= 0 && !a->group())
                return true;
    }
    return !QScroller::activeScrollers().isEmpty();
}

// Whether a store read, an image's decoding or another worker the screens
// wait for still runs.
bool workersBusy()
{
    return Async::workerPool().activeThreadCount() > 0 || QThreadPool::globalInstance()->activeThreadCount() > 0;
}

} // namespace

bool test::settle(int limitMs)
{
    // Still for this many turns in a row: a worker that ends between a turn
    // and the look after it has its answer delivered by the next turn.
    constexpr int kStillTurns = 3;
    QElapsedTimer clock;
    clock.start();
    PendingWork work;
    // The loop sleeps until an event comes, as the till's own does; the
    // tick wakes it to look again.
    QTimer tick;
    tick.start(2);
    int still = 0;
    while (still < kStillTurns) {
        if (clock.elapsed() > limitMs)
            return false;
        const int before = work.events;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const bool quiet = work.events == before && !screensMove() && !workersBusy();
        still = quiet ? still + 1 : 0;
    }
    return true;
}

bool test::settleFor(int quietMs)
{
    return settle(std::max(10 * quietMs, 1000));
}
