#pragma once
// The right-hand panel of the menu page: the place's draft lines, one row
// each (name, amount, sum), and their total. It loads the place's stored
// order into the draft when the draft holds no line of the place.

#include "core/model/place_models/place_model.h"

#include <QWidget>

class ProviderWatcher;
class QLabel;
template <typename T> class RecordListModel;
struct OrderItem;
class RecordListView;

class DraftLinesPanel : public QWidget {
    Q_OBJECT
public:
    DraftLinesPanel(Place place, bool grouped, QWidget* parent = nullptr);
    RecordListModel<OrderItem>* model() const { return _model; }
    RecordListView* list() const { return _list; }

private:
    void refresh();

    Place _place;
    ProviderWatcher* _watcher;
    RecordListModel<OrderItem>* _model;
    RecordListView* _list;
    QLabel* _total;
};
