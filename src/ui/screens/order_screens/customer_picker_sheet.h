#pragma once
// The customer list as a picker: a search over the stored customers' names
// and phones, and one row per customer; a tap hands the customer to the
// caller and closes the sheet. The order panel's customer tile opens it.

#include "core/model/other_models/customer_model.h"
#include "ui/widgets/record_list.h"

#include <QWidget>

#include <functional>

class ProviderWatcher;
class QStackedWidget;
class TextController;

class CustomerPickerSheet : public QWidget {
    Q_OBJECT
public:
    explicit CustomerPickerSheet(std::function<void(const Customer&)> onPick, QWidget* parent = nullptr);

    // Customers whose name or phone holds the trimmed text (case ignored);
    // every customer for an empty text.
    static QList<Customer> matching(const QList<Customer>& customers, const QString& text);

    // Object names: "customerSearchField", "customerList", "customerListEmpty".
    RecordListModel<Customer>* model() const { return _model; }
    void pick(int row);

private:
    void refresh();

    std::function<void(const Customer&)> _onPick;
    ProviderWatcher* _watcher;
    TextController* _search;
    RecordListModel<Customer>* _model;
    QStackedWidget* _stack = nullptr;
};
