#pragma once
// The administrator's order set page: a searchable product table on the
// left and, on the right, the checkout of the whole order draft (the
// completion panel) or the empty view while the draft holds no line. It
// belongs to no place.
//
// Search: every change of the text keeps the products whose name, in
// lower case, holds the trimmed text in lower case (an empty text keeps
// every product); the found list changes only when the text changes.

#include "core/config/app_colors.h"
#include "core/model/product_models/product_model.h"

#include <QPointer>
#include <QWidget>

class OrderCompleteScreen;
class ProductTableView;
class ProviderWatcher;
class QBoxLayout;
class QStackedWidget;
class QVBoxLayout;
class TextController;

class OrderSetPage : public QWidget {
    Q_OBJECT
public:
    explicit OrderSetPage(QWidget* parent = nullptr);

    void onSearchChanges(const QString& text);
    const QList<Product>& foundProducts() const { return _found; }
    // The rows shown now (none while the empty, loading or error view shows).
    QList<Product> shownProducts() const;
    // The product table (none while the empty, loading or error view shows).
    ProductTableView* table() const { return _table; }
    // The completion panel while the draft holds a line.
    OrderCompleteScreen* completeScreen() const { return _complete; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* buildList(const QList<Product>& all);
    // Builds the list again from the products' cell (the search or the
    // phone's layout changed).
    void reshowList();
    void refreshRight();

    AppColors _colors;
    ProviderWatcher* _draftWatcher;
    TextController* _search;
    QList<Product> _found;
    QWidget* _listHost = nullptr;
    QVBoxLayout* _rightColumn = nullptr;
    QBoxLayout* _split = nullptr;
    QWidget* _divider = nullptr;
    QWidget* _tableHeader = nullptr;
    QBoxLayout* _titleRow = nullptr;
    // A phone's page: the checkout under the products, the products as
    // cards of two lines without the table's head, the title over its
    // button.
    bool _phone = false;
    QPointer<QWidget> _right;
    OrderCompleteScreen* _complete = nullptr; // owned by the layout while shown
    QPointer<ProductTableView> _table;        // none while the empty view shows
    bool _draftEmpty = true;
    bool _rightBuilt = false;
};
