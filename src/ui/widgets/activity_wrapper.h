#pragma once
// The frame around the page that fills the window. While it is shown it
// runs the till's long-lived jobs beside the page: the PDF fonts, the cloud
// synchronisation every 10 seconds, one reconciliation 30 seconds after it
// was first shown, the fiscal start-up synchronisation when fiscalisation is
// on, and the touch keyboard program when a text field takes the focus in
// full-screen mode. Every AppRouter::open wraps its page in a new one, so
// the jobs start again at every login and logout.
//
// RemoteSyncWrapper is the start frame of a terminal and of a phone-sized
// screen: it shows its child and runs nothing.

#include <QPointer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;
class TouchKeyboard;

namespace AppServices {
class CloudJobs;
}

class ActivityWrapper : public QWidget {
    Q_OBJECT
public:
    struct Timing {
        std::chrono::milliseconds syncInterval{10000};
        std::chrono::milliseconds reconcileDelay{30000};
    };
    // Changes the timing of wrappers made afterwards (tests).
    static void setTiming(Timing timing);
    static Timing timing();
    // The touch keyboard of wrappers made afterwards; by default the
    // platform's (tests give their own).
    static void setTouchKeyboardFactory(std::function<std::unique_ptr<TouchKeyboard>()> factory);

    explicit ActivityWrapper(QWidget* child, QWidget* parent = nullptr);
    ~ActivityWrapper() override;

    QWidget* child() const { return _child; }
    bool isSyncActive() const { return _syncActive; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void start();
    void syncUpdates();
    void scheduleSync();
    void onFocusChange(QWidget* now);

    QPointer<QWidget> _child;
    bool _syncActive = false;
    std::shared_ptr<AppServices::CloudJobs> _cloud; // outlives a pass still running
    std::unique_ptr<TouchKeyboard> _touchKeyboard;
    Timing _timing;
    QMetaObject::Connection _focusListener;
    bool _started = false;
};

class RemoteSyncWrapper : public QWidget {
    Q_OBJECT
public:
    explicit RemoteSyncWrapper(QWidget* child, QWidget* parent = nullptr);
    QWidget* child() const { return _child; }

private:
    QPointer<QWidget> _child;
};
