#pragma once
// The logged-in employee's own settings sheet: name, phone and PIN, the
// on-screen keyboard switch, and the installed version with the way to the
// update sheet. For the administrator the PIN fields change the
// administrator PIN of the settings record. On a terminal only the switch
// and the version are shown.

#include "core/model/employee_models/employee_model.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

class TextController;

class EmployeeSettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit EmployeeSettingsScreen(QWidget* parent = nullptr);
    ~EmployeeSettingsScreen() override;

    // What the "save" button does.
    void save();
    // What the keyboard switch does.
    void setVirtualKeyboard(bool on);

Q_SIGNALS:
    void saved();

private:
    QCoro::Task<> runSave();

    Employee _employee;
    TextController* _name;
    TextController* _phone;
    TextController* _oldPin;
    TextController* _newPin;
};
