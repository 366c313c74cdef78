#pragma once
// The customers page (page 13 of the administrator's main page on a main
// till): the customers with their phone, address and creation date, a
// search over names and phones, the customer's detail on a tap, and add,
// edit and delete. Given `onSelect` it is a picker: a tap hands the
// customer over and closes the sheet, and rows have no edit or delete.
// AddCustomerScreen is its editor in a side sheet.

#include "core/config/app_colors.h"
#include "core/model/other_models/customer_model.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ProviderWatcher;
class QListView;
class QStackedLayout;
class TextController;
template <typename T> class RecordListModel;

class AddCustomerScreen : public QWidget {
    Q_OBJECT
public:
    AddCustomerScreen(const AppColors& colors, std::optional<Customer> customer = std::nullopt, QWidget* parent = nullptr);
    void save();

private:
    std::optional<Customer> _customer;
    TextController* _name;
    TextController* _phone;
    TextController* _address;
    TextController* _note;
};

class CustomersPage : public QWidget {
    Q_OBJECT
public:
    explicit CustomersPage(std::function<void(const Customer&)> onSelect = {}, QWidget* parent = nullptr);

    // The second line of a row: the phone trimmed, the address when there
    // is one, and the creation date "yyyy.MM.dd".
    static QString detailText(const Customer& customer);

    RecordListModel<Customer>* model() const { return _model; }
    QListView* list() const { return _list; }
    bool showsEmptyView() const;
    void onSearch(const QString& text);
    void tapCustomer(int row);
    void editCustomer(const std::optional<Customer>& customer);
    void deleteCustomer(const Customer& customer);

Q_SIGNALS:
    void customersShown();

private:
    QWidget* build(const AppColors& colors);
    void refresh();
    void refreshRows();

    std::function<void(const Customer&)> _onSelect;
    ProviderWatcher* _watcher;
    TextController* _search;
    RecordListModel<Customer>* _model;
    QPointer<QListView> _list;
    QPointer<QStackedLayout> _stack;
    AppColors _colors;
    QList<Customer> _customers;
    int _status = 0;
    QString _error;
};
