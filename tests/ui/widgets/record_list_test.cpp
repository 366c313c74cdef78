/*
 * Moves records in a model, then shows it in two views at once, one stacking rows and one wrapping
 * tiles. Both views share the model, so they lay out the order the moves left. Positions are read
 * after settle() and compared between neighbours, not with fixed pixels.
 */
#include "ui/support/screen_fixture.h"

#include "ui/widgets/record_list.h"

#include <QSignalSpy>

namespace {
struct Dish {
    QString name;
    double price;
};

RecordListModel<Dish>* dishes(QObject* parent)
{
    return new RecordListModel<Dish>(
        [](const Dish& d, int row, int role) -> QVariant {
            if (role == RecordRoles::Title)
                return d.name;
            if (role == RecordRoles::Subtitle)
                return QString::number(d.price);
            // Worked out from the row and not stored in the dish, so a moved record takes the
            // number of its new place.
            if (role == RecordRoles::Leading)
                return row + 1;
            return {};
        },
        {{"Plov", 45000}, {"Lagman", 38000}, {"Samsa", 9000}}, parent);
}
} // namespace

using RecordListTest = ScreenTest;

TEST_F(RecordListTest, ModelMovesRecordsAndViewsLayThemOut)
{
    RecordListModel<Dish>* model = dishes(home);
    QSignalSpy moved(model, &QAbstractItemModel::rowsMoved);
    // The second argument is the row where the record ends up: Plov, Lagman, Samsa becomes Lagman,
    // Samsa, Plov.
    model->moveRecord(0, 2);
    model->moveRecord(1, 1); // no move
    model->moveRecord(0, 7); // out of range
    ASSERT_EQ(moved.count(), 1);
    EXPECT_EQ(model->record(2).name, "Plov");
    EXPECT_EQ(model->index(2).data(RecordRoles::Leading).toInt(), 3);
    EXPECT_EQ(model->index(0).data(RecordRoles::Title).toString(), "Lagman");

    // Rows stack; tiles wrap into a grid.
    RecordDelegate::Style rows;
    auto* list = new RecordListView(model, new RecordDelegate(rows));
    RecordDelegate::Style tiles;
    tiles.shape = RecordDelegate::Shape::tile;
    tiles.size = QSize(120, 90);
    auto* grid = new RecordListView(model, new RecordDelegate(tiles));
    home->layout()->addWidget(list);
    home->layout()->addWidget(grid);
    settle();
    const QRect r0 = list->visualRect(model->index(0));
    const QRect r1 = list->visualRect(model->index(1));
    EXPECT_EQ(r1.left(), r0.left());
    EXPECT_GT(r1.top(), r0.top());
    const QRect t0 = grid->visualRect(model->index(0));
    const QRect t1 = grid->visualRect(model->index(1));
    EXPECT_EQ(t1.top(), t0.top());
    EXPECT_GT(t1.left(), t0.left());
    EXPECT_EQ(grid->rowAt(t1.center()), 1);
    // Left of and above the grid there is no record, which rowAt reports as -1.
    EXPECT_EQ(grid->rowAt(QPoint(-5, -5)), -1);
}
