#pragma once
// The marking entry side sheet of the purchase editor. Step 1: the goods'
// barcode (typed, scanned, or cut out of a scanned marking code) is looked up
// at the classifier; the catalogue product it belongs to (by barcode, else by
// name) is shown, and "done" brings that product's barcode, classification
// and package codes up to date ("skip" leaves it). Step 2: marking codes are
// scanned one by one, checked, and stored together as markings "in
// warehouse"; the number of codes goes back to the opener.
//
// The product to be changed is shown before "done", names that are blank
// never match, and the change is made on a copy of the product, stored, and
// the product list re-read.

#include "core/config/app_colors.h"
#include "core/model/product_models/product_model.h"
#include "core/tax/tasnif_lookup.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class ProviderWatcher;
class QVBoxLayout;
class TextController;

class AddMarkingDialog : public QWidget {
    Q_OBJECT
public:
    explicit AddMarkingDialog(std::function<void(int count)> onSaved, QWidget* parent = nullptr);

    // The digits between the first section's number and the next "(" of a
    // scanned code; the text itself otherwise.
    static QString extractBarcode(const QString& text);
    // The refusal text of a code, or none when it is valid.
    static std::optional<QString> validateMarkingCode(const QString& code, const QString& barcode);
    // The product whose barcode is the barcode (leading zeros ignored as a
    // second try).
    static std::optional<Product> matchByBarcode(const QList<Product>& products, const QString& barcode);
    // The product whose non-blank name is contained in the classifier's name
    // or contains it; else the first whose name contains the brand.
    static std::optional<Product> matchByName(const QList<Product>& products, const TasnifResult& result);

    TextController* barcodeField() const { return _barcode; }
    TextController* markingField() const { return _marking; }
    const std::optional<Product>& matched() const { return _matched; }
    const std::optional<TasnifResult>& result() const { return _result; }
    const QStringList& codes() const { return _codes; }
    bool isConfirmed() const { return _confirmed; }
    bool isLookingUp() const { return _lookingUp; }

    QCoro::Task<> onBarcodeSubmit(QString text);
    void skip();
    QCoro::Task<> onConfirmTasnif();
    void onMarkingScan(const QString& text);
    void removeCode(int index);
    void back();
    QCoro::Task<> onSave();

Q_SIGNALS:
    void stateChanged();

private:
    void rebuild();
    QList<Product> products() const;

    std::function<void(int)> _onSaved;
    AppColors _colors;
    ProviderWatcher* _watcher;
    TextController* _barcode;
    TextController* _marking;
    std::optional<Product> _matched;
    // The product that "done" would change (by barcode, else by name).
    std::optional<Product> _candidate;
    std::optional<TasnifResult> _result;
    QStringList _codes;
    bool _lookingUp = false;
    bool _confirmed = false;
    QVBoxLayout* _layout = nullptr;
    QPointer<QWidget> _content;
};
