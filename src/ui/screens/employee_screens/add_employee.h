#pragma once
// The staff editors, each in a side sheet:
//
//   AddEmployee  full name, phone, PIN and role of a new or an existing
//                employee. The PIN field starts empty and shows dots; left
//                empty it keeps the stored PIN. The role menu lists the
//                stored roles and, last, "addRole", which opens AddRole over
//                the sheet.
//   AddRole      a role's name and its permission keys, chosen from chips
//                in the order tapped; keys outside the fixed list that a
//                stored role holds are kept.

#include "core/config/app_colors.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/employee_models/role_model.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class FilterChip;
class ProviderWatcher;
class QVBoxLayout;
class TextController;

class AddEmployee : public QWidget {
    Q_OBJECT
public:
    AddEmployee(const AppColors& colors, std::optional<Employee> employee = std::nullopt, QWidget* parent = nullptr);

    TextController* name() const { return _name; }
    TextController* phone() const { return _phone; }
    TextController* pin() const { return _pin; }
    const std::optional<Role>& chosenRole() const { return _role; }
    void chooseRole(const Role& role);
    // "add": checks the role, then hands the employee to the controller.
    void save();

private:
    void rebuildRoleField();

    AppColors _colors;
    std::optional<Employee> _employee;
    TextController* _name;
    TextController* _phone;
    TextController* _pin;
    TextController* _roleText;
    std::optional<Role> _role;
    ProviderWatcher* _watcher;
    QVBoxLayout* _roleSlot = nullptr;
    QPointer<QWidget> _roleField;
};

class AddRole : public QWidget {
    Q_OBJECT
public:
    AddRole(const AppColors& colors, std::optional<Role> role = std::nullopt, QWidget* parent = nullptr);

    TextController* name() const { return _name; }
    // The selected keys as texts, in the order selected.
    QStringList selectedKeys() const;
    // Selects the key, or deselects its first occurrence.
    void toggle(const QString& key);
    void save();

private:
    void refreshChips();

    AppColors _colors;
    std::optional<Role> _role;
    TextController* _name;
    QList<Json> _selected;
    QList<QPointer<FilterChip>> _chips;
};
