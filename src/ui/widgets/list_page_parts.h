#pragma once
// The parts that the catalogue and place list pages share: the header with
// the title and the search field, the floating add button at the lower
// right, round and small icon buttons, and the bold form label.

#include "core/config/app_colors.h"
#include "core/services/printing/print_service.h"
#include "ui/config/app_icons.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/widget_controller_context.h"
#include "core/utils/async.h"

#include <QLabel>
#include <QList>
#include <QMargins>
#include <QWidget>
#include <QPointer>
#include <QStyledItemDelegate>

#include <functional>
#include <memory>
#include <optional>

class AppTextField;
class QAbstractItemModel;
class QFont;
class QLabel;
class QListView;
class QStackedLayout;
class QVariantAnimation;
class TextController;

class QHBoxLayout;

// A page's head row: `lead` (its title or tab strip), then `movable` (its
// search field) and the `trailing` buttons. Where the row is too narrow to
// hold `movable` at its minimum width beside the others (a phone), it takes
// a row of its own below them, as wide as the page.
class WrappingHeadRow : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QWidget* lead = nullptr;
        // The width `lead` needs beside the others (0: its size hint).
        int leadWidth = 0;
        // True: `lead` takes the room left (a tab strip); false: it keeps
        // its size and the room goes before `movable`.
        bool leadStretches = false;
        QWidget* movable = nullptr;
        int movableStretch = 0;
        int movableMaxBeside = QWIDGETSIZE_MAX;
        QList<QWidget*> trailing;
        QMargins margins;
        int spacing = 12;
        // Told each time `movable` moves (true: onto its own row).
        std::function<void(bool stacked)> onArranged;
    };
    explicit WrappingHeadRow(Options options, QWidget* parent = nullptr);
    // Whether `movable` lies on its own row.
    bool stacked() const { return _stacked; }
    // The left and right margins (smaller on a phone).
    void setSideMargins(int side);
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    int besideWidth() const;
    void arrange(bool stacked);

    Options _o;
    QHBoxLayout* _top;
    QHBoxLayout* _below;
    int _movableIndex = 0;
    bool _stacked = false;
};

// A page's title on one line, whole: where its room is narrower than the
// title in its own font (a phone, a long word of another language), it is
// drawn smaller, down to `smallestPx`, instead of losing its end. Its size
// hint stays that of its own font, so that a row gives it that room where
// it can.
class FittedTitle : public QLabel {
public:
    FittedTitle(const QString& text, const QFont& font, int smallestPx = 16, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // The font it is drawn in now.
    int fittedPixelSize() const { return font().pixelSize(); }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();
    QFont _own;
    int _smallest;
};

namespace ListPageParts {

// Title at the left ("pageTitle"), the trailing controls, then the search
// field ("searchField", hint "search", a search icon) at the right.
// `onChanged` runs on every change of the search text.
QWidget* header(const AppColors& colors, const QString& title, TextController* search,
                std::function<void(const QString&)> onChanged, const QList<QWidget*>& trailing = {});

// A bold label of a form field.
QLabel* formLabel(const AppColors& colors, const QString& text);
// A label in `font` and `color`.
QLabel* textLabel(const QString& text, const QFont& font, const QColor& color);
// A one-line form field on the page colour with the translated hint
// `hintKey`, named `objectName`; `picker`: read-only, opened by a tap.
AppTextField* formField(const AppColors& colors, TextController* controller, const QString& hintKey,
                              const QString& objectName, bool picker = false);

// The page's body background in the theme's page colour.
void paintPageBackground(QWidget* widget, const AppColors& colors);

// A plain list view of action rows over `model` ("recordList"); the view
// takes the delegate.
QListView* actionList(QAbstractItemModel* model, QStyledItemDelegate* delegate);

// The printer menu of a row's printer action: "cancel" (none), then the
// system's printers by name, opened over `rect` of `anchor`; the choice goes
// to `onChoose`. While the printer list loads nothing opens; a failed list
// shows the error toast "An Unknown Error: ".
void openPrinterMenu(QWidget* anchor, const QRect& rect, const AppColors& colors,
                     std::function<void(const std::optional<PrinterInfo>&)> onChoose);

// The body of a list page: the header, then a stack of the loading view
// (0), the error text (1, "errorText"), the list of action rows (2) and the
// empty view (3, "emptyView"), and the floating add button running `onAdd`.
struct ListBody {
    QWidget* body = nullptr;
    QStackedLayout* stack = nullptr;
    QListView* list = nullptr;
};
ListBody listBody(const AppColors& colors, QWidget* header, QAbstractItemModel* model,
                  QStyledItemDelegate* delegate, std::function<void()> onAdd);
// Shows loading, the error text ("An Unknown Error: " and the error), the
// rows or, when `empty`, the empty view.
enum class ListStatus { loading, data, error };
void showListState(QStackedLayout* stack, ListStatus status, const QString& error, bool empty);

// The records whose lower-cased name contains the lower-cased text (both
// trimmed first when `trim`), in order.
template <typename T>
QList<T> searchByName(const QList<T>& records, const QString& text, bool trim = false)
{
    const QString needle = (trim ? text.trimmed() : text).toLower();
    QList<T> out;
    for (const T& r : records) {
        if ((trim ? r.name.trimmed() : r.name).toLower().contains(needle))
            out.append(r);
    }
    return out;
}

// The width of a side sheet opened from `context`: `wanted` (none: half
// the window), but the whole window on a phone-sized one.
std::optional<double> sheetWidth(QWidget* context, std::optional<double> wanted = std::nullopt);

// Runs one controller action for a screen widget, unawaited: the
// controller (and the widget's controller context) live until the action
// has ended, also when the widget goes first.
//     ListPageParts::runAction<PlaceController>(this, [place](PlaceController& c) { return c.forceUpdate(place); });
template <typename C, typename F>
void runAction(QWidget* widget, F action)
{
    auto controller = std::make_shared<C>(std::make_shared<WidgetControllerContext>(widget));
    Async::unawaited(
        [](std::shared_ptr<C> c, F run) -> QCoro::Task<> { co_await run(*c); }(std::move(controller), std::move(action)),
        QStringLiteral("controller"));
}

// True when `text`, blanks around it ignored, is a decimal number with a
// point (a comma makes it unreadable) that is finite; the value in `out`.
bool readDecimal(const QString& text, double* out);

} // namespace ListPageParts

// The floating add button: a green rounded square with a white plus, 64
// units, growing to 80 over 300 ms while the pointer is over it. It places
// itself at the lower right of its parent and stays above the content.
class FloatingAddButton : public SimpleButton {
    Q_OBJECT
public:
    FloatingAddButton(QWidget* parent, Action onTap);
    double currentSize() const { return _size; }
    // Another white icon in place of the plus (a print button, say).
    void setIcon(AppIcon icon);
    // The place from the right: 0 at the lower right corner, 1 left of it.
    void setSlot(int slot);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void growTo(double size);
    void place();
    double _size = 64;
    QVariantAnimation* _grow;
    AppIcon _icon = AppIcon::plus;
    int _slot = 0;
};

// A round outlined button with an icon; green ring and icon while `active`.
class RoundIconButton : public WebButton {
    Q_OBJECT
public:
    RoundIconButton(const AppColors& colors, AppIcon icon, bool active, Action onTap, int diameter = 48,
                    QWidget* parent = nullptr);
    void setActive(bool active);
    bool isActive() const { return _active; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppColors _colors;
    AppIcon _icon;
    bool _active;
};

// A small square icon button of a list row (edit, delete, printers).
class RowIconButton : public WebButton {
    Q_OBJECT
public:
    RowIconButton(const AppColors& colors, AppIcon icon, const QColor& ink, Action onTap, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppColors _colors;
    AppIcon _icon;
    QColor _ink;
};

// A row with a title, an optional second line and a switch at its right. A
// tap on the switch (object name "switch") flips it and runs `onToggled`.
class SwitchTile : public QWidget {
    Q_OBJECT
public:
    SwitchTile(const AppColors& colors, const QString& title, const QString& subtitle, bool on,
               std::function<void(bool)> onToggled, QWidget* parent = nullptr);
    bool isOn() const { return _on; }
    void setOn(bool on);
    QWidget* switchButton() const { return _switch; }

private:
    bool _on;
    QWidget* _switch;
    std::function<void(bool)> _onToggled;
};

// The rows of the catalogue and place lists over a RecordListModel: a
// leading icon tile (with an optional colour dot at its lower right), the
// title with a second line under it, and action icons at the right. A tap
// on an action emits `actionTapped` with the row, the action and the
// action's rectangle in the viewport; a tap elsewhere emits `rowTapped`.
class ActionRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum Role {
        DotRole = Qt::UserRole + 40, // QColor: the dot's fill; invalid: unfilled
        DotShownRole,                // bool: a dot at all
    };
    struct Action {
        AppIcon icon;
        QColor ink;
        QString name; // object-style name for tests ("edit", "delete", ...)
    };
    struct Style {
        AppColors colors;
        AppIcon leadingIcon = AppIcon::gridView;
        QList<Action> actions;
        bool hoverable = false; // a light-green fill under the pointer
        int height = 76;
    };

    explicit ActionRowDelegate(Style style, QObject* parent = nullptr);
    const Style& style() const { return _style; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    // The rectangle of action `i` within a row's rectangle.
    QRect actionRect(const QRect& row, int i) const;
    // The room of the row's title (its first line of text).
    QRectF titleRect(const QRect& row) const;
    // A row too narrow to give its title room beside the actions puts the
    // actions on a line of their own under the title (a phone's list).
    bool wraps(int rowWidth) const;

Q_SIGNALS:
    void rowTapped(int row);
    void actionTapped(int row, int action, const QRect& rect);

private:
    // The part of the row that holds the leading tile and the texts.
    QRectF headRect(const QRect& row) const;
    Style _style;
};

// The small editor of one name in a side sheet: a bold label, the name
// field ("nameField") and the "close" / "add" pair; "add" runs `onConfirm`
// with the field's text as typed.
class NameEditorSheet : public QWidget {
    Q_OBJECT
public:
    NameEditorSheet(const AppColors& colors, const QString& label, const QString& hint, const QString& initial,
                    std::function<void(const QString&)> onConfirm, QWidget* parent = nullptr);
    TextController* nameField() const { return _name; }
    void confirm();

private:
    TextController* _name;
    std::function<void(const QString&)> _onConfirm;
};
