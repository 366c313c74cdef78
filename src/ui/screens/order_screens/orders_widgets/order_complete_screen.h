#pragma once
// The checkout panel of the administrator's order set page: the sum of the
// whole order draft (every place's lines), a paid-sum field that follows
// that sum whenever the draft changes, the customer and seller boxes, a
// printing switch and the "scheduleOrder" / "createOrder" pair.
//
// The panel belongs to no place and changes nothing outside itself: its
// buttons have no action and stay inert (they never close the route the
// panel sits in).

#include "core/config/app_colors.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/other_models/customer_model.h"

#include <QWidget>

#include <optional>

class ProviderWatcher;
class QBoxLayout;
class QLabel;
class TextController;

class OrderCompleteScreen : public QWidget {
    Q_OBJECT
public:
    explicit OrderCompleteScreen(QWidget* parent = nullptr);

    double total() const { return _total; }
    QString paidSumText() const;
    bool printing() const { return _printing; }
    void togglePrinting();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Sums the draft and brings the paid-sum field to the new sum.
    void syncWithDraft();
    void updatePrintingMark();

    AppColors _colors;
    ProviderWatcher* _watcher;
    TextController* _paid;
    double _total = 0;
    bool _printing = true;
    std::optional<Customer> _customer;
    std::optional<Employee> _seller;
    QLabel* _totalText = nullptr;
    QLabel* _printingMark = nullptr;
    QBoxLayout* _boxes = nullptr;
};
