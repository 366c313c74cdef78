#pragma once
// The waiter's side drawer: a green header with the employee's initials,
// name and role, and four entries: the employee's orders, monitoring, the
// language chooser and the logout that disconnects from the main till.

#include "core/config/app_colors.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

class MobileDrawer : public QWidget {
    Q_OBJECT
public:
    explicit MobileDrawer(const AppColors& colors, QWidget* parent = nullptr);

    // The drawer's logout: the main till's address is dropped from the
    // settings, the start page opens at once, and once saved the settings
    // and the employee list load again. The employee and the draft stay.
    static QCoro::Task<> disconnect(QWidget* context);

private:
    AppColors _colors;
};
