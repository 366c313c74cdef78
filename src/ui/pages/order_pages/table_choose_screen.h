#pragma once
// The place grid: the shop's halls, tables and their children as cards,
// free or busy by whether the place has an open order. A tap leads to the
// place's menu page, or, given `onPlaceSelected`, hands the place to that
// action (the place change sheet). Phones get an app bar with a hall menu
// and small coloured cards; wider screens a header with search and buttons
// and a table drawing per place.
//
// The cards are one model (PlaceGridModel) painted by a delegate in one
// grid view; tests read the model.

#include "core/config/app_colors.h"
#include "core/model/order_models/order_model.h"
#include "core/model/place_models/place_model.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>
#include <optional>

class AppModel;
class AppStateWrapper;
class ProviderWatcher;
class TextController;
#include "ui/widgets/tile_grid_view.h"

// One card per shown place with its open-order state.
class PlaceGridModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NameRole = Qt::DisplayRole,
        IdRole = Qt::UserRole + 1,
        BusyRole,         // bool: the place has an open order
        KnownRole,        // bool: the open order has been read (taps count)
        EmployeeRole,     // the open order's employee's full name
        PriceRole,        // the place's price text, empty when unset or 0
        FreeColorRole,    // QColor
    };
    struct Card {
        Place place;
        QColor freeColor;
        bool busy = false;
        bool known = false;
        std::optional<Order> order;
    };

    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    void setCards(QList<Card> cards);
    // Updates one place's order state (the card keeps its last known state
    // while the order reloads or failed to load).
    void setOrderState(int row, bool known, std::optional<Order> order);
    const QList<Card>& cards() const { return _cards; }
    const Card& card(int row) const { return _cards.at(row); }

private:
    QList<Card> _cards;
};

class TableChooseScreen : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::function<void(const Place&)> onPlaceSelected;
        std::optional<int> columnCount;
        bool isPage = false;
    };

    explicit TableChooseScreen(Options options, QWidget* parent = nullptr);
    ~TableChooseScreen() override;

    // --- rules -------------------------------------------------------------

    // Six hex digits RRGGBB give that opaque colour; anything else the
    // fallback.
    static QColor _resolveColor(const std::optional<QString>& text, const QColor& fallback);
    // A place's free colour: its own, else its father's (or the shown
    // parent's), else the screen's free colour.
    static QColor placeFreeColor(const Place& place, const std::optional<Place>& shownParent,
                                 const QColor& screenFree);
    // The screen's free colour and the busy colour of the settings.
    static QColor screenFreeColor(const AppModel* model);
    static QColor busyColor(const AppModel* model, bool dark);
    // Each top place followed by its direct children (fathers set).
    static QList<Place> searchablePlaces(const QList<Place>& top);
    // The searchable places whose name contains the text, both lower-cased;
    // empty for an empty text.
    static QList<Place> searchPlaces(const QList<Place>& top, const QString& text);

    // --- state ---------------------------------------------------------------

    const std::optional<Place>& shownParent() const { return _shownParent; }
    const std::optional<Place>& enteredParent() const { return _enteredParent; }
    QString searchText() const;
    void setSearchText(const QString& text);
    // The places the grid shows now.
    QList<Place> shownPlaces() const;
    int columnCount() const;
    PlaceGridModel* model() const { return _model; }
    TileGridView* grid() const { return _grid; }

    // A tap on the card of `row` (what the grid does).
    void tapCard(int row);
    // The header's back button.
    void goBack();
    // A system back request (SystemBack: the back key, Escape, the mouse's
    // back button, a swipe from the left edge); true when the page may close.
    bool handleBackRequest();
    // The header's refresh: every place's open order is read again.
    void refreshOrders();
    // Pull-down refresh: the places and their orders.
    void refreshAll();
    // The phone hall menu: none shows all top places.
    void chooseHall(const std::optional<Place>& hall);

Q_SIGNALS:
    // A tap has been handled to its end (tests).
    void tapHandled();

protected:
    // The window's size decides the form (phone or not) and the scaled
    // sizes: a resize that changes them lays the screen out again.
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void followWindowSize();
    QWidget* build(const AppColors& colors, const AppModel* model);
    QWidget* buildDesktopHeader(const AppColors& colors);
    QWidget* buildPhoneBar(const AppColors& colors);
    void reloadCards();
    void readOrderStates();
    QCoro::Task<> onTap(Place place, std::optional<Order> order);
    void rebuild();

    Options _options;
    ProviderWatcher* _watcher;
    ProviderWatcher* _orderWatcher;
    AppStateWrapper* _wrapper = nullptr;
    PlaceGridModel* _model;
    QPointer<TileGridView> _grid;
    TextController* _search;
    std::optional<Place> _shownParent;
    std::optional<Place> _enteredParent;
    QList<Place> _top;
    enum class Body { loading, error, empty, grid };
    Body _body = Body::loading;
    bool _dark = false;
    QColor _screenFree;
    QColor _busy;
    bool _adminOnMainTill = false;
    // What the body was built for: the form and the scale of its sizes.
    bool _builtPhone = false;
    double _builtScale = 0;
    bool _relayoutQueued = false;
};

// Paints a place card: a table with four chairs on wider screens, a
// coloured box on a phone.
class PlaceCardDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    PlaceCardDelegate(TileGridView* view, bool phone, bool dark, QColor busy, double scale, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void paintPhone(QPainter* p, const QRectF& r, const QModelIndex& index) const;
    void paintTable(QPainter* p, const QRectF& r, const QModelIndex& index) const;
    TileGridView* _view;
    bool _phone;
    bool _dark;
    QColor _busy;
    double _scale;
};
