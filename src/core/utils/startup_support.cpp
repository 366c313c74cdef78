/*
 * Supports the boot sequence with console lines, a filter for scanner noise, clean-up of the
 * preferences file and a guarded start of the localisation layer. startLocalization runs its step
 * through runWithLimit, deletes the preferences after a failure and tries once more. runWithLimit
 * sets the step against a timer; both share a Race on the heap, because a step that loses goes on
 * after the waiter has left. The first side to set `decided` fixes the outcome, and the waiter is
 * resumed from a later turn of the event loop. This needs a running event loop in the calling
 * thread.
 */
#include "core/utils/startup_support.h"

#include "core/utils/json.h"

#include <QFile>
#include <QDir>
#include <QPointer>
#include <QTimer>

#include <nlohmann/json.hpp>

#include <coroutine>
#include <cstdio>
#include <memory>

Startup::Console Startup::stdoutConsole()
{
    return [](const QString& line) {
        const QByteArray bytes = line.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        std::fputc('\n', stdout);
        // Flushed line by line so that the last step is visible even if the start then hangs or
        // crashes.
        std::fflush(stdout);
    };
}

bool Startup::isScannerJsonNoise(bool isFormatError, const QString& text)
{
    return isFormatError && text.contains(QLatin1String("Unexpected character"))
           && text.contains(QLatin1String("character 1"));
}

bool Startup::isScannerJsonNoise(const std::exception_ptr& error)
{
    // Rethrowing a null exception_ptr is undefined, so no error is answered before the rethrow.
    if (!error)
        return false;
    try {
        std::rethrow_exception(error);
    } catch (const FormatError& e) {
        return isScannerJsonNoise(true, QString::fromUtf8(e.what()));
    } catch (const JsonReadError& e) {
        return isScannerJsonNoise(true, QString::fromUtf8(e.what()));
    } catch (const nlohmann::json::parse_error& e) {
        return isScannerJsonNoise(true, QString::fromUtf8(e.what()));
    } catch (...) {
        return false;
    }
}

QString Startup::sharedPreferencesPath(const QString& appDir)
{
    return QDir(appDir).filePath(QStringLiteral("shared_preferences.json"));
}

void Startup::repairCorruptedSharedPreferences(const QString& path, const Console& console)
{
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly)) {
        console(QStringLiteral("[BOOT] _repairCorruptedSharedPreferences xato: ") + file.errorString());
        return;
    }
    const QByteArray bytes = file.readAll();
    // Closed before any removal, since Windows refuses to delete a file that is open.
    file.close();
    auto remove = [&](const QString& line) {
        if (!QFile::remove(path)) {
            console(QStringLiteral("[BOOT] _repairCorruptedSharedPreferences xato: ") + file.errorString());
            return;
        }
        console(line);
    };
    // Blank content would also fail to parse; testing it first gives it a console line of its own.
    if (QString::fromUtf8(bytes).trimmed().isEmpty()) {
        remove(QStringLiteral("[BOOT] shared_preferences.json bo'sh edi — o'chirildi"));
        return;
    }
    // Only whether parsing throws matters here. Any valid JSON value keeps the file, whatever its
    // type or keys.
    try {
        (void)json::parse(bytes);
    } catch (const std::exception& e) {
        remove(QStringLiteral("[BOOT] shared_preferences.json buzilgan (") + QString::fromUtf8(e.what())
               + QStringLiteral(") — o'chirildi"));
    }
}

void Startup::forceDeleteSharedPreferences(const QString& path, const Console& console)
{
    QFile file(path);
    if (!file.exists())
        return;
    if (!file.remove()) {
        console(QStringLiteral("[BOOT] _forceDeleteSharedPreferences xato: ") + file.errorString());
        return;
    }
    console(QStringLiteral("[BOOT] shared_preferences.json majburan o'chirildi"));
}

Startup::StepTimeout::StepTimeout()
    : std::runtime_error("time limit passed")
{
}

namespace {

// Which of the step and its time limit ends first.
struct Race {
    // `decided` is set at once by the winner, `settled` one event-loop turn later. In between, the
    // loser already sees that it has lost while the waiter still sleeps.
    bool decided = false; // the step ended or the limit passed
    bool settled = false; // the waiter may go on
    bool timedOut = false;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;

    void settle()
    {
        settled = true;
        if (waiter) {
            // The handle is cleared before resuming, because the resumed coroutine may run to its
            // end and a finished handle must not be resumed again.
            auto h = std::exchange(waiter, {});
            h.resume();
        }
    }
};

struct RaceAwaiter {
    std::shared_ptr<Race> race;
    bool await_ready() const noexcept { return race->settled; }
    void await_suspend(std::coroutine_handle<> h) { race->waiter = h; }
    void await_resume() const {}
};

QCoro::Task<> runStep(std::function<QCoro::Task<>()> step, std::shared_ptr<Race> race)
{
    std::exception_ptr error;
    try {
        co_await step();
    } catch (...) {
        error = std::current_exception();
    }
    // With a limit of 5000 ms and a step that ends at 5200 ms, the timer has decided at 5000; the
    // step's result or error is dropped here.
    if (race->decided)
        co_return; // the limit passed first: nobody waits any more
    race->decided = true;
    race->error = error;
    // Resume the waiter from the event loop, not from inside this frame.
    QTimer::singleShot(0, [race] { race->settle(); });
}

} // namespace

QCoro::Task<> Startup::runWithLimit(std::function<QCoro::Task<>()> step, std::chrono::milliseconds limit)
{
    auto race = std::make_shared<Race>();
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, [race] {
        if (race->decided)
            return;
        race->decided = true;
        race->timedOut = true;
        // Resuming directly would let the waiter run on and destroy `timer` while its own timeout
        // signal is still being delivered.
        QTimer::singleShot(0, [race] { race->settle(); });
    });
    // Started before the step, so the time the step takes up to its first suspension counts
    // towards the limit.
    timer.start(limit);
    runStep(std::move(step), race); // eager; it outlives this call when it must
    // A named awaiter: GCC 12 releases the shared pointer of a braced
    // temporary inside co_await twice, freeing the race while the timer's
    // queued call still holds it.
    RaceAwaiter awaiter{race};
    co_await awaiter;
    timer.stop();
    // Both fields are final by now, as neither side writes them once `decided` is set.
    if (race->timedOut)
        throw StepTimeout();
    if (race->error)
        std::rethrow_exception(race->error);
}

// `error` must hold an exception; a null pointer cannot be rethrown.
QString Startup::errorText(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

QCoro::Task<bool> Startup::startLocalization(LocalizationStart start, Console console)
{
    std::exception_ptr first;
    try {
        co_await runWithLimit(start.initialize, start.limit);
        console(QStringLiteral("[BOOT] step 8: EasyLocalization initialized"));
        co_return true;
    } catch (...) {
        // Kept for use after the handler, because co_await is not allowed inside a catch block and
        // the second attempt has to wait.
        first = std::current_exception();
    }
    console(QStringLiteral("[BOOT] step 8: EasyLocalization xato: ") + errorText(first)
            + QStringLiteral(" — fayl o'chirilib qayta urinilmoqda"));
    // The callback is optional. After a time-out the first attempt may still be running here, so
    // `initialize` has to bear a second call that overlaps it.
    if (start.forceDeletePreferences)
        start.forceDeletePreferences();
    std::exception_ptr second;
    try {
        // The full limit applies again: with the default of 5000 ms, two time-outs hold up the
        // start for about 10 seconds.
        co_await runWithLimit(start.initialize, start.limit);
        console(QStringLiteral("[BOOT] step 8: EasyLocalization 2-urinish muvaffaqiyatli"));
        co_return true;
    } catch (...) {
        second = std::current_exception();
    }
    console(QStringLiteral("[BOOT] step 8: EasyLocalization 2-urinish ham xato: ") + errorText(second));
    co_return false;
}
