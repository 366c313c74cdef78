#pragma once
// The sheet in which the display order of a list (products, places) is set:
// rows are dragged by their handle, "save" hands the new order to the caller
// and closes the sheet. Callers open it as a side sheet of width 500. The
// rows are a RecordListView over a RecordListModel of the items' indices.

#include "core/config/app_colors.h"

#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

#include <qcoro/qcorotask.h>

class AppPrimaryButton;
class QLabel;
class RecordListView;
class RecordListModelBase;
template <typename T> class RecordListModel;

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

    // Object names: "reorderList", "reorderCount", "saveButton". The list's
    // model holds the rows (title: the label, leading: the position).
    RecordListView* list() const { return _list; }
    RecordListModelBase* model() const;
    AppPrimaryButton* saveButton() const { return _saveButton; }
    // The centre of a row's drag handle, in this widget.
    QPoint handleCenter(int row) const;

    // Pointer positions (in this widget) of a drag by a row's handle.
    void beginDrag(int row);
    void dragTo(const QPoint& pos);
    void endDrag(const QPoint& pos);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshCount();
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
    RecordListModel<int>* _model;
    RecordListView* _list;
    QWidget* _dropIndicator;
    AppPrimaryButton* _saveButton;
};
