#pragma once
// The ingredient editor side sheet: creates an ingredient or edits one
// (name, amount, unit price, picture, calory, measure, category), and deletes
// an edited one. Saving goes through RecipeController::saveIngredient; the
// sheet closes when the ingredient was stored and stays open, with what was
// typed, when it was refused (an empty name). A number field that was not
// touched writes back the stored value exactly (the fields show fewer
// decimals than a stored value may have).

#include "core/config/app_colors.h"
#include "core/model/product_models/ingredient_model.h"

#include <QPointer>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class TextController;
class WarehouseImageBox;

class AddIngredientScreen : public QWidget {
    Q_OBJECT
public:
    AddIngredientScreen(const AppColors& colors, std::optional<Ingredient> ingredient, QWidget* parent = nullptr);

    TextController* nameField() const { return _name; }
    TextController* amountField() const { return _amount; }
    TextController* priceField() const { return _price; }
    TextController* caloryField() const { return _calory; }
    WarehouseImageBox* imageBox() const { return _image; }
    QString measure() const { return _measure; }
    std::optional<QString> category() const { return _category; }
    void chooseMeasure(const QString& key);
    void chooseCategory(const QString& name);

    QCoro::Task<> save();
    void deleteIngredient();

Q_SIGNALS:
    // A save ended (stored or refused).
    void saveEnded(bool stored);

private:
    AppColors _colors;
    std::optional<Ingredient> _ingredient;
    TextController* _name;
    TextController* _amount;
    TextController* _price;
    TextController* _calory;
    TextController* _measureShown;
    TextController* _categoryShown;
    QString _initialAmount, _initialPrice, _initialCalory;
    WarehouseImageBox* _image = nullptr;
    QString _measure;
    std::optional<QString> _category;
    bool _saving = false;
};
