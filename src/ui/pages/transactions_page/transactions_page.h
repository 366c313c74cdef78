#pragma once
// The money ledger (page 9 of the administrator's main page): the income
// and expense transactions narrowed by one day or a range of whole days, by
// employee, payment type, category and sign; the totals of the whole
// narrowed list, its rows in pages of 30, the workbook export of the whole
// narrowed list, and adding, editing and deleting manual entries. While a
// range or today is shown, a change of the stored transactions reloads the
// list.
//
// A load reads the narrowed list off the event loop, through the date index
// where a day or range is set, and keeps only its totals and the rows of
// the page shown: a year of transactions costs the loop no more than a day.

#include "core/config/app_colors.h"
#include "core/database/transactions_database.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/transaction_model/transaction_model.h"
#include "ui/pages/transactions_page/transactions_dashboard.h"

#include <QDate>
#include <QPointer>
#include <QList>
#include <QRectF>
#include <QWidget>

#include <memory>
#include <optional>

class IsarSubscription;
class QLabel;
class QListView;
class QVBoxLayout;
class QStackedLayout;
template <typename T> class RecordListModel;

// One list row: a transaction, or a placeholder while a load runs.
struct TransactionRow {
    bool placeholder = false;
    Transaction transaction;
};

class TransactionsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageSize = 30;

    explicit TransactionsPage(QWidget* parent = nullptr);
    ~TransactionsPage() override;

    // What a load asks the store for.
    TransactionFilter filter() const;
    // "2 (31 - 60)".
    static QString pagerText(int page);
    // The createdDate as "yyyy, d-MMMM, HH:mm" in the UI language, lower-cased.
    static QString dateText(const QString& createdDate);
    // The columns of a row's content (and of the header): date, total,
    // category, note, payment type, employee, then the two actions.
    static QList<QRectF> columns(const QRectF& row);
    // Each key of a payment type, translated with a capital first letter.
    static QString paymentText(const QString& paymentType);

    // State.
    std::optional<QDate> day() const { return _day; }
    std::optional<QDate> rangeStart() const { return _rangeStart; }
    std::optional<QDate> rangeEnd() const { return _rangeEnd; }
    int page() const { return _page; }
    bool isLoading() const { return _loading; }
    // How many transactions the narrowed list holds, and its totals.
    qint64 narrowedCount() const { return _narrowedCount; }
    const TransactionFigures& figures() const { return _figures; }
    const QList<Transaction>& pageRows() const { return _pageRows; }
    RecordListModel<TransactionRow>* model() const { return _model; }
    QListView* list() const { return _list; }

    // The filter's callbacks: each sets the state, returns to page 1 and
    // reloads.
    void chooseDay(const QDate& day);
    void chooseEmployee(const std::optional<Employee>& employee);
    void choosePaymentType(const std::optional<QString>& key);
    void chooseCategory(const std::optional<QString>& name);
    void chooseSign(TransactionFilter::Sign sign);
    void chooseRange(const std::optional<QDate>& start, const std::optional<QDate>& end);
    void nextPage();
    void previousPage();
    // The workbook export of the whole narrowed list.
    void exportWorkbook();
    void editTransaction(const std::optional<Transaction>& transaction);
    void deleteTransaction(const Transaction& transaction);

Q_SIGNALS:
    void loaded();

private:
    QWidget* build(const AppColors& colors);
    void reload();
    void runLoad(quint64 seq);
    void finishLoad(quint64 seq, TransactionLedgerPage result, const QString& failure);
    void rebuildHead();
    void refreshList();
    void onCollectionChanged();
    void pickDay();

    AppColors _colors;
    std::optional<QDate> _day;
    std::optional<QDate> _rangeStart;
    std::optional<QDate> _rangeEnd;
    std::optional<QString> _paymentType;
    std::optional<Employee> _employee;
    std::optional<QString> _category;
    TransactionFilter::Sign _sign = TransactionFilter::Sign::all;
    int _page = 1;
    bool _loading = true;
    bool _changedWhileLoading = false;
    quint64 _loadSeq = 0;
    qint64 _narrowedCount = 0;
    TransactionFigures _figures;
    QList<Transaction> _pageRows;
    std::unique_ptr<IsarSubscription> _watch;
    RecordListModel<TransactionRow>* _model;
    QPointer<QVBoxLayout> _headSlot;
    QPointer<QWidget> _head;
    QPointer<QListView> _list;
    QPointer<QStackedLayout> _stack;
    QPointer<QWidget> _pager;
};
