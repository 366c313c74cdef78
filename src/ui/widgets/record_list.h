#pragma once
// The list and grid building blocks of the product, place and order screens:
//
//   RecordListModel<T>  the records of a list, in order; a describe function
//                       gives each role's value (title, second line, ...).
//                       Views and tests read the model, never row widgets.
//   RecordDelegate      paints one record as a row (a striped line with an
//                       optional leading icon and text) or as a tile (a
//                       rounded box with the title and a second line).
//   RecordListView      a list or a wrapping grid of the delegate's rows or
//                       tiles, scrolled by dragging (kinetic scrolling).
//
//   auto* model = new RecordListModel<Product>(
//       [](const Product& p, int row, int role) -> QVariant {
//           if (role == RecordRoles::Title) return p.name;
//           return {};
//       }, this);
//   auto* view = new RecordListView(model, new RecordDelegate({.shape = RecordDelegate::Shape::tile}));

#include "core/config/app_colors.h"
#include "ui/config/app_icons.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>

namespace RecordRoles {
enum Role {
    Title = Qt::DisplayRole,
    Subtitle = Qt::UserRole + 1, // a second line: a price, a count
    Leading,                     // a short text before the title: a position
    Key,                         // the record's id
    Fill,                        // the row's or tile's fill (QColor)
};
}

// The part of the model that does not depend on the record type.
class RecordListModelBase : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;
    QHash<int, QByteArray> roleNames() const override;
    // Moves the record at `from` so that it ends up at index `to`.
    virtual void moveRecord(int from, int to) = 0;
};

template <typename T>
class RecordListModel : public RecordListModelBase {
public:
    // The value of `role` for the record at `row`; an empty QVariant when the
    // record has none.
    using Describe = std::function<QVariant(const T& record, int row, int role)>;

    explicit RecordListModel(Describe describe, QList<T> records = {}, QObject* parent = nullptr)
        : RecordListModelBase(parent), _describe(std::move(describe)), _records(std::move(records))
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

    int rowCount(const QModelIndex& parent = {}) const override
    {
        return parent.isValid() ? 0 : int(_records.size());
    }
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (!index.isValid() || index.row() >= _records.size() || !_describe)
            return {};
        return _describe(_records.at(index.row()), index.row(), role);
    }
    void moveRecord(int from, int to) override
    {
        const int n = int(_records.size());
        if (from < 0 || from >= n || to < 0 || to >= n || from == to)
            return;
        beginMoveRows({}, from, from, {}, to > from ? to + 1 : to);
        _records.move(from, to);
        endMoveRows();
        // Texts that follow the position (the leading number) change too.
        Q_EMIT dataChanged(index(std::min(from, to)), index(std::max(from, to)));
    }

private:
    Describe _describe;
    QList<T> _records;
};

class RecordDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    enum class Shape { row, tile };
    struct Style {
        Shape shape = Shape::row;
        AppColors colors;
        QSize size{0, 44};   // a row's height (its width follows the view); a tile's size
        int gap = 2;          // below a row; around a tile
        double radius = 8;
        bool striped = false; // rows: every second one on the page colour
        std::optional<AppIcon> leadingIcon;
        int titlePx = 14;
        QColor titleColor;    // default: the colour set's text colour
    };

    explicit RecordDelegate(Style style, QObject* parent = nullptr);

    const Style& style() const { return _style; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    // Where a row's leading icon is painted, within the item's rectangle (a
    // drag handle is grabbed there).
    QRect leadingIconRect(const QRect& item) const;

private:
    Style _style;
};

class RecordListView : public QListView {
    Q_OBJECT
public:
    // Rows of the delegate's row shape form a list, tiles a wrapping grid.
    // The view takes the delegate; the model stays with the caller.
    RecordListView(RecordListModelBase* model, RecordDelegate* delegate, bool kinetic = true,
                   QWidget* parent = nullptr);

    RecordDelegate* recordDelegate() const { return _delegate; }
    // The row under a point of the viewport, or -1.
    int rowAt(const QPoint& viewportPos) const;

private:
    RecordDelegate* _delegate;
};
