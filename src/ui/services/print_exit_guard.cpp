#include "ui/services/print_exit_guard.h"

#include "core/services/printing/print_failures.h"

#include "core/config/app_text.h"
#include "core/services/printing/print_service.h"
#include "core/utils/async.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <limits>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace PrintExitGuard {

namespace {

int g_signalPipe[2] = {-1, -1};
// The backstop's own pipe: it hears SIGTERM however busy the window's
// thread is.
int g_backstopPipe[2] = {-1, -1};
// How long the close asked by SIGTERM may take at most: the printouts' wait,
// the notice's time and a little to end.
std::atomic<qint64> g_signalBoundMs{0};
constexpr std::chrono::seconds kSignalNoticeFor(10);
constexpr std::chrono::seconds kSignalEndGrace(5);

void onTerminate(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the loop and the backstop read the
    // byte.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
    if (g_backstopPipe[1] >= 0) {
        [[maybe_unused]] const ssize_t told = ::write(g_backstopPipe[1], &byte, 1);
    }
}

void noteSignalBound()
{
    g_signalBoundMs = std::chrono::duration_cast<std::chrono::milliseconds>(Printing::exitWait() + kSignalNoticeFor
                                                                            + kSignalEndGrace)
                          .count();
}

// Ends the process once SIGTERM's close has had its time, whatever the
// window's thread is doing meanwhile (building a page, closing thousands of
// widgets): a second SIGTERM ends it at once.
void startBackstop()
{
    if (::pipe(g_backstopPipe) != 0) {
        g_backstopPipe[0] = g_backstopPipe[1] = -1;
        return;
    }
    std::thread([] {
        const auto readByte = [](int timeoutMs) {
            pollfd one{g_backstopPipe[0], POLLIN, 0};
            int ready = 0;
            do
                ready = ::poll(&one, 1, timeoutMs);
            while (ready < 0 && errno == EINTR);
            if (ready <= 0)
                return false;
            char byte = 0;
            return ::read(g_backstopPipe[0], &byte, 1) == 1;
        };
        while (!readByte(-1)) {
        }
        readByte(int(std::min<qint64>(g_signalBoundMs.load(), std::numeric_limits<int>::max())));
        static const char line[] = "till: the close asked by SIGTERM took past its time; ending now\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, sizeof line - 1);
        ::_exit(0);
    }).detach();
}

bool g_closing = false;
// Set once the close has told what it had to: the window's close then goes
// through.
bool g_settled = false;
QPointer<QWidget> g_window;
std::function<void()> g_end;

void endProgram()
{
    g_settled = true;
    if (g_end)
        g_end();
    else
        QCoreApplication::quit();
}

QCoro::Task<> closeTill(bool bySignal)
{
    if (g_closing)
        co_return;
    g_closing = true;
    // Asked by the system to end: the notice does not hold the shutdown long.
    const std::chrono::milliseconds noticeFor = bySignal ? std::chrono::milliseconds(kSignalNoticeFor)
                                                         : std::chrono::milliseconds(std::chrono::minutes(5));
    noteSignalBound();
    co_await settleAndTell(Printing::exitWait(), noticeFor, g_window);
    endProgram();
}

// Holds the main window's close while documents are under way.
class CloseWatch : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() != QEvent::Close || watched != g_window || g_settled)
            return QObject::eventFilter(watched, event);
        if (Printing::pending().isEmpty() && PrintFailures::instance().count() == 0 && !g_closing)
            return QObject::eventFilter(watched, event);
        event->ignore();
        Async::unawaited(closeTill(false), QStringLiteral("close"));
        return true;
    }
};

} // namespace

QCoro::Task<bool> settleAndTell(std::chrono::milliseconds wait, std::chrono::milliseconds noticeFor, QWidget* window)
{
    const QPointer<QWidget> over = window;
    // The failures still listed did not print either: the cashier has not
    // seen them yet, and they go with the till. (Those failing while the
    // close waits are among the documents it reports.)
    const QList<PrintFailure> listed = PrintFailures::instance().list();
    const QList<PendingPrint> left = co_await Printing::settleAtExit(wait);
    if (left.isEmpty() && listed.isEmpty())
        co_return false;
    QStringList lines;
    for (const PrintFailure& f : listed) {
        qWarning().noquote() << "printer[" + f.what + "]: listed as not printed when the till closed:" << f.subject;
        lines << QStringLiteral("• ") + f.subject;
    }
    for (const PendingPrint& p : left)
        lines << QStringLiteral("• ") + p.subject;
    auto notice = std::make_unique<QMessageBox>(QMessageBox::Warning, appText(QStringLiteral("printing")),
                                                appText(QStringLiteral("printNotSentAtExit")) + QStringLiteral("\n")
                                                    + lines.join(QLatin1Char('\n')),
                                                QMessageBox::Ok, over.data());
    notice->setObjectName(QStringLiteral("printsNotSent"));
    if (QAbstractButton* close = notice->button(QMessageBox::Ok))
        close->setText(appText(QStringLiteral("close")));
    QPointer<QMessageBox> guard = notice.get();
    QTimer::singleShot(noticeFor, notice.get(), [guard] {
        if (guard)
            guard->done(QMessageBox::Ok);
    });
    notice->open();
    co_await qCoro(notice.get(), &QDialog::finished);
    // Gone with the window it was shown over: not deleted twice.
    if (!guard)
        (void)notice.release();
    co_return true;
}

void watch(QWidget* window, std::function<void()> end)
{
    g_window = window;
    g_end = std::move(end);
    g_closing = false;
    g_settled = false;
    window->installEventFilter(new CloseWatch(window));
}

void install(QApplication& app)
{
    app.setQuitOnLastWindowClosed(false);
    QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app,
                     [] { Async::unawaited(closeTill(false), QStringLiteral("close")); });
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return;
    noteSignalBound();
    startBackstop();
    auto* notifier = new QSocketNotifier(g_signalPipe[1], QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [] {
        char byte = 0;
        [[maybe_unused]] const ssize_t read = ::read(g_signalPipe[1], &byte, 1);
        if (g_closing) {
            // Asked again: end now.
            QCoreApplication::quit();
            return;
        }
        Async::unawaited(closeTill(true), QStringLiteral("close"));
    });
    struct sigaction action {};
    action.sa_handler = &onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
}

} // namespace PrintExitGuard
