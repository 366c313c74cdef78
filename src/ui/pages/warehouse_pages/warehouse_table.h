#pragma once
// The table of the warehouse list tabs: a header row that stays at the top
// while the rows scroll, columns of relative widths, and cells that are
// plain or bold text, a coloured badge, a picture tile or row action icons.
// An empty list shows the shared empty view instead of the table; the rows
// end well above the lower edge, so the floating buttons cover none.
//
//   auto* model = new WarehouseTableModel<Supplier>(
//       [](const Supplier& s, int column) { WarehouseCell c; c.text = s.name; return c; });
//   auto* table = new WarehouseTable(colors, {{"supplierName", 3}, {{}, 1}}, model);
//   connect(table, &WarehouseTable::rowTapped, ...);
//
// Tests read the model (the Display role is each cell's text), never the
// painted rows.

#include "core/config/app_colors.h"
#include "ui/config/app_icons.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QList>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class QStackedLayout;
class QTableView;

struct WarehouseCell {
    enum class Kind { text, picture, actions, bar };
    Kind kind = Kind::text;
    QString text;          // the text; a picture's name (its letter tile)
    QColor color;          // invalid: the theme's text colour
    bool bold = false;
    QColor badge;          // valid: the text sits on a rounded badge of this fill
    QColor ground;         // valid: the cell's ground in place of the card colour
    QString tag;           // a small green tag after the text ("YTM")
    QString second;        // a grey second line under the text
    QString imagePath;     // a picture's file
    QList<AppIcon> icons;  // the action icons, left to right
    QList<QColor> inks;    // their colours (default: the text colour)
    Qt::Alignment align = Qt::AlignLeft;
    double fraction = 0;   // a bar's fill, 0..1, in `color`
    QColor rowTint;        // valid: the cell's background
    QColor square;         // valid: a small square of this colour before the text

    static WarehouseCell plain(const QString& text, bool bold = false, QColor color = {})
    {
        WarehouseCell c;
        c.text = text;
        c.bold = bold;
        c.color = color;
        return c;
    }
    // A picture tile: the file, else the first letter of the name.
    static WarehouseCell picture(const QString& name, const std::optional<QString>& path)
    {
        WarehouseCell c;
        c.kind = Kind::picture;
        c.text = name;
        c.imagePath = path.value_or(QString());
        return c;
    }
    static WarehouseCell actions(QList<AppIcon> icons, QList<QColor> inks = {})
    {
        WarehouseCell c;
        c.kind = Kind::actions;
        c.icons = std::move(icons);
        c.inks = std::move(inks);
        return c;
    }
    // A bar with rounded ends filled to `fraction` (limited to 0..1).
    static WarehouseCell bar(double fraction, QColor color)
    {
        WarehouseCell c;
        c.kind = Kind::bar;
        c.fraction = fraction;
        c.color = std::move(color);
        return c;
    }
    // The red remove button of a form's line.
    static WarehouseCell removeAction() { return actions({AppIcon::trash}, {AppColors::warning()}); }
};
Q_DECLARE_METATYPE(WarehouseCell)

namespace WarehouseTableRoles {
enum Role { Cell = Qt::UserRole + 70 };
}

class WarehouseTableModelBase : public QAbstractTableModel {
public:
    explicit WarehouseTableModelBase(int columns, QObject* parent = nullptr)
        : QAbstractTableModel(parent), _columns(columns)
    {
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : _columns; }
    void setColumnCount(int columns) { _columns = columns; }
    void setTitles(QStringList titles) { _titles = std::move(titles); }
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 && section < _titles.size())
            return _titles.at(section);
        return {};
    }
    // The text of a cell, as the table shows it.
    QString text(int row, int column) const { return data(index(row, column), Qt::DisplayRole).toString(); }
    WarehouseCell cell(int row, int column) const
    {
        return data(index(row, column), WarehouseTableRoles::Cell).value<WarehouseCell>();
    }

private:
    int _columns;
    QStringList _titles;
};

template <typename T>
class WarehouseTableModel : public WarehouseTableModelBase {
public:
    using Describe = std::function<WarehouseCell(const T& record, int column)>;

    explicit WarehouseTableModel(Describe describe, QObject* parent = nullptr)
        : WarehouseTableModelBase(0, parent), _describe(std::move(describe))
    {
    }
    void setRecords(QList<T> records)
    {
        beginResetModel();
        _records = std::move(records);
        endResetModel();
    }
    const QList<T>& records() const { return _records; }
    const T& record(int row) const { return _records.at(row); }
    // Adds rows at the end (a list read page by page).
    void appendRecords(const QList<T>& more)
    {
        if (more.isEmpty())
            return;
        beginInsertRows({}, int(_records.size()), int(_records.size() + more.size() - 1));
        _records.append(more);
        endInsertRows();
    }
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(_records.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= _records.size())
            return {};
        if (role == Qt::DisplayRole) {
            const WarehouseCell cell = _describe(_records.at(index.row()), index.column());
            return cell.kind == WarehouseCell::Kind::text ? cell.text : QString();
        }
        if (role == WarehouseTableRoles::Cell)
            return QVariant::fromValue(_describe(_records.at(index.row()), index.column()));
        return {};
    }
    // Re-describes every row (a value the cells read changed).
    void refreshCells()
    {
        if (!_records.isEmpty())
            Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
    }

private:
    Describe _describe;
    QList<T> _records;
};

class WarehouseCellDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    WarehouseCellDelegate(const AppColors& colors, int rowHeight, QObject* parent = nullptr);
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // The rectangle of action icon `i` in a cell's rectangle.
    static QRect actionRect(const QRect& cell, int i, int count);
    // The width a cell's texts (or its actions) take drawn whole, paddings
    // included.
    static int neededWidth(const WarehouseCell& cell);

private:
    AppColors _colors;
    int _rowHeight;
    // What each painted cell drew cut short (a text elided, an action out of
    // the view), by row and column; published per row as the property
    // "cutTexts" for the screens' tests.
    mutable QHash<int, QHash<int, QStringList>> _cut;
};

class WarehouseTable : public QWidget {
    Q_OBJECT
public:
    struct Column {
        QString titleKey; // shown translated; empty: no title
        int flex = 1;
        Qt::Alignment align = Qt::AlignLeft;
        // A table too narrow for its columns folds them: a column marked
        // `foldsAway` is left out, and its figures show as the grey second
        // line of another column, whose title names them on a second line
        // (`foldedTitleKey`), under its own (`narrowTitleKey` when set).
        bool foldsAway = false;
        QString foldedTitleKey;
        QString narrowTitleKey;
    };
    WarehouseTable(const AppColors& colors, QList<Column> columns, WarehouseTableModelBase* model,
                   int rowHeight = 64, QWidget* parent = nullptr);

    QTableView* view() const { return _view; }
    bool showsEmptyView() const;
    // A list without a header row (the pickers).
    void hideHeader();
    // A table inside a scrolling form: as high as its rows, no foot.
    void fitRows();
    // An empty model keeps the header line in place of the empty view.
    void showHeaderWhenEmpty();
    // Shows the table, or the empty view when the model has no rows.
    void refreshState();
    // What a tap at `pos` of the view's viewport does.
    void tapAt(const QPoint& viewportPos);
    // The centre of action `action` of `row`, in the viewport.
    QPoint actionCentre(int row, int action) const;
    // The centre of a row's first text cell, in the viewport.
    QPoint rowCentre(int row) const;
    // The columns are folded (see Column): the window is too narrow for
    // them all. The cells that take the folded figures read it.
    bool folded() const { return _folded; }

Q_SIGNALS:
    void rowTapped(int row);
    // The columns were folded or unfolded: the cells are described anew.
    void foldedChanged(bool folded);
    void actionTapped(int row, int action);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutColumns();
    // The folded table's column widths: each column as wide as its title
    // and figures, the widest text column taking what is left.
    void layoutFolded(int width);
    void setTitles();

    QList<Column> _columns;
    WarehouseTableModelBase* _model;
    QTableView* _view;
    QStackedLayout* _stack;
    QWidget* _framed = nullptr;
    int _rowHeight;
    bool _fit = false;
    bool _headerWhenEmpty = false;
    bool _folded = false;
};
