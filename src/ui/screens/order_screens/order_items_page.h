#pragma once
// The order panel of one place, beside the product menu: the place's draft
// lines as cards, the customer, payment, delivery and extras tiles, the
// totals of the open order, and the save, print and close buttons. It
// writes no order itself: opening, updating, closing, payments, discount
// and fee go through OrderController and the order draft.
//
// The panel's inputs (note, customer, the delivery name and phone, the
// payment lines) start from the open order as it is when the panel is made
// and live as long as the panel.

#include "core/config/app_colors.h"
#include "core/database/order_write_gate.h"
#include "core/model/app_model.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/order_permission.h"
#include "core/model/other_models/customer_model.h"
#include "core/model/place_models/place_model.h"
#include "core/utils/date_time.h"
#include "ui/screens/order_screens/order_panel_logic.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <limits>
#include <optional>

#include <qcoro/qcorotask.h>

class AppStateWrapper;
class OrderLineModel;
class OrderLinesView;
class DeferredTap;
class OrderItemCardNew;
class OrderPanelSummary;
class ProviderWatcher;
class QVBoxLayout;
class TextController;
struct CustomPopupItem;

class OrderItemsPage : public QWidget {
    Q_OBJECT
public:
    OrderItemsPage(Place place, bool grouped, QWidget* parent = nullptr);

    // Wait between storing payment lines and reading the order again.
    static inline int paymentRefreshDelayMs = 300;
    // A close, a payment or a print acts on the bill the panel has shown for
    // at least this long. A bill that changed from outside within it (a line
    // another device stored, a merge, a price, a discount, a fee, a place's
    // charge) is shown and said, the tap does nothing, and a later tap acts.
    static constexpr int billSeenMs = 500;
    // The panel's controls that lines and totals move are not pressable for
    // this long after they moved.
    static constexpr int movedControlMs = 500;

    const Place& place() const { return _place; }
    // The cards' model (one row per draft line of the place).
    OrderLineModel* model() const { return _model; }
    OrderLinesView* lines() const;
    OrderPanelSummary* summary() const;
    // A close started from the close button runs.
    bool closing() const { return _closing; }
    const std::optional<Order>& openOrder() const { return _order; }
    bool showsEmptyView() const;
    // When the bill now shown was first shown, if it came from outside, on
    // the steady clock of Timers::elapsedMs; the lowest value otherwise.
    qint64 billShownAt() const { return _billShownAt; }

    TextController* noteText() const { return _note; }
    TextController* nameText() const { return _name; }
    TextController* phoneText() const { return _phone; }
    const std::optional<Customer>& customer() const { return _customer; }
    void setCustomer(std::optional<Customer> customer);
    const QList<Percent>& paymentLines() const { return _payments; }

    // The customer the panel sends: the chosen one, else one made of the
    // delivery name and phone.
    Customer customerToSend() const;

    // --- actions ---------------------------------------------------------
    QCoro::Task<> save();
    QCoro::Task<> print();
    // The close button: the receipt and fiscalisation; nothing while a close
    // runs.
    QCoro::Task<> handleCloseOrder();
    QCoro::Task<> savePayments(QList<Percent> lines);
    QCoro::Task<> saveFee(std::optional<double> value);
    QCoro::Task<> saveDiscount(std::optional<double> value, std::optional<QString> type);
    QCoro::Task<> storeOrder(Order order, OrderParts parts);
    // Advance (1) or credit (2) receipt of `amount`.
    QCoro::Task<> partialReceipt(int receiptType, qint64 amount);
    QCoro::Task<> testCheck();

    // The sheets (object names of their contents in the .cpp).
    void openCustomers();
    void openPayments();
    void openDelivery();
    void openNote();
    void openFee();
    void openDiscount();
    // The extras menu's entries, in order.
    QList<CustomPopupItem> extrasItems();
    // The close permission and the test-receipt rule as the panel sees them
    // now.
    bool mayTestCheck() const;
    bool mayTestCheck(const Employee& employee, const AppModel& settings) const;

    // The partial-sum dialog: a whole number above 0 closes it and runs
    // `onConfirm`. Object names "partialSumDialog", "partialSumField",
    // "partialSumCancel", "partialSumConfirm".
    static QCoro::Task<> _showPartialPaymentDialog(QWidget* context, std::function<QCoro::Task<>(qint64)> onConfirm,
                                                   QString title);

private:
    QWidget* build(const AppColors& colors, const AppModel* model);
    void refresh();
    // Shows the watched state: the cards, the empty view or the panel, the
    // tiles and the foot.
    void apply();
    void rebuildFoot();
    OrderItemCardNew cardOf(int row);
    AppModel settings() const;
    Employee currentEmployee() const;
    Employee closingEmployee() const;
    void clearInputs();
    // Notes the bill now shown: one that changed from outside (its stored
    // order or the saved part of its lines changed with it) starts its time.
    void noteShownBill();
    // The one door of every close, payment and print tap: false, with the
    // cashier told the bill changed, while the bill shown is younger than
    // billSeenMs.
    bool billSeen();
    // The tiles stand still for the finger: when the foot lays them out
    // elsewhere they take no press for movedControlMs.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void noteTilesPlace();
    // Alive while the panel's own write of the order and its read-back run;
    // `changesTotal` for a write of the discount or the fee.
    class OwnWrite {
    public:
        explicit OwnWrite(OrderItemsPage* page, bool changesTotal = false);
        ~OwnWrite();
        OwnWrite(const OwnWrite&) = delete;
        OwnWrite& operator=(const OwnWrite&) = delete;

    private:
        QPointer<OrderItemsPage> _page;
        bool _changesTotal;
    };
    int _ownWrites = 0;
    int _ownTotalWrites = 0;
    // The payment lines chosen for the place's draft (no stored order yet).
    QList<Percent> draftPayments() const;
    void setDraftPayments(const QList<Percent>& lines);

    Place _place;
    bool _grouped;
    ProviderWatcher* _watcher;
    AppStateWrapper* _wrapper;
    OrderLineModel* _model;
    QPointer<OrderLinesView> _lines;
    QPointer<QWidget> _empty;
    QPointer<QWidget> _content;
    QPointer<QVBoxLayout> _foot;
    // Below the scrolling lines: the totals and the buttons.
    QPointer<QWidget> _fixedFoot;
    QPointer<OrderPanelSummary> _summary;
    QPointer<QWidget> _tiles;
    bool _closing = false;
    // What the foot's tiles were last built from; an equal state keeps them
    // and the summary below them is updated in place (a press on its
    // buttons survives a refresh that changed nothing shown).
    QStringList _tilesKey;
    AppColors _colors;
    bool _phoneLayout = false;

    // watched
    QList<OrderItem> _lineList;
    std::optional<Order> _order;
    QList<Percent> _percents;
    std::optional<OrderPermission> _permission;

    // panel state
    TextController* _note;
    TextController* _name;
    TextController* _phone;
    std::optional<Customer> _customer;
    QList<Percent> _payments;
    std::optional<DateTime> _scheduled;
    bool _print = true;

    // The bill as last shown (lines and total), what it was read from, and
    // since when it has been shown.
    QString _shownBill;
    QString _shownLines;
    QString _shownTotal;
    QHash<QString, double> _shownPrices; // per product, its line's price
    QString _readBill;
    QString _savedLines;
    qint64 _billShownAt = std::numeric_limits<qint64>::min() / 2;
    // Where the tiles stand in the window, and since when.
    std::optional<QPoint> _tilesAt;
    QSize _tilesWindowSize;
    int _footBottom = 0;
    qint64 _tilesMovedAt = 0;
    bool _tilesCheckDue = false;
};

// The delivery sheet: phone and address, saved trimmed.
class OrderDeliveryScreen : public QWidget {
    Q_OBJECT
public:
    OrderDeliveryScreen(AppColors colors, QString phone, QString address,
                        std::function<void(QString address, QString phone)> onSave, QWidget* parent = nullptr);
    TextController* phone() const { return _phone; }
    TextController* address() const { return _address; }
    void save();

private:
    TextController* _phone;
    TextController* _address;
    std::function<void(QString, QString)> _onSave;
};
