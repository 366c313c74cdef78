#pragma once
// The staff page (page 8 of the administrator's main page): the employees
// and the roles on two tabs, a search over both, edit and delete on every
// row and the add button of the shown tab. Adding and editing open the
// employee or role editor in a side sheet; the page changes no data itself.

#include "core/config/app_colors.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/employee_models/role_model.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class FilterChip;
class ProviderWatcher;
class QListView;
class QStackedLayout;
class TextController;
template <typename T> class RecordListModel;

class EmployeePage : public QWidget {
    Q_OBJECT
public:
    explicit EmployeePage(QWidget* parent = nullptr);

    // The role's permission keys as stored, joined with ", ", the first
    // character upper-cased ("Ofitsant, cashier").
    static QString permissionsText(const Role& role);

    // The search: employees whose lower-cased full name, then roles whose
    // lower-cased name contains the lower-cased text (not trimmed).
    void onSearchQuery(const QString& text);
    // true: the employees tab; false: the roles tab.
    void setEmployeesTab(bool employees);
    bool employeesTab() const { return _employeesTab; }

    RecordListModel<Employee>* employeeModel() const { return _employeeModel; }
    RecordListModel<Role>* roleModel() const { return _roleModel; }
    QListView* list() const { return _list; }
    bool showsEmptyView() const;
    TextController* search() const { return _search; }

    void editEmployee(const std::optional<Employee>& employee);
    void editRole(const std::optional<Role>& role);
    void deleteEmployee(const Employee& employee);
    void deleteRole(const Role& role);

Q_SIGNALS:
    void listsShown();

private:
    QWidget* build(const AppColors& colors);
    void refresh();
    void refreshRows();

    ProviderWatcher* _watcher;
    TextController* _search;
    RecordListModel<Employee>* _employeeModel;
    RecordListModel<Role>* _roleModel;
    QPointer<QListView> _list;
    QPointer<QStackedLayout> _stack;
    QPointer<FilterChip> _employeesChip;
    QPointer<FilterChip> _rolesChip;
    AppColors _colors;
    bool _employeesTab = true;
    QList<Employee> _employees;
    QList<Role> _roles;
    QList<Employee> _foundEmployees;
    QList<Role> _foundRoles;
    int _employeeStatus = 0;
    int _roleStatus = 0;
    QString _error;
};
