#pragma once
// The side sheet in which one order line is set by amount or by sum with the
// number pad. It changes nothing itself: it closes, then hands the chosen
// amount (or a delete) to the card that opened it.

#include "core/model/order_models/order_model.h"

#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QLabel;
class NumberKeyboard;

// The two fields of the sheet and the pad's edits, without drawing.
class OrderItemDetailModel {
public:
    enum class Field { none, sum, amount };
    OrderItemDetailModel(double price, double amount);

    QString sumText;
    QString amountText;
    Field active = Field::none;

    // A pad key other than backspace; with no field chosen the amount field
    // takes it.
    void key(const QString& text);
    void backspace();
    // The other field follows the active one.
    void onUpdateDetails();
    // The amount to save: by sum (when the sum field is active and the price
    // above 0) or by amount; none when the text is not a number.
    std::optional<double> saveAmount() const;

private:
    double _price;
};

class OrderItemDetailScreen : public QWidget {
    Q_OBJECT
public:
    using AmountAction = std::function<QCoro::Task<>(double)>;
    using DeleteAction = std::function<QCoro::Task<>()>;
    OrderItemDetailScreen(OrderItem line, AmountAction onAmount, DeleteAction onDelete, bool phone = false,
                          QWidget* parent = nullptr);

    const OrderItemDetailModel& model() const { return _model; }
    // Object names: "detailSumField", "detailAmountField", "detailDelete",
    // "detailClose", "detailSave", the pad "detailPad".
    void choose(OrderItemDetailModel::Field field);
    void tapKey(const QString& key);
    void save();
    void remove();

private:
    void sync();

    OrderItem _line;
    AmountAction _onAmount;
    DeleteAction _onDelete;
    OrderItemDetailModel _model;
    QWidget* _sumBox;
    QWidget* _amountBox;
    QLabel* _sumText;
    QLabel* _amountText;
};
