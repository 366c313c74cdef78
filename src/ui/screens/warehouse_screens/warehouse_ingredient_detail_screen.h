#pragma once
// One ingredient of the warehouse in a side sheet: its stock and price, a
// low-stock badge, its category and stock limits, and three tabs: the stock
// movements (newest first, read afresh on every opening), a manual
// adjustment that sets the stock to a typed quantity, and a waste record
// that writes an amount off with a reason. A finished adjustment or waste
// record closes the sheet; the ingredient list behind it is refreshed by the
// controller.

#include "core/config/app_colors.h"
#include "core/model/product_models/ingredient_model.h"
#include "core/model/warehouse_models/warehouse_transaction.h"
#include "ui/pages/warehouse_pages/warehouse_table.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class FilterChip;
class ProviderWatcher;
class QLabel;
class QStackedLayout;
class SwitchTile;
class TextController;

class WarehouseIngredientDetailScreen : public QWidget {
    Q_OBJECT
public:
    WarehouseIngredientDetailScreen(Ingredient ingredient, const AppColors& colors, QWidget* parent = nullptr);

    // The stock line under the name: "12.5 kg | 15 000 UZS" ("-" for no price).
    static QString stockLine(const Ingredient& ingredient);
    // "ok" or "lowStock" (the key); none without a minimum stock.
    static std::optional<QString> badgeKey(const Ingredient& ingredient);
    // A movement's amount: "+" before a positive amount, then the amount and
    // the measure.
    static QString amountText(double amount, const std::optional<QString>& measure);
    // The reference name, else the note, else "-".
    static QString noteText(const WarehouseTransaction& movement);

    int selectedTab() const { return _tab; }
    void selectTab(int index);
    WarehouseTableModel<WarehouseTransaction>* movements() const { return _movements; }

    // Replaces the stock with a typed quantity.
    class AdjustmentForm : public QWidget {
    public:
        AdjustmentForm(const AppColors& colors, Ingredient ingredient, QWidget* parent = nullptr);
        QCoro::Task<> submit();

    private:
        Ingredient _ingredient;
        TextController* _quantity;
        TextController* _note;
        bool _busy = false;
    };

    // Writes an amount off the stock as waste, with a reason.
    class WasteForm : public QWidget {
    public:
        WasteForm(const AppColors& colors, Ingredient ingredient, QWidget* parent = nullptr);
        // The reasons in the order shown; the key is what is stored.
        static const QStringList& reasonKeys();
        // "(reusable) | note", either part alone, or none.
        static std::optional<QString> noteOf(bool reusable, const QString& typed);
        QString reason() const { return _reason; }
        QCoro::Task<> submit();

    private:
        void choose(const QString& reason);
        AppColors _colors;
        Ingredient _ingredient;
        TextController* _amount;
        TextController* _note;
        QString _reason;
        bool _reusable = false;
        bool _busy = false;
        QList<FilterChip*> _chips;
        QLabel* _reusableState = nullptr;
    };

private:
    void refresh();
    QWidget* buildBody();

    Ingredient _ingredient;
    AppColors _colors;
    ProviderWatcher* _watcher;
    QStackedLayout* _stack;
    QStackedLayout* _content = nullptr;
    QStackedLayout* _movementStack = nullptr;
    QList<FilterChip*> _tabs;
    WarehouseTableModel<WarehouseTransaction>* _movements = nullptr;
    QPointer<QWidget> _form;
    int _tab = 0;
};
