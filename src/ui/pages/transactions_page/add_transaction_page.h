#pragma once
// The editor of a manual income or expense, in a side sheet 600 units wide:
// note, amount, payment type, category (with an add-category dialog),
// employee and the sign. A new entry starts as an expense paid in "cash" in
// category "Boshqa". An edited entry keeps its date and, unless another one
// is chosen, its employee. An amount that does not read as a finite number
// shows "amountInputError" and saves nothing.
//
// AddTransactionBtn is the ledger's floating add button.

#include "core/config/app_colors.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/transaction_model/transaction_model.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class FilterChip;
class ProviderWatcher;
class QBoxLayout;
class QHBoxLayout;
class QLabel;
class TextController;

class AddTransactionPage : public QWidget {
    Q_OBJECT
public:
    AddTransactionPage(const AppColors& colors, std::optional<Transaction> transaction = std::nullopt,
                       QWidget* parent = nullptr);

    // The amount text of an edited transaction: its value without the sign
    // as the decimal text of the number (5000 shows as 5000.0).
    static QString amountText(double value);

    TextController* amount() const { return _amount; }
    TextController* note() const { return _note; }
    bool isExpense() const { return _expense; }
    void setExpense(bool expense);
    QString paymentType() const { return _paymentType; }
    void setPaymentType(const QString& key);
    QString category() const { return _category; }
    void setCategory(const QString& name);
    const QStringList& categories() const { return _categories; }
    const std::optional<Employee>& employee() const { return _employee; }
    void setEmployee(const std::optional<Employee>& employee);
    // The add-category dialog's "add": stores a new name (not one of the
    // built-in ones), reads the list again and selects the name. A blank
    // name changes nothing.
    void addCategory(const QString& name);
    void openAddCategoryDialog();
    void save();

protected:
    // The paired fields one under the other where two side by side would
    // cut what they show (a staff member's whole name) to a part.
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuildCategoryField();
    void rebuildEmployeeField();
    void refreshSign();

    AppColors _colors;
    std::optional<Transaction> _transaction;
    TextController* _amount;
    TextController* _note;
    TextController* _paymentText;
    TextController* _categoryText;
    TextController* _employeeText;
    QString _paymentType = QStringLiteral("cash");
    QString _category = QStringLiteral("Boshqa");
    QStringList _categories;
    std::optional<Employee> _employee;
    bool _expense = true;
    ProviderWatcher* _watcher;
    QPointer<QHBoxLayout> _categorySlot;
    QPointer<QWidget> _categoryField;
    QPointer<QHBoxLayout> _employeeSlot;
    QPointer<QWidget> _employeeField;
    QPointer<QWidget> _expenseButton;
    QPointer<QWidget> _incomeButton;
    QList<QPointer<QBoxLayout>> _pairs;
};
