#pragma once
// What the screen benchmarks share: spinning the loop until a condition
// holds, a catalogue of products in the till's stores, and a bare list
// model, a counting delegate and a paint counter for the baselines (a
// baseline that painted nothing would measure nothing).

#include "bench_screens.h"

#include "core/database/box/box_store.h"
#include "core/database/box/key_value_box.h"
#include "core/database/category_database.h"
#include "core/database/isar_database.h"
#include "core/database/product_database.h"
#include "providers/catalogue_providers.h"

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <qcoro/qcorotask.h>

namespace bench {

// Runs a task to its end by spinning the loop.
inline void awaitVoid(QCoro::Task<> task)
{
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await std::move(task);
        done = true;
    };
    auto running = run();
    spinUntil([&] { return done; });
}

inline QString catalogueName(int i)
{
    return QStringLiteral("Product %1").arg(i);
}

// Product `i` of a benchmark catalogue, with `stock` in hand.
// Category c of a catalogue: "c<c>", index c.
inline Category catalogueCategory(int c)
{
    Category category;
    category.id = QStringLiteral("c%1").arg(c);
    category.name = QStringLiteral("Category %1").arg(c);
    category.index = c;
    category.updatedDate = QStringLiteral("2026-12-01T08:00:00.000");
    return category;
}

inline Product catalogueProduct(int i, double stock, int categories = 0)
{
    Product p;
    if (categories > 0)
        p.category = catalogueCategory(i % categories);
    p.id = QStringLiteral("p%1").arg(i);
    p.name = catalogueName(i);
    p.price = 1000 + i;
    p.amount = stock;
    p.index = i;
    p.cratedDate = QStringLiteral("2026-12-01T08:00:00.000");
    p.updatedDate = p.cratedDate;
    return p;
}

// The till's stores in a temporary folder holding `count` products (in
// `categories` categories, product i in category i modulo their number),
// open for the rest of the program, with the product list loaded.
inline void openCatalogue(int count, double stock, int categories = 0)
{
    static QTemporaryDir* folder = nullptr;
    if (folder)
        return;
    folder = new QTemporaryDir;
    BoxStore::init(folder->filePath(QStringLiteral("database")));
    IsarDatabase::instance().open(folder->path(), IsarDatabase::collectionSchemas());
    createGlobalContainer();
    QList<Product> products;
    // The categories are stored under their own ids, which the products name.
    for (int c = 0; c < categories; ++c)
        awaitVoid([](Category category) -> QCoro::Task<> {
            co_await CategoryDatabase().update(category, category.id);
        }(catalogueCategory(c)));
    for (int i = 0; i < count; ++i)
        products << catalogueProduct(i, stock, categories);
    // Stored as they are, as a till that kept them would hold them.
    awaitVoid([](QList<Product> list) -> QCoro::Task<> {
        QList<std::pair<BoxKey, Json>> entries;
        for (const Product& p : list)
            entries.append({BoxKey(p.id), p.toJson()});
        const std::shared_ptr<KeyValueBox> box = co_await AppDatabase::openBox(ProductDatabase::kBoxName);
        co_await box->putAllJson(std::move(entries));
    }(std::move(products)));
    spinUntil([&] { return globalContainer().read(productsProvider).hasValue(); });
}

// A bare list model of texts.
class TextModel : public QAbstractListModel {
public:
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(rows.size()); }
    QVariant data(const QModelIndex& index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(rows.at(index.row())) : QVariant();
    }
    void reset(QStringList next)
    {
        beginResetModel();
        rows = std::move(next);
        endResetModel();
    }
    void append(const QString& row)
    {
        beginInsertRows({}, int(rows.size()), int(rows.size()));
        rows << row;
        endInsertRows();
    }
    QStringList rows;
};

// The stock item delegate, counting the rows it paints.
class CountingDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        ++painted;
        QStyledItemDelegate::paint(painter, option, index);
    }
    mutable qint64 painted = 0;
};

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
    qint64 paints = 0;
};

// Until the window is on screen: before that a repaint paints nothing.
inline void waitExposed(QWidget& widget)
{
    spinUntil([&] { return widget.windowHandle() && widget.windowHandle()->isExposed(); }, 5000);
}

// Runs the layout an item view has pending, as its loop would, and nothing
// when it is laid out already: a model reset after the view was shown leaves
// one pending, a view filled before it was shown was laid out on showing.
// Each side of a pair thus lays its items out once.
inline void settleLayout(QAbstractItemView& view)
{
    struct Settler : QAbstractItemView {
        using QAbstractItemView::executeDelayedItemsLayout;
    };
    (view.*(&Settler::executeDelayedItemsLayout))();
}

} // namespace bench
