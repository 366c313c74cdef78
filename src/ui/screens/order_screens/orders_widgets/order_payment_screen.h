#pragma once
// The side sheet in which an order's payments are entered as payment lines
// (a type key and an amount each) that together cover the total. It edits a
// copy of the given lines and hands the finished list to its save action.

#include "core/config/app_colors.h"
#include "ui/screens/order_screens/order_panel_logic.h"

#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;
class TextController;

class OrderPaymentScreen : public QWidget {
    Q_OBJECT
public:
    using SaveAction = std::function<void(QList<Percent>)>;
    OrderPaymentScreen(AppColors colors, double total, QList<Percent> lines, SaveAction onSave,
                       QWidget* parent = nullptr);

    const PaymentEntryModel& model() const { return _model; }
    // What the type menu's entry of `key` does.
    void selectType(const QString& key);
    // Object names: "paymentAddPanel", "paymentTypeField", "paymentSumField",
    // "paymentAddButton", "paymentSaveButton", "paymentLine<i>",
    // "paymentRemove<i>".
    void add();
    void save();
    void remove(int index);

private:
    void rebuild();

    AppColors _colors;
    PaymentEntryModel _model;
    SaveAction _onSave;
    TextController* _sum;
    QVBoxLayout* _rows;
    QWidget* _addPanel;
    QLabel* _typeText;
};
