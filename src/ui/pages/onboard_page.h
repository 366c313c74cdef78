#pragma once
// The start page of the till: one card per employee and, on a till that is
// not a terminal, an "Admin" card; a tap opens the PIN login for that
// person. The same page points a terminal at its main till: it tests the
// typed address and port against the main till's local server, stores them
// in the settings record and restarts the terminal's WebSocket client.
//
// Every logout returns here with AppRouter::open.

#include "core/config/app_colors.h"
#include "core/model/app_model.h"
#include "core/model/employee_models/employee_model.h"

#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class AppStateWrapper;
class ProviderWatcher;
class TextController;

// One frosted tile of the card grid.
class OnboardCard : public QWidget {
    Q_OBJECT
public:
    OnboardCard(const QString& subtitle, const QString& title, std::function<void()> onTap,
                const AppColors& colors, QWidget* parent = nullptr);
    QString title() const { return _title; }
    QString subtitle() const { return _subtitle; }
    void tap();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString _subtitle;
    QString _title;
    std::function<void()> _onTap;
};

// The phone list: one button per employee.
class OnboardMobile : public QWidget {
    Q_OBJECT
public:
    OnboardMobile(const AppModel& model, const QList<Employee>& employees, const AppColors& colors,
                  std::function<void(const Employee&)> onChoose, std::function<void()> onResetAddress,
                  QWidget* parent = nullptr);
};

class OnboardPage : public QWidget {
    Q_OBJECT
public:
    explicit OnboardPage(QWidget* parent = nullptr);
    // Opened from a fresh till's first screen to make it a terminal: the
    // connection form at any window size (with a way back) until the till is
    // a terminal; once connected it goes back to the start page below.
    enum class Opening { asFound, connectionForm };
    explicit OnboardPage(Opening opening, QWidget* parent = nullptr);
    ~OnboardPage() override;

    // Which view is shown.
    enum class View { loading, error, cards, mobileList, connectionForm, connectionError };
    View view() const { return _view; }

    // The probe's connect and receive time-outs (tests shorten them).
    static void setProbeTimeout(std::chrono::milliseconds timeout);
    // The background picture (0 to 8) of the pages built from now on; none:
    // one at random each time (tests choose).
    static void setBackdropPhoto(std::optional<int> photo);

    TextController* addressController() const { return _address; }
    TextController* portController() const { return _port; }

    // Tests and saves the typed connection (the "login" button).
    void connectToServer();
    // Forgets the main till's address (long press on "login").
    void resetAddress();

    // The cells of the card grid for a list and the settings record: the
    // "Admin" card (when `apiUrl` is unset or empty) and the employees shown
    // (when `apiUrl` is set, only those whose role is not "admin").
    struct Cell {
        bool admin = false;
        Employee employee;
    };
    static QList<Cell> gridCells(const QList<Employee>& employees, const std::optional<QString>& apiUrl);

Q_SIGNALS:
    // A connection attempt has ended (either way).
    void connectFinished();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* build(const AppColors& colors, const AppModel* model);
    QWidget* buildCards(const AppColors& colors, const AppModel& model, const QList<Employee>& employees);
    QWidget* buildConnectionForm(const AppColors& colors, bool errorView, const AppModel& model);
    void openAdminLogin(const AppModel& model, const AppColors& colors);
    void openEmployeeLogin(const AppModel& model, const AppColors& colors, const Employee& employee, bool saveFirst);
    void refreshLists();
    bool isPhone() const;

    TextController* _address;
    TextController* _port;
    ProviderWatcher* _watcher;
    AppStateWrapper* _wrapper;
    View _view = View::loading;
    bool _phoneBuilt = false;
    bool _connectFirst = false;
};
