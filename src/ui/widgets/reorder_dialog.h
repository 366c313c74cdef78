#pragma once
// The sheet in which the display order of a list (products, places) is set:
// rows are dragged by their handle, "save" hands the new order to the caller
// and closes the sheet. Callers open it as a side sheet of width 500.

#include "core/config/app_colors.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

class AppPrimaryButton;
class QLabel;
class QScrollArea;
class QVBoxLayout;

class ReorderDialog : public QWidget {
    Q_OBJECT
public:
    // Receives the new order as indices into the items given at creation.
    using SaveOrder = std::function<QCoro::Task<>(QList<int> order)>;

    ReorderDialog(const AppColors& colors, const QString& title, const QStringList& labels, SaveOrder onSave,
                  QWidget* parent = nullptr);

    template <typename T>
    static ReorderDialog* create(const AppColors& colors, const QString& title, QList<T> items,
                                 std::function<QString(const T&)> labelOf,
                                 std::function<QCoro::Task<>(QList<T>)> onSave)
    {
        QStringList labels;
        for (const T& item : items)
            labels << labelOf(item);
        return new ReorderDialog(colors, title, labels,
                                 [items, onSave](QList<int> order) -> QCoro::Task<> {
                                     QList<T> ordered;
                                     for (int i : order)
                                         ordered << items[i];
                                     co_await onSave(std::move(ordered));
                                 });
    }

    // Moves the row at `oldIndex` to the reported position `newIndex` (a
    // position in the list before the move: 0 is the top, count the end).
    void moveItem(int oldIndex, int newIndex);
    QList<int> order() const { return _order; }
    QStringList workingLabels() const;
    bool isSaving() const { return _saving; }
    int count() const { return int(_order.size()); }

    // What the save button does.
    QCoro::Task<> save();

    // Object names: "reorderRow0".., each with a "dragHandle"; "reorderCount";
    // "saveButton".
    QWidget* rowWidget(int index) const;
    AppPrimaryButton* saveButton() const { return _saveButton; }

    // Pointer positions (in this widget) of a drag by a row's handle.
    void beginDrag(int row);
    void dragTo(const QPoint& pos);
    void endDrag(const QPoint& pos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void rebuildRows();
    int dropPositionAt(const QPoint& pos) const;

    AppColors _colors;
    QStringList _labels;
    QList<int> _order;
    SaveOrder _onSave;
    bool _saving = false;
    int _dragRow = -1;
    int _scrollPressY = -1;
    int _scrollPressValue = 0;

    QLabel* _count;
    QScrollArea* _scroll;
    QWidget* _rows;
    QVBoxLayout* _rowsLayout;
    QWidget* _dropIndicator;
    AppPrimaryButton* _saveButton;
};
