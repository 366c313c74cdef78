#pragma once
// The terminal's read-only lists of orders, categories, customers and
// products, read page by page (20 rows) from the main till's list routes.
// The next page is asked for when the list is scrolled to its very end;
// a page never starts while another one loads, so every page number is
// asked for once and pages arrive in order. A short or failed page ends the
// paging for the life of the page; nothing is cached between visits.
//
// While the first page loads the body is a centred progress ring; with no
// rows afterwards it is the empty view; otherwise the list, with a small
// ring under it while more pages may exist.

#include "core/model/category_model/category_model.h"
#include "core/model/order_models/order_model.h"
#include "core/model/other_models/customer_model.h"
#include "core/model/product_models/product_model.h"
#include "core/services/remote_data_service.h"
#include "ui/widgets/record_list.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class AppStateWrapper;
class OrderCardGrid;
class QAbstractScrollArea;
class QLabel;
class QScrollBar;
class QStackedWidget;

class RemoteListPage : public QWidget {
    Q_OBJECT
public:
    struct Config {
        QString route;    // the page's route (and object) name
        QString path;     // the till's list route
        QString titleKey; // empty: no title bar
        RecordDelegate::Shape shape = RecordDelegate::Shape::row;
        int columns = 1;  // tiles per line
        QString parseWhat; // "orders", "categories", ...
    };

    // Paging state.
    int page() const { return _page; }
    bool isLoading() const { return _loading; }
    bool hasMorePages() const { return _more; }
    virtual RecordListModelBase* model() const = 0;
    // The list shown (none while the loading or empty view shows).
    QAbstractScrollArea* listView() const { return _list; }

    // Loads the next page unless one is loading or none may exist.
    void loadNextPage();
    // Starts over from page 1: rows emptied, more pages possible; a load
    // still running is abandoned.
    void reload();
    // The service of this page (tests give it short time-outs).
    void setService(RemoteDataService service) { _service = std::make_shared<RemoteDataService>(std::move(service)); }

Q_SIGNALS:
    void pageLoaded(int page);

protected:
    RemoteListPage(Config config, QWidget* parent);
    // Puts the body in place; each page calls it at the end of its
    // constructor, once its model exists.
    void buildBody();
    // Reads the rows as records; on page 1 they replace the shown ones,
    // later they are appended. Throws when a row does not read.
    virtual void takeRows(const QList<Json>& rows, bool replace) = 0;
    virtual RecordDelegate::Style delegateStyle(const AppColors& colors) const;
    // The scrolling list of the rows (default: the delegate's rows or tiles).
    virtual QAbstractScrollArea* makeList(const AppColors& colors);
    // Extra controls over the body (the add-order button).
    virtual void decorate(QWidget* body, const AppColors& colors) { Q_UNUSED(body); Q_UNUSED(colors); }
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> load();
    QWidget* build(const AppColors& colors);
    void updateView();
    void onScrolled(int value);

    Config _config;
    // Shared with a load in flight, which may outlive the page.
    std::shared_ptr<RemoteDataService> _service = std::make_shared<RemoteDataService>();
    bool _loading = true;
    bool _started = false;
    int _page = 1;
    bool _more = true;
    AppStateWrapper* _wrapper = nullptr;
    QPointer<QStackedWidget> _stack;
    QPointer<QAbstractScrollArea> _list;
    quint64 _generation = 0;
    QPointer<QWidget> _footer;
};

class OrderRemotePage : public RemoteListPage {
    Q_OBJECT
public:
    // `addOrder`: what the add button does; none opens the waiter page. With
    // an action the page has no title bar (it sits in the cashier's tabs).
    explicit OrderRemotePage(std::function<void()> addOrder = {}, QWidget* parent = nullptr);
    RecordListModelBase* model() const override;
    const QList<Order>& orders() const;

protected:
    void takeRows(const QList<Json>& rows, bool replace) override;
    RecordDelegate::Style delegateStyle(const AppColors& colors) const override;
    // The orders as order cards, three a row on a desktop till and as many
    // as fit a narrower window (one on a phone).
    QAbstractScrollArea* makeList(const AppColors& colors) override;
    void decorate(QWidget* body, const AppColors& colors) override;
    void showEvent(QShowEvent* event) override;

private:
    void refreshCards();
    // Reloads when the route above the page's own has gone.
    void onRoutesChanged();

    std::function<void()> _addOrder;
    RecordListModel<Order>* _model;
    QPointer<OrderCardGrid> _grid;
    AppColors _colors;
    bool _observing = false;
    bool _covered = false;
};

class CategoryRemotePage : public RemoteListPage {
    Q_OBJECT
public:
    explicit CategoryRemotePage(QWidget* parent = nullptr);
    RecordListModelBase* model() const override;
    const QList<Category>& categories() const;

protected:
    void takeRows(const QList<Json>& rows, bool replace) override;

private:
    RecordListModel<Category>* _model;
};

class CustomerRemotePage : public RemoteListPage {
    Q_OBJECT
public:
    explicit CustomerRemotePage(QWidget* parent = nullptr);
    RecordListModelBase* model() const override;
    const QList<Customer>& customers() const;

protected:
    void takeRows(const QList<Json>& rows, bool replace) override;
    RecordDelegate::Style delegateStyle(const AppColors& colors) const override;

private:
    RecordListModel<Customer>* _model;
};

class ProductRemotePage : public RemoteListPage {
    Q_OBJECT
public:
    explicit ProductRemotePage(QWidget* parent = nullptr);
    RecordListModelBase* model() const override;
    const QList<Product>& products() const;

protected:
    void takeRows(const QList<Json>& rows, bool replace) override;
    RecordDelegate::Style delegateStyle(const AppColors& colors) const override;

private:
    RecordListModel<Product>* _model;
};
