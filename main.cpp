// The entry point: the error hooks, the crash log, then the start-up in its
// fixed order (ui/app_startup.h) and the event loop.
//
// TILL_EXIT_AFTER_FIRST_SHOW=1 prints "[BOOT] first screen shown" once the
// first screen has been painted and ends the program (start-up timing).
// With TILL_FIRST_SHOW_LAYOUT=1 as well it prints, before it ends, where each
// shown text and control of that screen lies and the room its text needs
// ("[BOOT] first screen layout: " and one line of JSON), for a start in a
// window of any size to be judged from outside.

#include "core/services/crash_log_service.h"
#include "core/utils/async.h"
#include "providers/provider.h"
#include "ui/app_root.h"
#include "ui/app_program.h"
#include "ui/app_startup.h"
#include "ui/app_window.h"
#include "ui/config/app_router.h"
#include "ui/services/print_dialog_service.h"
#include "ui/services/print_exit_guard.h"
#include "ui/widgets/provider_app_state.h"

#include "core/utils/json.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>
#include <QTimer>

#include <qcoro/qcorotask.h>
#include <qcoro/qcorotimer.h>

#include "core/database/isar_database.h"

namespace {

QRect rectInWindow(const QWidget* widget)
{
    return QRect(widget->mapTo(widget->window(), QPoint(0, 0)), widget->size());
}

Json rectJson(const QRect& r)
{
    return Json::array({r.x(), r.y(), r.width(), r.height()});
}

// Each shown text (a label's, a button's) and each control of `window`:
// the names of the widgets that hold it, where it lies in the window, the
// part of it that shows (inside every widget that holds it), whether a
// scroll area holds it, and the room its text has beside the room the text
// needs.
Json shownLayout(QWidget* window)
{
    Json widgets = Json::array();
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (!w->isVisible())
            continue;
        auto* label = qobject_cast<QLabel*>(w);
        auto* button = qobject_cast<QAbstractButton*>(w);
        const bool control = button || qobject_cast<QLineEdit*>(w) || qobject_cast<QTextEdit*>(w)
                             || qobject_cast<QComboBox*>(w) || qobject_cast<QAbstractSpinBox*>(w)
                             || qobject_cast<QAbstractSlider*>(w);
        QString text = label ? label->text() : button ? button->text() : QString();
        if (label && (label->textFormat() == Qt::RichText || Qt::mightBeRichText(text)))
            text.clear();
        if (!control && text.trimmed().isEmpty())
            continue;
        QRect seen = rectInWindow(w) & window->rect();
        bool scrolled = false;
        QStringList holders;
        for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
            seen &= rectInWindow(p);
            if (qobject_cast<const QAbstractScrollArea*>(p))
                scrolled = true;
            if (!p->objectName().isEmpty())
                holders.prepend(p->objectName());
        }
        Json entry{{"name", w->objectName()},
                   {"in", holders.join(QLatin1Char('/'))},
                   {"kind", control ? "control" : "text"},
                   {"text", text},
                   {"rect", rectJson(rectInWindow(w))},
                   {"seen", rectJson(seen)},
                   {"inScrollArea", scrolled}};
        if (!text.trimmed().isEmpty()) {
            const QFontMetrics metrics(w->font());
            const QRect room = w->contentsRect();
            QSize needs = metrics.boundingRect(QRect(), 0, text).size();
            if (label && label->wordWrap())
                needs = QSize(room.width(), label->heightForWidth(label->width()));
            entry["room"] = Json::array({room.width(), label && label->wordWrap() ? w->height() : room.height()});
            entry["needs"] = Json::array({needs.width(), needs.height()});
            if (const QVariant drawn = w->property("shownText"); drawn.isValid())
                entry["drawn"] = drawn.toString();
        }
        widgets.push_back(std::move(entry));
    }
    return Json{{"window", Json::array({window->width(), window->height()})}, {"widgets", std::move(widgets)}};
}

// Tells the first screen's layout once it has settled (the same over a few
// turns of the event loop: the layouts its first paint asked for are done),
// then ends the program.
void reportSettledLayout(QPointer<AppRoot> root, QString last, int sameTurns)
{
    if (!root) {
        QCoreApplication::exit(0);
        return;
    }
    const QString now = json::dumpString(shownLayout(root->window()));
    sameTurns = now == last ? sameTurns + 1 : 0;
    if (sameTurns >= 3) {
        Startup::stdoutConsole()(QStringLiteral("[BOOT] first screen layout: ") + now);
        QCoreApplication::exit(0);
        return;
    }
    QTimer::singleShot(0, [root, now, sameTurns] { reportSettledLayout(root, now, sameTurns); });
}

// Ends the program after the first paint of the first screen (not the
// loading view before it), when asked.
class FirstShowProbe : public QObject {
public:
    FirstShowProbe(AppRoot* root, QObject* parent)
        : QObject(parent)
        , _root(root)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !_done && _root && _root->choice() && watched->isWidgetType()) {
            _done = true;
            QTimer::singleShot(0, [root = _root] {
                Startup::stdoutConsole()(QStringLiteral("[BOOT] first screen shown"));
                if (root && qEnvironmentVariableIntValue("TILL_FIRST_SHOW_LAYOUT") == 1)
                    reportSettledLayout(root, {}, 0);
                else
                    QCoreApplication::exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPointer<AppRoot> _root;
    bool _done = false;
};

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("till"));
    QApplication::setApplicationVersion(CrashLogService::kAppVersion);

    CrashLogService& crashLog = CrashLogService::instance();
    installErrorHooks(crashLog);
    installSessionSources();
    installDesktopPrinting();
    // Closing waits for the printouts under way and tells which did not go.
    PrintExitGuard::install(app);

    AppProgram program;
    AppWindow& window = program.window();
    PrintExitGuard::watch(&window);
    const bool exitAfterShow = qEnvironmentVariableIntValue("TILL_EXIT_AFTER_FIRST_SHOW") == 1;

    StartupOptions options = program.startupOptions(defaultStartupOptions());
    if (exitAfterShow) {
        options.showRootView = [&window, show = std::move(options.showRootView)](ProviderContainer& container) {
            show(container);
            if (auto* root = window.navigator()->findChild<AppRoot*>())
                qApp->installEventFilter(new FirstShowProbe(root, &window));
        };
    }

    Async::unawaited(
        [](StartupOptions options, CrashLogService* crashLog) -> QCoro::Task<> {
            co_await crashLog->init();
            std::exception_ptr failed;
            bool stopped = false;
            try {
                co_await runStartup(std::move(options));
            } catch (const StartupStopped& reason) {
                // The owner has read why (another till runs, too little disk).
                Startup::stdoutConsole()(QStringLiteral("[BOOT] start ended: ") + QString::fromUtf8(reason.what()));
                stopped = true;
            } catch (...) {
                failed = std::current_exception();
            }
            if (failed) {
                // No screen is shown; the crash log and the console say why.
                reportZoneError(failed, *crashLog);
                for (int i = 0; i < 200 && crashLog->isWriting(); ++i)
                    co_await QCoro::sleepFor(std::chrono::milliseconds(10));
            }
            // A till without a window must not stay behind: it would hold
            // its files until killed.
            if (failed || stopped)
                QTimer::singleShot(0, qApp, [failed] { QCoreApplication::exit(failed ? 1 : 2); });
        }(std::move(options), &crashLog),
        QStringLiteral("zone"));
    const int code = app.exec();
    // The object database closes before the process's static objects go
    // (its registry of open names is one of them).
    IsarDatabase::instance().close();
    return code;
}
