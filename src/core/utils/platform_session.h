#pragma once
// Two facilities of the operating system's user session, each behind one
// small interface with a form per platform, chosen at run time:
//
// - start with the session: Windows keeps a value under the user's "Run"
//   key, Linux an autostart desktop entry in $XDG_CONFIG_HOME/autostart;
// - the touch keyboard program: Windows starts TabTip.exe when it exists,
//   Linux starts the program named in TILL_TOUCH_KEYBOARD, and nothing when
//   none is configured.
//
// Programs are started with an argument list, never through a shell.

#include <QString>

#include <memory>

class LaunchAtStartup {
public:
    virtual ~LaunchAtStartup() = default;
    virtual bool isEnabled() const = 0;
    // Registers `appName` with `executable`; false when it could not.
    virtual bool enable() = 0;

    // The form of this platform for the given program.
    static std::unique_ptr<LaunchAtStartup> forPlatform(const QString& appName, const QString& executable);
};

// Linux: the desktop entry <configDir>/autostart/<appName>.desktop.
class AutostartEntry : public LaunchAtStartup {
public:
    AutostartEntry(QString appName, QString executable, QString configDir = {});
    QString entryPath() const;
    bool isEnabled() const override;
    bool enable() override;

private:
    QString _appName;
    QString _executable;
    QString _configDir;
};

class TouchKeyboard {
public:
    virtual ~TouchKeyboard() = default;
    // Starts the program detached when there is one; every failure is
    // ignored. Returns whether a program was started.
    virtual bool start() = 0;

    // Windows: TabTip.exe; elsewhere the program named in the environment
    // variable TILL_TOUCH_KEYBOARD, if any.
    static std::unique_ptr<TouchKeyboard> forPlatform();
};

// Starts one program file, when it exists, without arguments.
class ProgramTouchKeyboard : public TouchKeyboard {
public:
    explicit ProgramTouchKeyboard(QString program);
    QString program() const { return _program; }
    bool start() override;

private:
    QString _program;
};
