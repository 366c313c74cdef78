#pragma once
// The head of the money ledger: the title, the export button and one chip
// per filter (employee, payment type, category, sign, day, date range) and,
// while a range is set, a button that clears it. It keeps no state: it
// shows what the page hands in and reports each choice through the page's
// callbacks.

#include "core/config/app_colors.h"
#include "core/database/transactions_database.h"
#include "core/model/employee_models/employee_model.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ProviderWatcher;
class QHBoxLayout;

struct TransactionsFilterState {
    QDate shownDay; // the chosen day, or today when none is chosen
    std::optional<QString> paymentType;
    std::optional<Employee> employee;
    std::optional<QString> category;
    TransactionFilter::Sign sign = TransactionFilter::Sign::all;
    std::optional<QDate> rangeStart;
    std::optional<QDate> rangeEnd;
};

struct TransactionsFilterCallbacks {
    std::function<void()> onDay;
    std::function<void(std::optional<Employee>)> onEmployee;
    std::function<void(std::optional<QString>)> onPaymentType;
    std::function<void(std::optional<QString>)> onCategory;
    std::function<void(TransactionFilter::Sign)> onSign;
    std::function<void(std::optional<QDate>, std::optional<QDate>)> onRange;
    std::function<void()> onExport;
};

class TransactionsFilter : public QWidget {
    Q_OBJECT
public:
    TransactionsFilter(TransactionsFilterState state, const AppColors& colors, TransactionsFilterCallbacks callbacks,
                       QWidget* parent = nullptr);

    // The chip labels as shown.
    static QString dayLabel(const QDate& day);
    static QString rangeLabel(const QDate& start, const QDate& end);
    // Opens the range pickers (start, then end); a cancelled picker reports
    // nothing.
    void pickRange();

private:
    void rebuildEmployeeChip();
    void rebuildCategoryChip(const QStringList& categories);

    TransactionsFilterState _state;
    AppColors _colors;
    TransactionsFilterCallbacks _callbacks;
    ProviderWatcher* _watcher;
    QPointer<QHBoxLayout> _employeeSlot;
    QPointer<QWidget> _employeeChip;
    QPointer<QHBoxLayout> _categorySlot;
    QPointer<QWidget> _categoryChip;
};
