#pragma once
// The places section of the administrator's main page and its child page.
// PlacesPage lists the top-level places (search, reorder, receipt and
// closing printers, edit, delete, add); a tap on a row opens
// PlaceChildrenPage, the same rows one level down, saved by writing the
// parent's record. Rows are one model painted by a delegate.
//
// The search result is computed again whenever the places are read again,
// so a printer chosen on a found row is set on the place as stored now.

#include "core/config/app_colors.h"
#include "core/model/place_models/place_model.h"
#include "core/services/printing/print_service.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>

#include <qcoro/qcorotask.h>

class ProviderWatcher;
class QLabel;
class QListView;
class QStackedLayout;
class TextController;
template <typename T> class RecordListModel;

namespace PlaceColors {
// Exactly six characters read as three hexadecimal pairs (either case) for
// red, green and blue of an opaque colour; anything else is no colour.
std::optional<QColor> parseColor(const std::optional<QString>& text);
// Six upper-case hexadecimal digits of red, green and blue ("0BC266").
QString colorText(const QColor& color);
} // namespace PlaceColors

class PlacesPage : public QWidget {
    Q_OBJECT
public:
    explicit PlacesPage(QWidget* parent = nullptr);

    // Places whose lower-cased name contains the lower-cased text as typed.
    static QList<Place> searchPlaces(const QList<Place>& places, const QString& text);

    const QList<Place>& rows() const;
    RecordListModel<Place>* model() const { return _model; }
    TextController* search() const { return _search; }
    QListView* list() const { return _list; }
    bool showsEmptyView() const;

    void onSearchChanges(const QString& text);
    void openPlace(int row);
    void editPlace(const std::optional<Place>& place);
    void deletePlace(const Place& place);
    // `closing`: the closing printer, else the receipt printer.
    void choosePrinter(const Place& place, bool closing, const std::optional<PrinterInfo>& printer);
    void openReorder();
    QCoro::Task<> saveOrder(QList<Place> ordered);

Q_SIGNALS:
    void placesShown();

private:
    QWidget* build(const AppColors& colors);
    void refresh();
    void refreshRows();

    ProviderWatcher* _watcher;
    RecordListModel<Place>* _model;
    TextController* _search;
    QPointer<QStackedLayout> _stack;
    QPointer<QListView> _list;
    AppColors _colors;
    QList<Place> _places;
    QList<Place> _searchResult;
    int _status = 0;
    QString _error;
};

class PlaceChildrenPage : public QWidget {
    Q_OBJECT
public:
    PlaceChildrenPage(const AppColors& colors, Place parent, QWidget* parentWidget = nullptr);

    const Place& place() const { return _parent; }
    RecordListModel<Place>* model() const { return _model; }
    QListView* list() const { return _list; }
    bool showsReorder() const;

    void addChildren();
    void editChild(const Place& child);
    void deleteChild(const Place& child);
    void choosePrinter(const Place& child, bool closing, const std::optional<PrinterInfo>& printer);
    void openReorder();
    QCoro::Task<> saveOrder(QList<Place> ordered);

private:
    void rebuildRows();

    AppColors _colors;
    Place _parent;
    RecordListModel<Place>* _model;
    QPointer<QListView> _list;
    QPointer<QWidget> _reorder;
    QPointer<QStackedLayout> _stack;
};

// The place editor: a new top-level place (or several by a count), an
// existing one, new children of a parent (one or several), or a child.
class AddPlace : public QWidget {
    Q_OBJECT
public:
    AddPlace(const AppColors& colors, std::optional<Place> place = std::nullopt,
             std::optional<Place> parent = std::nullopt, std::function<void()> afterChildrenAdded = {},
             QWidget* parentWidget = nullptr);

    TextController* nameField() const { return _name; }
    TextController* priceField() const { return _price; }
    TextController* percentField() const { return _percent; }
    TextController* countField() const { return _count; }
    const std::optional<QColor>& freeColor() const { return _color; }
    void setFreeColor(const std::optional<QColor>& color);
    void setPercentNull(bool on);
    // Which code (0 percent MXIK, 1 percent package, 2 price MXIK, 3 price
    // package) takes `code`.
    void setCode(int which, const QString& code);
    std::optional<QString> code(int which) const { return _codes[which]; }
    void openCodePicker(int which);
    void openColorDialog();

    QCoro::Task<> save();

Q_SIGNALS:
    // The parent as the editor saves it (a child edited or added).
    void parentChanged(const Place& parent);

private:
    void rebuild();
    QWidget* build();
    Place applyForm(Place place, bool trimName) const;

    AppColors _colors;
    std::optional<Place> _place;
    std::optional<Place> _parent;
    std::function<void()> _afterChildrenAdded;
    TextController* _name;
    TextController* _price;
    TextController* _percent;
    TextController* _count;
    bool _percentNull = false;
    std::optional<QColor> _color;
    std::optional<QString> _codes[4];
    QPointer<QWidget> _body;
};
