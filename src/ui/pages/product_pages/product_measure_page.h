#pragma once
// The measures page (page 6 of the administrator's main page): the measure
// units with a search, rename and delete on each row, and an add button.
// AddProductMeasure is its small name editor in a side sheet.

#include "core/config/app_colors.h"
#include "core/model/product_params_models/product_params.h"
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

class AddProductMeasure : public NameEditorSheet {
    Q_OBJECT
public:
    AddProductMeasure(const AppColors& colors, std::optional<ProductMeasure> measure = std::nullopt,
                      QWidget* parent = nullptr);
};

class ProductMeasureReponsive : public QWidget {
    Q_OBJECT
public:
    explicit ProductMeasureReponsive(QWidget* parent = nullptr);

    // Measures whose lower-cased name contains the lower-cased text as typed.
    static QList<ProductMeasure> searchMeasures(const QList<ProductMeasure>& measures, const QString& text);

    const QList<ProductMeasure>& rows() const;
    RecordListModel<ProductMeasure>* model() const { return _model; }
    TextController* search() const { return _search; }
    bool showsEmptyView() const;
    QListView* list() const { return _list; }

    void onSearchChanges(const QString& text);
    void editMeasure(const std::optional<ProductMeasure>& measure);
    void deleteMeasure(const ProductMeasure& measure);

Q_SIGNALS:
    void measuresShown();

private:
    QWidget* build(const AppColors& colors);
    void refresh();
    void refreshRows();

    ProviderWatcher* _watcher;
    RecordListModel<ProductMeasure>* _model;
    TextController* _search;
    QPointer<QStackedLayout> _stack;
    QPointer<QListView> _list;
    AppColors _colors;
    QList<ProductMeasure> _measures;
    QList<ProductMeasure> _searchResult;
    int _status = 0;
    QString _error;
};
