#pragma once
// The two sheets of the order panel's price adjustments: the discount (a
// percent of the total or a fixed sum, typed on its own keypad with a live
// preview) and the service fee percent. Neither writes the order: each hands
// its result to the save action of the panel.

#include "core/config/app_colors.h"
#include "core/model/app_model.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class TextController;
class SimpleButton;

// The discount keypad: 1..9, ".", 0 and backspace; it edits the value
// field's text directly.
class DiscountNumPad : public QWidget {
    Q_OBJECT
public:
    DiscountNumPad(const AppColors& colors, TextController* controller, QWidget* parent = nullptr);
    // Keys are named "discountKey_<text>", the backspace "discountKey_backspace".
    void append(const QString& key);
    void backspace();

private:
    QPointer<TextController> _controller;
};

class OrderDiscountFee : public QWidget {
    Q_OBJECT
public:
    using SaveAction = std::function<void(std::optional<double> value, std::optional<QString> type)>;
    OrderDiscountFee(AppColors colors, AppModel settings, double total, std::optional<double> value,
                     std::optional<QString> type, SaveAction onSave, QWidget* parent = nullptr);

    // Wait between the save and the sheet's closing.
    static inline int closeDelayMs = 200;

    QString type() const { return _type; }
    TextController* valueText() const { return _value; }
    DiscountNumPad* keypad() const { return _pad; }
    double previewAmount() const;
    // Object names: "discountTypePercent", "discountTypeFixed",
    // "discountValueLabel", "discountPreviewAmount", "discountPreviewTotal",
    // "discountSave", "discountRemove".
    void selectType(const QString& type);
    void save();
    void remove();

private:
    void refresh();

    AppColors _colors;
    AppModel _settings;
    double _total;
    std::optional<double> _given;
    SaveAction _onSave;
    QString _type;
    TextController* _value;
    DiscountNumPad* _pad;
    SimpleButton* _percentChip;
    SimpleButton* _fixedChip;
    QLabel* _valueLabel;
    QLabel* _discountAmount;
    QLabel* _after;
};

class OrderPercentFee : public QWidget {
    Q_OBJECT
public:
    using SaveAction = std::function<void(std::optional<double>)>;
    OrderPercentFee(AppColors colors, std::optional<double> feePercent, SaveAction onSave, QWidget* parent = nullptr);

    static inline int closeDelayMs = 300;

    TextController* text() const { return _text; }
    // The "add" button.
    void save();

private:
    TextController* _text;
    SaveAction _onSave;
};
