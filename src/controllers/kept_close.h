#pragma once
// A terminal's close of one place whose answer never came from the main till
// (a lost answer, a dropped link, a restart of the terminal while it
// travelled). It is kept on disk with its request id and the order as sent
// (PendingCloseDatabase), one per place, until the main till has said what
// became of it: it may have sold the bill, and only the main till knows.
//
// What callers rely on:
//  - keep() is on disk before the close is sent: a kill while it travels
//    leaves it kept, and the next start finds it;
//  - a kept close is sent again (with its request id) only for the bill it
//    was made for: the same lines per product and, for a counter sale, the
//    same sale. The main till answers a repeated request id with its first
//    answer, or sells it now;
//  - once that bill changed (a line added, lowered or swiped away, a save,
//    the bill cleared) the main till is asked what became of the close by
//    its request id instead (settle): it gives the sale it made, which the
//    cashier is shown as a close shows it while the draft keeps only what it
//    did not sell; or none was made, and the main till refuses that request
//    id from then on, so a late copy never sells. The cashier is told which;
//  - a settled close that asked the fiscal module for a receipt no sale
//    books (the module may hold it) is never told "nothing was sold" and
//    never sold again as it was kept: the receipt stays on the main till's
//    record under the sale's id. The close of that same bill (a stored
//    order, or the same counter sale as it stands now) books it or asks the
//    cashier there; a bill that is gone (cleared, or the next guest's)
//    has it listed on the main till's fiscal page and at the shift's close,
//    and no other bill is asked about it or held by it;
//  - without an answer it stays kept, and the next save, clear or close
//    asks again; an answer of any kind drops it;
//  - toasts and the loading dialog are left out once the screen is gone.
//
//   KeptClose kept(context, place, employee);
//   const bool ended = co_await kept.settleBeforeClose();

#include "controllers/close_texts.h"
#include "core/database/pending_close_database.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order_model.h"
#include "core/model/place_models/place_model.h"
#include "providers/controller_context.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

class OrderDatabase;
struct SaveOrderOptions;

class KeptClose {
public:
    KeptClose(ControllerContextPtr context, Place place, Employee employee);

    // Before a close of the place (its loading dialog shown): a kept close
    // is sent again for its own bill, or settled for a changed one. True
    // when the tap ends with it (its sale shown, or its failure told);
    // false when nothing is kept or nothing was sold under it, and the bill
    // as it stands is to be closed now.
    QCoro::Task<bool> settleBeforeClose();
    // The cashier saves the place's bill (its loading dialog shown): a kept
    // close is settled first, for the save changes the bill it was made for.
    // True when the save ends with it (the sale shown, or no answer told);
    // false when nothing is kept or nothing was sold under it.
    QCoro::Task<bool> settleBeforeSave();
    // The cashier cleared the place's bill: a kept close is settled at once,
    // under a loading dialog of its own.
    QCoro::Task<> settleClearedBill();

    // The close about to be sent is kept (before it leaves).
    QCoro::Task<> keep(PendingClose close);
    // An answer came: nothing is kept for the place.
    QCoro::Task<> drop();

    // Sends a close of the place; a question of the main till about the
    // receipt goes to the cashier, and the close is sent again with the
    // same request id and the answer. False: the cashier sent no new
    // receipt (or the screen is gone), and nothing was sold.
    QCoro::Task<bool> send(OrderDatabase& store, Order& order, SaveOrderOptions save);
    // `sale` was sold from the place's draft (`draftSale`: a counter sale):
    // what the draft holds beyond it stays on the place, as a new order;
    // gives those lines.
    QCoro::Task<QList<OrderItem>> keepUnsold(Order sale, bool draftSale);

private:
    bool mounted() const;
    void closeLoading();
    void toastError(const QString& text);
    void toastSuccess(const QString& text);
    // The place's kept close; none when nothing is kept (or unreadable).
    QCoro::Task<std::optional<PendingClose>> kept();
    // The kept close sent again as it was, for the bill it was made for.
    QCoro::Task<bool> resend(PendingClose pending);
    // What became of the kept close, asked of the main till by its request
    // id: true when the action ends with it (the sale shown, or no answer);
    // false when nothing was sold under it. `after`: what the cashier did,
    // for the words she is shown.
    QCoro::Task<bool> settle(PendingClose kept, CloseTexts::KeptAfter after);

    ControllerContextPtr _context;
    Place _place;
    Employee _employee;
};
