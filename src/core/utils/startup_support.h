#pragma once
// Pieces of the start-up that need no screen: the console step lines, the
// scanner-noise test of the error hooks, the repair of the preferences file
// and the localisation start with its time limit and one retry.

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <exception>
#include <functional>
#include <stdexcept>

namespace Startup {

// The text of an error: what() of a standard exception, else "unknown
// error".
QString errorText(const std::exception_ptr& error);

// Where console lines go: standard output by default; tests collect them.
using Console = std::function<void(const QString& line)>;
Console stdoutConsole();

// A text that cannot be parsed: the format error of the till's readers.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A keyboard-wedge scanner types faster than the platform's key messages can
// be decoded; the decoding then fails with a format error about character 1.
// True only for a format error (FormatError, the JSON reader's errors and
// anything derived from them) whose text contains both "Unexpected
// character" and "character 1".
bool isScannerJsonNoise(const std::exception_ptr& error);
bool isScannerJsonNoise(bool isFormatError, const QString& text);

// The preferences file "shared_preferences.json" in `appDir`.
QString sharedPreferencesPath(const QString& appDir);
// Deletes a preferences file that is blank or not JSON, saying so on the
// console; a missing or valid file is left alone.
void repairCorruptedSharedPreferences(const QString& path, const Console& console);
// Deletes the preferences file when it exists, saying so on the console.
void forceDeleteSharedPreferences(const QString& path, const Console& console);

// Runs `step` and waits at most `limit` for it. Throws StepTimeout when the
// limit passes first (the step goes on unobserved), or what the step threw.
class StepTimeout : public std::runtime_error {
public:
    StepTimeout();
};
QCoro::Task<> runWithLimit(std::function<QCoro::Task<>()> step, std::chrono::milliseconds limit);

// Step 8 of the start: the localisation layer's start, limited to `limit`;
// on failure or time-out the preferences file is deleted and one more
// attempt is made with the same limit. Never throws; the start goes on
// either way. Returns whether one of the attempts succeeded.
struct LocalizationStart {
    std::function<QCoro::Task<>()> initialize;
    std::function<void()> forceDeletePreferences;
    std::chrono::milliseconds limit{5000};
};
QCoro::Task<bool> startLocalization(LocalizationStart start, Console console);

} // namespace Startup
