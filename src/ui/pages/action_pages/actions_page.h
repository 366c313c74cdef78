#pragma once
// The activity page (page 14 of the administrator's main page): the audit
// log twenty entries at a time, newest first, narrowed by subject (log
// type), kind of action and one chosen day. An entry about an order opens
// that order's detail sheet. The page only reads the log.

#include "core/model/audit_log_models/audit_log_isar.h"

#include <QDate>
#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <optional>

class QLabel;
class QListView;
class QStackedLayout;
class QHBoxLayout;
template <typename T> class RecordListModel;

class ActionsPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageSize = 20;

    explicit ActionsPage(QWidget* parent = nullptr);
    ~ActionsPage() override;

    bool isLoading() const { return _loading; }
    int page() const { return _page; }
    const QList<AuditLogIsar>& entries() const { return _entries; }
    std::optional<QString> logType() const { return _logType; }
    std::optional<QString> actionType() const { return _actionType; }
    std::optional<QDate> day() const { return _day; }
    QListView* list() const { return _list; }
    // "21 - 40".
    QString positionText() const;

    // Each returns to page 0 and reloads.
    void chooseDay(const std::optional<QDate>& day);
    void chooseActionType(const std::optional<QString>& name);
    void chooseLogType(const std::optional<QString>& name);
    void nextPage();
    void previousPage();
    // What tapping the entry at `row` does.
    void openEntry(int row);

Q_SIGNALS:
    void loaded();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void load();
    QCoro::Task<> runLoad(quint64 seq);
    void pickDay();
    void rebuildHead();
    void refresh();

    std::optional<QString> _logType;
    std::optional<QString> _actionType;
    std::optional<QDate> _day;
    QList<AuditLogIsar> _entries;
    int _page = 0;
    bool _loading = true;
    quint64 _loadSeq = 0;
    RecordListModel<AuditLogIsar>* _model;
    QPointer<QHBoxLayout> _headRow;
    QPointer<QWidget> _columns;
    QPointer<QListView> _list;
    QPointer<QStackedLayout> _stack;
    QPointer<QWidget> _footer;
    // A narrow page (a phone's): the filters wrap under the title and each
    // entry is a card of two lines, without the columns' head.
    QPointer<QWidget> _filters;
    bool _narrow = false;
};
