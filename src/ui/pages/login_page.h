#pragma once
// The PIN login: four digits typed on the keypad or the keyboard log a
// person in. Given an employee (from a card of the start page) it is that
// employee's login; with the administrator flag, or without an employee, it
// is the administrator's, and on a main till without an administrator PIN
// the first four digits become that PIN.
//
// A correct PIN makes the person the current employee, records the login in
// the audit log and opens the person's first page in place of the whole
// stack: the administrator's main page, else by role the warehouse
// dashboard, the cashier page or the waiter page. A wrong PIN shows
// "incorrectPincode", clears the PIN and records a failed login.
//
// A terminal never checks a PIN itself: it asks its main till
// (MainTillLogin), and it has no administrator login.

#include "core/config/app_colors.h"
#include "core/model/app_model.h"
#include "core/model/employee_models/employee_model.h"

#include <QWidget>

#include <optional>

class QLabel;
class QKeyEvent;

// The decorative left half on tablet and desktop screens.
class LoginHalfPage : public QWidget {
    Q_OBJECT
public:
    explicit LoginHalfPage(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* _back;
};

class LoginPageHarom : public QWidget {
    Q_OBJECT
public:
    LoginPageHarom(AppModel model, AppColors colors, bool isAdmin, std::optional<Employee> employee = std::nullopt,
                   QWidget* parent = nullptr);
    ~LoginPageHarom() override;

    QString pin() const { return _pin; }
    bool isBusy() const { return _busy; }
    // The title key shown: "enterPincode" or "enterNewPincode".
    QString titleKey() const;

    void addDigit(const QString& digit);
    void backspace();
    // Submits when 4 digits are typed.
    void onLoginPressed();
    // The digit of a hardware key, or none.
    static std::optional<QString> digitFromKeyEvent(const QKeyEvent* event);

Q_SIGNALS:
    // A check has ended (either way); tests wait for it.
    void checkFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateHalf();
    void onNextPressed(const QString& pin);
    void refreshBoxes();
    bool isTerminal() const;

    struct Check;
    friend struct Check;

    AppModel _model;
    AppColors _colors;
    bool _isAdmin;
    std::optional<Employee> _employee;
    QString _pin;
    bool _busy = false;
    QList<QWidget*> _boxes;
    QWidget* _half = nullptr;
};
