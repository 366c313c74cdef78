/*
 * Registers a program to start with the user's session and starts the touch keyboard program, with
 * the platform's form picked at compile time inside the forPlatform functions. Both start-up forms
 * work the same way: enable writes an expected text and isEnabled compares what is stored with
 * that text built anew. A registration left by another executable path therefore reads as not
 * enabled, and calling enable again replaces it. Nothing is cached between calls.
 */
#include "core/utils/platform_session.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>

namespace {

#ifdef Q_OS_WIN
class RunKeyEntry : public LaunchAtStartup {
public:
    RunKeyEntry(QString appName, QString executable)
        : _appName(std::move(appName))
        , _executable(QDir::toNativeSeparators(std::move(executable)))
    {
    }
    bool isEnabled() const override
    {
        QSettings run(kRunKey, QSettings::NativeFormat);
        // The comparison includes the quotes, so an entry with the same path but no quotes counts
        // as not enabled.
        return run.value(_appName).toString() == quoted();
    }
    bool enable() override
    {
        QSettings run(kRunKey, QSettings::NativeFormat);
        run.setValue(_appName, quoted());
        // QSettings may delay its writes; sync forces them out so that status reflects this one.
        run.sync();
        return run.status() == QSettings::NoError;
    }

private:
    static inline const QString kRunKey =
        QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    // The quotes keep a path with spaces together as one program name in the command line.
    QString quoted() const { return QLatin1Char('"') + _executable + QLatin1Char('"'); }
    QString _appName;
    QString _executable;
};
#endif

// A desktop entry's Exec value: the path quoted, with the characters the
// entry format reserves escaped.
QString execValue(const QString& path)
{
    QString escaped;
    for (QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    // A single '%' starts a field code in Exec, so it is doubled. For example, /opt/a$b/50%
    // becomes "/opt/a\$b/50%%", quotes included.
    escaped.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

} // namespace

std::unique_ptr<LaunchAtStartup> LaunchAtStartup::forPlatform(const QString& appName, const QString& executable)
{
#ifdef Q_OS_WIN
    return std::make_unique<RunKeyEntry>(appName, executable);
#else
    return std::make_unique<AutostartEntry>(appName, executable);
#endif
}

AutostartEntry::AutostartEntry(QString appName, QString executable, QString configDir)
    : _appName(std::move(appName))
    , _executable(std::move(executable))
    , _configDir(configDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
                                     : std::move(configDir))
{
}

QString AutostartEntry::entryPath() const
{
    QString file = _appName;
    // A slash in the name would point into another directory: "a/b" gives autostart/a_b.desktop.
    // The Name line in the entry keeps the slash.
    file.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QDir(_configDir).filePath(QStringLiteral("autostart/") + file + QStringLiteral(".desktop"));
}

static QByteArray entryText(const QString& name, const QString& exec)
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the name is not
    // replaced by the Exec value.
    return QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nX-GNOME-Autostart-enabled=true\n")
        .arg(name, execValue(exec))
        .toUtf8();
}

bool AutostartEntry::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    return file.readAll() == entryText(_appName, _executable);
}

bool AutostartEntry::enable()
{
    // The autostart directory may not exist yet; mkpath also succeeds when it is already there.
    if (!QDir().mkpath(QFileInfo(entryPath()).absolutePath()))
        return false;
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an earlier entry intact. commit also reports errors of the write before it.
    QSaveFile file(entryPath());
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(entryText(_appName, _executable));
    return file.commit();
}

std::unique_ptr<TouchKeyboard> TouchKeyboard::forPlatform()
{
#ifdef Q_OS_WIN
    return std::make_unique<ProgramTouchKeyboard>(
        QStringLiteral("C:\\Program Files\\Common Files\\microsoft shared\\ink\\TabTip.exe"));
#else
    // An unset variable gives an empty program, which start answers with false.
    return std::make_unique<ProgramTouchKeyboard>(qEnvironmentVariable("TILL_TOUCH_KEYBOARD"));
#endif
}

ProgramTouchKeyboard::ProgramTouchKeyboard(QString program)
    : _program(std::move(program))
{
}

bool ProgramTouchKeyboard::start()
{
    // The value is taken as a file path and PATH is not searched, so a bare program name is found
    // only in the working directory.
    if (_program.isEmpty() || !QFileInfo(_program).isFile())
        return false;
    return QProcess::startDetached(_program, QStringList());
}
