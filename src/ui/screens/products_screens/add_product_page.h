#pragma once
// The form that creates a catalogue product or changes one, shown by the
// products page in place of its grid. Cost, markup percent and price follow
// each other as they are typed (price = cost x (1 + percent / 100)); the
// cost can come from the product's recipe. Saving and deleting go through
// ProductController, which closes the form through the close callback.
//
// Values shown with one decimal are written back as stored when their field
// was not touched, so a stored 12.345 survives a save of another field.

#include "core/config/app_colors.h"
#include "core/model/category_model/category_model.h"
#include "core/model/product_models/product_model.h"
#include "core/model/product_models/recipe_model.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class ProviderWatcher;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class SwitchTile;
class TextController;

class AddProductPage : public QWidget {
    Q_OBJECT
public:
    AddProductPage(const AppColors& colors, std::function<void()> onClose,
                   std::optional<Product> product = std::nullopt, QWidget* parent = nullptr);

    // --- rules -------------------------------------------------------------

    // The number with exactly one decimal, rounded half away from zero on
    // the double's exact value (2.25 -> "2.3", 1.15 -> "1.1").
    static QString oneDecimal(double value);
    // A preset chip's text: a whole value without decimals, else one decimal.
    static QString presetText(double value);
    // The text read as a finite decimal number with a point, blanks around
    // it ignored; none otherwise.
    static std::optional<double> readNumber(const QString& text);
    // The recipe's cost: per line its price, else amount x unit price.
    static double recipeCost(const Recipe& recipe);

    // --- form --------------------------------------------------------------

    TextController* nameField() const { return _name; }
    TextController* costField() const { return _cost; }
    TextController* percentField() const { return _percent; }
    TextController* priceField() const { return _price; }
    TextController* amountField() const { return _amount; }
    TextController* descriptionField() const { return _description; }
    TextController* barcodeField() const { return _barcode; }
    TextController* presetField() const { return _presetEntry; }

    // What typing into the three price fields does.
    void onCostChanged(const QString& text);
    void onPercentChanged(const QString& text);
    void onPriceChanged(const QString& text);
    void recalcResultPrice();

    void addPreset();
    void removePreset(double value);
    const QList<double>& presets() const { return _presets; }
    void addImage(const QString& path);
    void clearImages();
    const QStringList& images() const { return _images; }
    void chooseCategory(const Category& category);
    void chooseMeasure(const QString& name);
    void setUseRecipeCost(bool on);
    void setRequiresMarking(bool on);
    void setDispenseSale(bool on);
    void setUnlimited(bool on);
    void setMxik(const QString& code);
    void setPackage(const QString& code);
    const std::optional<QString>& mxik() const { return _mxik; }
    const std::optional<QString>& package() const { return _package; }
    const std::optional<Recipe>& recipe() const { return _recipe; }
    std::optional<double> loadedRecipeCost() const { return _recipeCost; }

    // The record the form saves.
    Product buildProduct() const;
    // "add": checks the name and the price, then creates or updates.
    QCoro::Task<> confirm();
    void deleteProduct();
    // "Tasnif": the classifier's classification of the barcode.
    QCoro::Task<> lookupBarcode();
    // The two fiscal boxes.
    void openMxikPicker();
    void openPackagePicker();
    void openImageChooser();

Q_SIGNALS:
    // The recipe was looked up (found or not).
    void recipeLoaded();

private:
    QWidget* build();
    void rebuild();
    QCoro::Task<> loadRecipe();
    void fill(const Product& product);

    AppColors _colors;
    std::function<void()> _onClose;
    std::optional<Product> _product;
    TextController* _name;
    TextController* _cost;
    TextController* _percent;
    TextController* _price;
    TextController* _amount;
    TextController* _description;
    TextController* _barcode;
    TextController* _presetEntry;
    TextController* _measureText;
    TextController* _categoryText;
    std::optional<Category> _category;
    std::optional<QString> _measure;
    std::optional<QString> _mxik;
    std::optional<QString> _package;
    QStringList _images;
    QList<double> _presets;
    bool _unlimited = false;
    bool _requiresMarking = false;
    bool _dispenseSale = false;
    bool _useRecipeCost = false;
    std::optional<Recipe> _recipe;
    std::optional<double> _recipeCost;
    // The texts the stored values were shown with.
    QString _shownPrice, _shownAmount, _shownPercent;
    ProviderWatcher* _lists;
    QVBoxLayout* _outer;
    QPointer<QWidget> _body;
    bool _updating = false;
};
