#pragma once
// The kitchen tickets and badges that did not print, kept in view for the
// cashier without standing in the way of the work.
//
// Collapsed, the panel is one bar in the bottom left corner of the main
// window, saying how many documents did not print, in a strip along the
// bottom that the pages leave it from the start: it covers none of their
// controls, and the first failure moves none of them. Opened,
// it never covers the back arrow at the top. A tap on the bar opens the
// list above it, a scrolling list of one row per document: which order,
// place and printer in the screens' language and the time, the spooler's own words in a small grey
// line beneath, and two buttons, "seen" and "send again". A row stays until
// the cashier has pressed one of them; the panel hides when none is left.
//
// The list is a model over the failures and a delegate that paints the
// rows, so a rush of failures adds its rows and a press removes its row,
// and nothing else is laid out again. A row that moved under the finger
// (a row above it went) and a list that has just opened take no press
// where that finger was for the double-tap interval: the second tap of a
// double tap on "seen" never dismisses the next failure unseen, and a tap
// anywhere else counts. A document the printer had already
// taken says that it may still print, and "send again" asks first.

#include "core/services/printing/print_failures.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QHash>
#include <QListView>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <optional>

class AppNavigator;
class AppPrimaryButton;

// The failures listed, oldest first, as rows; it follows the list of the
// process row by row.
class PrintFailuresModel : public QAbstractListModel {
    Q_OBJECT
public:
    // NoteRole: what the row says of its job, in the screens' language
    // (it may still print, the print server does not know it, it still
    // waits there for the cashier's decision); empty for none.
    enum Role { IdRole = Qt::UserRole + 1, DetailRole, AtRole, WhatRole, MayStillPrintRole, NoteRole };

    explicit PrintFailuresModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the subject and the time; DetailRole: the spooler's words.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    // The row of a failure; -1 when it is not listed.
    int rowOf(quint64 id) const;
    const PrintFailure& failureAt(int row) const { return _rows[row]; }

private:
    QList<PrintFailure> _rows;
};

// Paints one row and knows where its buttons are.
class PrintFailuresDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Button { None, Seen, SendAgain };

    explicit PrintFailuresDelegate(QWidget* view);
    ~PrintFailuresDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a button of the row painted in `rowRect` is.
    QRect buttonRect(const QRect& rowRect, Button which) const;
    Button buttonAt(const QRect& rowRect, const QPoint& pos) const;
    // The words a button of the rows shows.
    QString title(Button which) const;

    // Whether the row's texts (its subject, its note and the reason) show
    // whole in a row `rowWidth` wide, none of them cut short.
    bool showsWhole(const QModelIndex& index, int rowWidth) const;

    static constexpr int kRowHeight = 200;

private:
    QPixmap buttonFace(Button which, QSize size, qreal ratio) const;

    QWidget* _view;
    // The app's own buttons, drawn into the rows.
    AppPrimaryButton* _seen;
    AppPrimaryButton* _again;
    mutable QHash<QString, QPixmap> _faces;
};

// The list of the expanded panel.
class PrintFailuresList : public QListView {
    Q_OBJECT
public:
    explicit PrintFailuresList(QWidget* parent = nullptr);

    PrintFailuresModel* failures() const { return _model; }
    PrintFailuresDelegate* rows() const { return _delegate; }
    // Where a button of the failure's row is, in this view's viewport;
    // empty when the row is not listed.
    QRect buttonRect(quint64 id, PrintFailuresDelegate::Button which) const;
    // Whether every press on `row` counts now; one that moved under the
    // finger (or a list that just appeared) drops the second half of a
    // double tap, a press where the last one was, for the double-tap
    // interval.
    bool takesPressOn(int row) const;
    // Nothing takes a press until the double-tap interval has passed.
    void holdAll();
    // Lays the rows out. After rows were only added at the end, the rows
    // already shown stay where they were: only the new ones are painted.
    void doItemsLayout() override;

Q_SIGNALS:
    // A row that may still print is to be sent again: the cashier is asked
    // first.
    void askingBeforeSending();

protected:
    void rowsInserted(const QModelIndex& parent, int first, int last) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void holdFrom(int row);

    PrintFailuresModel* _model;
    PrintFailuresDelegate* _delegate;
    // Rows from this one down moved lately; they take presses again when
    // the steady clock (Timers::elapsedMs) has reached `_heldUntil`.
    int _heldFrom = 0;
    qint64 _heldUntil = 0;
    // The press that moved them, in global coordinates: a hold drops only a
    // press within the double-tap distance of it.
    std::optional<QPoint> _heldAt;
    quint64 _pressedId = 0;
    PrintFailuresDelegate::Button _pressed = PrintFailuresDelegate::Button::None;
    // The first of the rows added at the end since the rows were last laid
    // out; none when anything else changed (a row went, the list was
    // cleared or resized).
    std::optional<int> _appendedFrom;
};

class PrintFailuresPanel : public QFrame {
    Q_OBJECT
public:
    // Object name "printFailures"; a child of `window`, kept over its pages.
    explicit PrintFailuresPanel(QWidget* window);

    // The bar (object name "printFailuresBar") and the list
    // ("printFailuresList").
    AppPrimaryButton* bar() const { return _bar; }
    PrintFailuresList* list() const { return _list; }
    bool expanded() const { return _expanded; }
    // Whether a tap on the bar counts now (not while it has just appeared).
    bool barTakesPress() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setExpanded(bool expanded);
    void countChanged();
    void place();
    // Lays the strip along the window's bottom and keeps its room from the
    // pages, whether or not a failure is listed.
    void keepStrip();
    // The bar's height at the window's size now, shown or not.
    int barHeight() const;
    // The pages of the window, which leave the bar its strip.
    AppNavigator* pagesUnder() const;

    AppPrimaryButton* _bar;
    PrintFailuresList* _list;
    // The window's strip along its bottom that the bar keeps to, in the
    // pages' own colour (dark in the dark theme).
    QWidget* _strip = nullptr;
    bool _expanded = false;
    // The bar that just appeared takes no press until the steady clock
    // (Timers::elapsedMs) has reached this.
    qint64 _barHeldUntil = 0;
};
