#pragma once
// Kitchen tickets and badges that did not print, kept for the cashier: each
// names its order, its place and its printer, with the spooler's own words
// beside, and stays listed until the cashier has seen it (dismissed it) or
// sent it again. A ticket sent again is printed anew and, when it prints,
// audited as any ticket; when it fails again it is listed again.

#include "core/services/printing/print_service.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

struct PrintFailure {
    quint64 id = 0;
    // "kitchen" or "badge".
    QString what;
    // Which document, in the screens' language: "Kitchen ticket of order
    // #12, Hall 1 Table 5, on Kitchen".
    QString subject;
    PrinterInfo printer;
    // The spooler's own words on why it did not print.
    QString detail;
    QDateTime at;
    // The printer had taken (some of) it when it was given up, or its job
    // could not be withdrawn: it may still come out, and sending it again
    // may give two copies.
    bool mayStillPrint = false;
};

class PrintFailures : public QObject {
    Q_OBJECT
public:
    // The one list of the process.
    static PrintFailures& instance();

    // Lists a document that did not print; `again` prints it anew.
    quint64 add(PrintFailure failure, std::function<QCoro::Task<>()> again);
    // Oldest first.
    QList<PrintFailure> list() const;
    qsizetype count() const { return _entries.size(); }
    // The failure at `row` (oldest first); none past the end.
    const PrintFailure* at(qsizetype row) const;
    // The cashier has seen it: it leaves the list.
    void dismiss(quint64 id);
    // Takes it off the list and prints it anew; completes when that print
    // has ended (a new failure is listed by the print itself).
    QCoro::Task<> sendAgain(quint64 id);
    void clear();

Q_SIGNALS:
    // Each change is told by what changed, so that a list of many rows
    // touches only those; `changed` follows every one of them.
    void added(const PrintFailure& failure);
    void removed(quint64 id);
    void cleared();
    void changed();

private:
    struct Entry {
        PrintFailure failure;
        std::function<QCoro::Task<>()> again;
    };
    QList<Entry> _entries;
    quint64 _next = 1;
};
