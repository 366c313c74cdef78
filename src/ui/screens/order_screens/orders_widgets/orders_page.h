#pragma once
// The order list of a main till: pages of 30 order cards, three a row,
// read from the local order collection and narrowed by place, employee,
// product, day and status, and searched by text (see OrdersQuery). A new
// page shows today's "opened" orders, page 1.
//
// Loads: every filter change, search change and paging step starts a load;
// only the latest load started may change what is shown, so a slow older
// load never overwrites a newer list. A failing load shows the error view.
// While the chosen day is today a change of the order collection reloads
// page 1.

#include "core/config/app_colors.h"
#include "core/database/object_db/isar.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/percent_model.h"
#include "core/model/place_models/place_model.h"
#include "ui/screens/order_screens/orders_widgets/orders_query.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

#include <qcoro/qcorotask.h>

class QGridLayout;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QTimer;
class QStackedWidget;

class OrdersPage : public QWidget {
    Q_OBJECT
public:
    // Where the page reads from; tests give their own.
    struct Source {
        std::function<QCoro::Task<QList<Order>>(OrdersFilter filter, int page)> load;
        // Starts the change watch of the order collection.
        std::function<IsarSubscription(std::function<void()> onChange)> watch;
        // The service percent sum for the card totals; none while unknown.
        std::function<std::optional<double>()> servicePercentSum;
    };
    // The till's own order collection.
    static Source localSource();
    // The product menu lists at most this many products.
    static constexpr int maxMenuProducts = 100;
    // Cards made a turn while a page made before it is shown makes its grid.
    static constexpr int cardsPerTurn = 6;

    explicit OrdersPage(std::function<void()> onAddOrder = {}, Source source = localSource(),
                        QWidget* parent = nullptr);

    // --- state (tests read it) ----------------------------------------------
    const OrdersFilter& filter() const { return _filter; }
    int page() const { return _page; }
    bool isLoading() const { return _loading; }
    bool hasError() const { return _failed; }
    const QList<Order>& orders() const { return _orders; }

    // --- handlers: each resets to page 1 and loads ---------------------------
    void setStatus(const QString& status); // also "all_dates"
    void setDay(const DateTime& day);
    void setPlace(std::optional<QString> placeId);
    void setEmployee(std::optional<QString> employeeId);
    void setProduct(std::optional<QString> productId);
    void setSearch(const QString& text);
    void nextPage();
    void previousPage();

    // --- the filter menus' entries -----------------------------------------
    // None is "all" (clears the drill-down place and the chosen place); a
    // place with children becomes the drill-down place (the menu then lists
    // them) and loads nothing; any other place is chosen.
    void choosePlaceEntry(const std::optional<Place>& place);
    std::optional<Place> drillDownPlace() const { return _drillPlace; }
    std::optional<Place> chosenPlace() const { return _chosenPlace; }
    // The built-in administrator of the employee menu: empty id, full name
    // "Admin", role id "0" and role name "Admin".
    static Employee builtInAdministrator();
    // The texts on the place, employee and product controls.
    QString placeLabel() const;
    QString employeeLabel() const;
    QString productLabel() const;

Q_SIGNALS:
    void loaded();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void startLoad(int page);
    QCoro::Task<> load(int page, quint64 generation);
    void rebuild();
    // The loaded list shown (or the failure), and the collection watched.
    void showLoaded(bool failed);
    void startWatching();
    // The cards of a page not shown yet, `cardsPerTurn` a turn of the loop
    // from _buildingFrom on, into _building; the grid takes the place of the
    // old one when the last card is made.
    void makeCardsInTurns();
    QScrollArea* scrollArea() const;
    int columns() const;
    // A grid of cards in the parts the two ways share: its layout, the
    // cards [from, to) of _orders, and the paging row with the grid shown.
    void startGrid(QWidget* grid);
    void makeCards(QWidget* grid, int from, int to);
    void endGrid(QWidget* grid);
    void updateLabels();
    void onCollectionChanged();
    void fillPlaceMenu(QMenu* menu);
    // Lays the filter and title rows out for a phone or a larger window.
    void arrange(bool phone);
    void fillEmployeeMenu(QMenu* menu);
    void fillProductMenu(QMenu* menu);

    Source _source;
    std::function<void()> _onAddOrder;
    AppColors _colors;
    OrdersFilter _filter;
    int _page = 1;
    bool _loading = true;
    bool _failed = false;
    quint64 _generation = 0;
    QList<Order> _orders;
    IsarSubscription _watch;
    bool _watching = false;

    QLineEdit* _search = nullptr;
    QPushButton* _statusButton = nullptr;
    QMenu* _statusMenu = nullptr;
    QPushButton* _dateButton = nullptr;
    QGridLayout* _filters = nullptr;
    QGridLayout* _titleRow = nullptr;
    QLabel* _title = nullptr;
    bool _phone = false;
    QPushButton* _placeButton = nullptr;
    QPushButton* _employeeButton = nullptr;
    QPushButton* _productButton = nullptr;
    std::optional<Place> _drillPlace;
    std::optional<Place> _chosenPlace;
    QStackedWidget* _body = nullptr;
    QWidget* _grid = nullptr;
    QPointer<QWidget> _building;
    int _buildingFrom = 0;
    QTimer* _nextCards = nullptr;
    QWidget* _addButton = nullptr;
};
