#pragma once
// The lines of a place's order panel, one card per line, painted by one
// delegate in one list view: the name, the amount and the line sum, the step
// buttons, the typed amount and the comment. What a card's buttons do lives
// in OrderItemCardNew: a line may not fall below its saved amount without
// the decrease right, and an employee with that right is asked for a cancel
// reason, which is saved into the open order and recorded.
//
// Three looks: the phone card (step buttons 1 and 0.1, a tap opens the
// detail sheet), the compact desktop row (name, amount, sum; a tap opens
// the detail sheet) and the full desktop card (picture, name, comment, sum,
// delete, minus, the amount field and plus). A double tap on a desktop card
// edits the line's comment.

#include "core/config/app_colors.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/order_permission.h"

#include <QAbstractListModel>
#include <QListView>
#include <QHash>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QStyledItemDelegate>

#include <optional>

#include <qcoro/qcorotask.h>

class DeferredTap;
#include <QLineEdit>

// The amount field's text rules.
namespace OrderLineText {
// Rounded to 3 decimals, trailing zeros and a trailing point dropped: 2.0
// gives "2", 1.250 gives "1.25".
QString formatDecimal(double value);
// A comma reads as a point and spaces are dropped; none when the rest is
// not a number.
std::optional<double> tryParseNum(const QString& text);
// x plus or minus a step, rounded to 3 decimals (0.3 - 0.1 gives 0.2).
double stepped(double amount, double step);
} // namespace OrderLineText

enum class OrderLineLook { phone, compact, full };

// What one card shows besides its line.
struct OrderLineRow {
    OrderItem line;
    bool changed = true;      // differs from the saved order (green ground)
    bool showDelete = false;  // full card: the decrease right
    bool showMinus = false;   // full card: the right or the changed flag
    bool showMinusTenth = false; // phone: changed or administrator
};

class OrderLineModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role {
        NameRole = Qt::DisplayRole,
        AmountRole = Qt::UserRole + 1, // "2 kg"
        SumRole,                       // "24 000 UZS"
        PriceRole,                     // "12 000 UZS/ kg"
        CommentRole,
        ChangedRole,
        KeyRole,    // the product id
        GroundRole, // 0..1: how far the green ground has come in
        PressedRole, // the card is pressed and its sheet about to open
    };
    // The green ground fades in and out over this time.
    static constexpr int groundFadeMs = 300;
    using QAbstractListModel::QAbstractListModel;
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The rows of the place's lines with the saved order and the rights of
    // the employee: rows whose lines stay the same product in the same place
    // are updated in place, otherwise the model is reset.
    void setLines(const QList<OrderItem>& lines, const std::optional<Order>& saved, bool decreaseRight,
                  bool administrator);
    const OrderLineRow& row(int i) const { return _rows.at(i); }
    const QList<OrderLineRow>& rows() const { return _rows; }

    // Changed flag: no saved order, no saved line of the product, or a
    // saved amount that differs.
    static bool changedAgainst(const OrderItem& line, const std::optional<Order>& saved);

    // Whether a ground is still fading.
    bool fading() const;

    // The card shown pressed (-1: none): a tap on a card answers at once,
    // while its sheet waits to tell a tap from a double tap.
    void setPressedRow(int row);
    int pressedRow() const { return _pressedRow; }

private:
    QList<OrderLineRow> _rows;
    int _pressedRow = -1;
    // When each line's changed flag last flipped (by product id).
    QHash<QString, qint64> _flippedAt;
};

// The parts of a card a pointer can hit.
enum class OrderLinePart { none, body, plus, minus, remove, amount, plusTenth, minusOne, minusTenth };

class OrderLineDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    OrderLineDelegate(const AppColors& colors, OrderLineLook look, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The rectangle of `part` within the card's rectangle `card`, empty when
    // the card does not show it.
    QRect partRect(const QRect& card, const OrderLineRow& row, OrderLinePart part) const;
    OrderLinePart partAt(const QRect& card, const OrderLineRow& row, const QPoint& pos) const;
    OrderLineLook look() const { return _look; }

private:
    AppColors _colors;
    OrderLineLook _look;
};

// The list of cards. It grows to show every card (the panel scrolls as one
// column), and turns pointer events into card actions.
class OrderLinesView : public QListView {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(int row, OrderLinePart part)> onPart;
        std::function<void(int row)> onDoubleTap;
        // The amount field's text: submitted with Enter, or left by a tap
        // outside.
        std::function<void(int row, QString text, bool submitted)> onAmountText;
        // Phone: a swipe from the end edge towards the start.
        std::function<void(int row)> onSwipe;
    };
    // The least sideways travel that counts as a swipe.
    static constexpr int swipeDistance = 60;
    OrderLinesView(OrderLineModel* model, OrderLineDelegate* delegate, Actions actions, QWidget* parent = nullptr);
    ~OrderLinesView() override;
    OrderLineDelegate* lineDelegate() const { return _delegate; }
    OrderLineModel* lineModel() const { return _model; }
    // Opens the amount field over the card of `row` (what a tap on it does).
    QLineEdit* editAmount(int row);
    QLineEdit* amountEditor() const { return _editor; }
    // Ends the amount field as a tap outside would.
    void leaveAmount();
    // The card's rectangle in viewport coordinates.
    QRect cardRect(int row) const { return visualRect(_model->index(row)); }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    void fitHeight();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    // The cards never scroll by themselves: the wheel scrolls the panel.
    void wheelEvent(QWheelEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void finishEditor(bool submitted);
    // Closes the amount field without applying its text.
    void dropEditor();

    OrderLineModel* _model;
    OrderLineDelegate* _delegate;
    Actions _actions;
    DeferredTap* _tap;
    int _tapRow = -1;
    bool _skipRelease = false;
    QTimer* _fade;
    QPoint _pressPos;
    int _pressRow = -1;
    QElapsedTimer _pressClock; // since the last press
    QPointer<QLineEdit> _editor;
    int _editorRow = -1;
    QString _editorKey;
};

// The actions of one card, on its line as the panel last showed it. Each
// operation works on a copy and checks that the screen it was started from
// is still shown after each wait.
class OrderItemCardNew {
public:
    OrderItemCardNew(OrderItem line, std::optional<Order> savedOrder, Employee employee, OrderPermission permission,
                     bool phone, QWidget* context);

    // Administrator; a cashier with canCahierDecrease; others with
    // canWaiterDecrease.
    static bool decreaseRight(const Employee& employee, const OrderPermission& permission);

    double getSavedAmount() const;
    // A new amount: refused below the saved amount without the right; below
    // the saved amount with it, the cancel reason is asked first and the
    // line is stored with it (as the full card's minus does); else 0 or less
    // deletes the line.
    static QCoro::Task<> updateAmount(OrderItemCardNew card, double value);
    // The full card's minus.
    static QCoro::Task<> desktopMinus(OrderItemCardNew card);
    // The delete button (after its refusal test) and the detail sheet's
    // delete; `record` false for a swipe (no record of the card's own).
    static QCoro::Task<> deleteWithReason(OrderItemCardNew card, bool record = true);
    // The delete button: the refusal test, then deleteWithReason.
    static QCoro::Task<> deleteButton(OrderItemCardNew card);
    // The typed amount: Enter (`submitted`) or a tap outside. False when the
    // field is to show the current amount again.
    static QCoro::Task<> typedAmount(OrderItemCardNew card, QString text, bool submitted);
    static QCoro::Task<> showCommentDialog(OrderItemCardNew card);
    // The detail sheet of the line (desktop or phone variant by `phone`).
    static QCoro::Task<> openDetail(OrderItemCardNew card);
    // The amount chosen in the detail sheet.
    static QCoro::Task<> detailAmount(OrderItemCardNew card, double value);

    // The reason dialog: the trimmed text (may be empty), none when
    // dismissed.
    static QCoro::Task<std::optional<QString>> askCancelReason(QWidget* context);
    // The comment dialog: none for close, "" for delete, else the text.
    static QCoro::Task<std::optional<QString>> askComment(QWidget* context, QString comment);

    const OrderItem& line() const { return _line; }

private:
    bool hasNegative(const OrderItem& candidate) const;
    // `value` for this line leaves less of its product on the place than
    // the saved order holds.
    bool lowersSaved(double value) const;
    void toastRefusal() const;
    static QCoro::Task<> saveThrough(OrderItemCardNew card, std::optional<QString> reason);
    // A saved line brought down to `next` (0 or less deletes it) once the
    // cancel reason is given: stored with the reason and recorded as a
    // cancellation of `removed`.
    static QCoro::Task<> decreaseWithReason(OrderItemCardNew card, double next, double removed);

    OrderItem _line;
    std::optional<Order> _saved;
    Employee _employee;
    OrderPermission _permission;
    bool _phone;
    QPointer<QWidget> _context;
};
