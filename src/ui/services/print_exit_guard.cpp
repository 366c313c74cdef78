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

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace PrintExitGuard {

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int)
{
    const char byte = 1;
    // Only async-signal-safe work here: the loop reads the byte.
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[0], &byte, 1);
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
    const std::chrono::milliseconds noticeFor = bySignal ? std::chrono::seconds(10) : std::chrono::minutes(5);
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
