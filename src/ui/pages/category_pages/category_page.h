#pragma once
// The categories section of the administrator's main page: the top-level
// categories with their product counts, a search, drag to reorder (the
// dragged row and the row at its target swap their indexes), the kitchen
// printer of each category, rename and delete, and an add button. Rows are
// one model painted by a delegate.
//
// The search result is computed again whenever the categories are read
// again, so an action on a found row never works on an older copy.

#include "core/config/app_colors.h"
#include "core/model/category_model/category_model.h"
#include "core/model/product_models/product_model.h"
#include "core/services/printing/print_service.h"
#include "ui/widgets/list_page_parts.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class AppStateWrapper;
class ProviderWatcher;
class QListView;
class QStackedLayout;
class TextController;
template <typename T> class RecordListModel;

class AddCategoryScreen : public NameEditorSheet {
    Q_OBJECT
public:
    // Without a category: a new one.
    AddCategoryScreen(const AppColors& colors, std::optional<Category> category = std::nullopt,
                      QWidget* parent = nullptr);
};

class CategoryPage : public QWidget {
    Q_OBJECT
public:
    explicit CategoryPage(QWidget* parent = nullptr);

    // Categories whose trimmed lower-cased name contains the trimmed
    // lower-cased text, in order.
    static QList<Category> searchCategories(const QList<Category>& categories, const QString& text);
    // The products whose own category has this id.
    static int productCount(const QList<Product>& products, const QString& categoryId);

    const QList<Category>& rows() const;
    RecordListModel<Category>* model() const { return _model; }
    TextController* search() const { return _search; }
    bool showsEmptyView() const;
    QListView* list() const { return _list; }

    void onSearchChanges(const QString& text);
    // A drag of the row at `oldIndex` dropped at insertion position `newIndex`.
    void onReorder(int oldIndex, int newIndex);
    void onEditCategory(const std::optional<Category>& category);
    void onDeleteCategory(const Category& category);
    void choosePrinter(const Category& category, const std::optional<PrinterInfo>& printer);

Q_SIGNALS:
    void categoriesShown();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* build(const AppColors& colors, bool terminal);
    void refresh();
    void refreshRows();
    void onAction(int row, int action, const QRect& rect);

    ProviderWatcher* _watcher;
    AppStateWrapper* _wrapper;
    RecordListModel<Category>* _model;
    TextController* _search;
    QPointer<QStackedLayout> _stack;
    QPointer<QListView> _list;
    AppColors _colors;
    QList<Category> _categories;
    QList<Product> _products;
    QList<Category> _searchResult;
    int _status = 0; // 0 loading, 1 data, 2 error
    QString _error;
    int _dragRow = -1;
};
