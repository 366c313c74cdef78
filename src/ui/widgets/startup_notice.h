#pragma once
// The window the start shows before the till's own window exists: long work
// the start does first (with how far it is) or why the start ends (with a
// button to close it). It speaks the language the owner chose, looked up in
// the preferences file before the localisation layer has started.
//
//   auto* notice = new StartupNotice(title, text);
//   notice->showProgress([state] { return std::pair{state->done, state->total}; });
//   notice->show();
//   ...
//   notice->finish(title, text, closeText);   // a message to read; emits closed()
//
// Object names: "startupNotice", "startupNoticeTitle", "startupNoticeText",
// "startupNoticeProgress", "startupNoticeClose". Closing the notice never
// ends the program by itself: the start decides. (It is made in
// ui/app_startup.cpp, the one place that shows it.)

#include <QWidget>

#include <functional>
#include <utility>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

class StartupNotice : public QWidget {
    Q_OBJECT
public:
    StartupNotice(const QString& title, const QString& text);

    // Shows the bar, read every tenth of a second from `read` (rows done,
    // rows to do); `read` may be called only on the event loop.
    void showProgress(std::function<std::pair<qint64, qint64>()> read);
    // A message to read and close: no bar, the close button.
    void finish(const QString& title, const QString& text, const QString& closeText);
    int progressPercent() const;
    // Where the notice stands: centred on the screen, or (a second start's
    // word) below the centre, clear of the first start's progress window
    // and of the middle of the till's window, whose use it asks for.
    void placeBelowCentre();

Q_SIGNALS:
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void readProgress();

    QLabel* _title;
    QLabel* _text;
    QProgressBar* _bar;
    QPushButton* _close;
    QTimer* _timer;
    std::function<std::pair<qint64, qint64>()> _read;
    bool _closed = false;
};
