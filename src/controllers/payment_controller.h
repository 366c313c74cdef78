#pragma once
// The one front through which the till registers fiscal receipts (sales,
// advances, credits, refunds), closes the fiscal day, reads the module's
// state and has stored receipts uploaded. Each operation looks at
// `fiscalType` of the settings record and runs the FDS path ("fds"), the
// Rahmat path ("rahmat", both compared exactly) or the Qpos path (anything
// else), and gives back the common result record `QposReceiptInfo`.
//
// A caller makes one controller for one action and drops it afterwards.
//
// What callers rely on:
//  - module and transport failures never throw: the operation gives none
//    (or false) after a console line and, when a screen is attached and
//    still mounted, an error toast. Without a screen (server routes) the
//    same paths run silently and a closed Z-report is opened without
//    asking. Answers of the wrong types (a format error) reach the caller.
//  - the controller never writes the order: its callers copy the result
//    into the order's seven fiscal fields (`applyReceipt`).
//  - a sale is fiscalised once: two fiscal operations of one order (sale,
//    advance, credit, refund) never run at once; the second waits for the
//    first and then sees its outcome (the receipt it kept on record, the
//    stored order); an order whose stored record (found by its id) carries
//    a fiscal sign gets that receipt back instead of a second one. A sign
//    the order itself brings along (from a request body, say) proves
//    nothing.
//  - an answer without fiscal sign or receipt number is a failure, never a
//    receipt.
//  - a receipt survives a kill: before a sale, advance, credit or refund
//    receipt is asked of the module, the request is recorded (the order,
//    the kind, the sum, the module's last receipt number) in the object
//    database, and a receipt that comes back is recorded against it before
//    anything else. Before any new request, requests left without an answer
//    (by an earlier run, or by an operation that gave up waiting) are
//    settled by asking the module what it issued; a request that a live
//    operation still waits for is never settled or dropped by another; a
//    kept receipt is given back to a retry of the same order, kind and sum;
//    where the module cannot tell, the cashier is asked (without a screen
//    the receipt is refused), and a second receipt is never sent silently.
//  - the cash and other sums of a receipt come from calcPayments (the
//    service-percent store's one function for an order's payment split).
//  - the settings record is shared with the caller: `lastOfdSyncTime` and
//    the Rahmat terminal and shift fields change in it and are saved.
//
// Fakes: the order controller reaches the fiscal operations through the
// `FiscalOperations` interface below, so its tests can put a recording fake
// in place of the modules.

#include "core/database/app_state_database.h"
#include "core/cloud/models/ofd_item.h"
#include "core/cloud/models/payment_invoice.h"
#include "core/database/order_percent_database.h"
#include "core/model/app_model.h"
#include "core/model/order_models/order_model.h"
#include "core/model/order_models/percent_model.h"
#include "core/network/peer_http.h"
#include "core/services/receipt_question.h"
#include "core/tax/fds_models.h"
#include "core/tax/qpos_models.h"
#include "core/tax/rahmat_models.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class FdsService;
class FiscalRequestDatabase;
struct FiscalRequestIsar;
class TavrixPaymentServices;
struct Product;
class QposService;
class RahmatService;

// The fiscal operations that the order close (and its tests) call.
class FiscalOperations {
public:
    virtual ~FiscalOperations() = default;
    virtual QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeOrder(Order order) = 0;
    virtual QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeAdvancePayment(Order order, qint64 amount) = 0;
    virtual QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeCreditPayment(Order order, qint64 amount) = 0;
    virtual QCoro::Task<std::optional<QposFiscalInfo>> checkFiscalStatus() = 0;
    virtual bool isOfflineTooLong() const = 0;
    // After a sale gave no receipt: the cashier answered that the module
    // registered the one it may hold, and the sale is booked without a new
    // receipt.
    virtual bool confirmedByCashier() const { return false; }
};

// The rules that refuse a sale before it is registered, the same for a close
// on the till and one from a terminal: the fiscal link offline too long, a
// line of a product that requires a marking (and is no dispense sale)
// without its marking code, the module's receipt memory full. Gives the
// refusal's text, or nothing when the sale may be registered.
QCoro::Task<std::optional<QString>> fiscalCloseRefusal(const Order& order, FiscalOperations& fiscal);

// What a fiscal operation may show on its caller's screen. The screens
// build one over their widget; server routes pass none.
struct FiscalScreen {
    enum class ToastKind { error, success };
    // A question that a tap outside does not close.
    struct Question {
        QString title;
        QString text;
        QString noText;
        QString yesText;
        bool receiptIcon = false; // the orange receipt icon
    };

    // False once the screen element is gone; toasts and questions are then
    // left out.
    std::function<bool()> mounted;
    std::function<void(ToastKind, const QString&)> toast;
    // True only when the user chose the "yes" button.
    std::function<QCoro::Task<bool>(Question)> ask;
    // The question about a receipt the module may have registered, with its
    // three answers; none: `ask`, whose "yes" sends a new receipt.
    std::function<QCoro::Task<ReceiptAnswer>(QString title, QString text)> askReceipt;

    // The online half. Opens the checkout sheet of a new invoice, not waited
    // for.
    std::function<void(PaymentInvoice, Order, AppModel, std::shared_ptr<TavrixPaymentServices>)> openCheckout;
    // Closes the top screen (the order's detail sheet after a refund).
    std::function<void()> closeTop;
    // The payment-lines editor for `total`; completes when it has closed,
    // with the saved lines or none.
    std::function<QCoro::Task<std::optional<QList<Percent>>>(QList<Percent>, double total)> editPayments;
};

class PaymentController : public FiscalOperations {
public:
    // What the controller reaches outside itself; every member has a
    // working default, tests replace them.
    struct Services {
        // The configured service percents, in store order.
        std::function<QCoro::Task<QList<Percent>>()> servicePercents;
        // Writes a change of the settings record on top of the stored one.
        std::function<QCoro::Task<>(AppStateDatabase::Change)> saveSettings;
        // The stored order with that id, or none.
        std::function<QCoro::Task<std::optional<Order>>(QString)> storedOrder;
        // Time-outs of the module clients.
        PeerHttp::Timeouts timeouts;
        // Writes a changed order back (the order controller's update).
        std::function<QCoro::Task<>(Order)> updateOrder;
        // The online payment client of one action.
        std::function<std::shared_ptr<TavrixPaymentServices>()> paymentServices;
        // Where receipt requests are recorded (the till's object database by
        // default); none: receipts are asked without a record.
        std::shared_ptr<FiscalRequestDatabase> requests;
    };

    PaymentController(std::optional<FiscalScreen> screen, std::shared_ptr<AppModel> model, Services services);
    PaymentController(std::optional<FiscalScreen> screen, std::shared_ptr<AppModel> model);
    // A controller without a screen on a copy of `model` (server routes).
    explicit PaymentController(AppModel model);
    // Without a screen: the cashier's answer, given ahead, to "the module may
    // have registered this receipt (or keeps one for another sum)" (a
    // terminal's cashier answers it with the close sent again). Unanswered,
    // nothing is sent or booked.
    void answerSendAgain(bool yes) { _sendAgainAnswer = yes ? ReceiptAnswer::sendNew : ReceiptAnswer::notNow; }
    void answerSendAgain(ReceiptAnswer answer) { _sendAgainAnswer = answer; }
    bool confirmedByCashier() const override { return _confirmedByCashier; }

    const AppModel& model() const { return *_model; }
    std::shared_ptr<AppModel> sharedModel() const { return _model; }
    static Services defaultServices();

    // --- fiscal half -------------------------------------------------------
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeOrder(Order order) override;
    QCoro::Task<std::optional<QposReceiptInfo>> sendAdvanceReceipt(QString markingCode, Product product);
    QCoro::Task<bool> closeFiscalDay();
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeCreditPayment(Order order, qint64 amount) override;
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeAdvancePayment(Order order, qint64 amount) override;
    QCoro::Task<std::optional<QposFiscalInfo>> checkFiscalStatus() override;
    // 48 or more whole hours since the last upload to the tax server, while
    // fiscalisation is on.
    bool isOfflineTooLong() const override;
    QCoro::Task<bool> syncFiscalReceipts();
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalRefundOrder(Order order);
    // The start-up synchronisation of an opened page (fds: pending receipts;
    // rahmat: an X-report; qpos: pending receipts). Reports to the debug log
    // only: no toast, no change of the settings; never throws.
    QCoro::Task<> startupSync();

    // --- online half -------------------------------------------------------
    // The receipt lines the payment service registers for an order's
    // invoice, all in whole currency units (fractions cut toward zero): one
    // per order line; the place percent and the service percents unless the
    // place has `percentNull`; the place price; the service fee contained in
    // the order's price. Fee lines without codes of their own carry the
    // settings' `feeMxik` and `feePackage`.
    static QList<OfdItem> buildOfdItems(const Order& order, const QList<Percent>& servicePercents,
                                        const AppModel& model);
    // Asks the payment service for an invoice of the order. On success the
    // order carries it (stored when a screen is attached), `onCreated` runs
    // and, while the screen is mounted, the checkout sheet opens. On
    // failure an error toast; the order comes back unchanged.
    QCoro::Task<Order> createInvoice(Order order, std::function<void()> onCreated);
    // Refunds the order's invoice. A successful refund is stored on the
    // order (without its invoice and its "online" lines) whether or not the
    // screen is still there; with a mounted screen the detail sheet closes
    // and the payment-lines editor opens. Lines that end up empty or adding
    // up to 0 become one "cash" line of the order's price.
    QCoro::Task<> refundPayment(Order order);

    // Copies a receipt into the order's seven fiscal fields.
    static Order applyReceipt(const Order& order, const QposReceiptInfo& receipt);
    // The sale as its refund stores it: refunded, with the refund receipt's
    // fiscal fields.
    static Order refundedCopy(const Order& order, const QposReceiptInfo& refund);
    // The receipt fields an order carries.
    static QposReceiptInfo receiptOf(const Order& order);
    // A module's answer is a receipt only when it carries the fiscal sign and
    // the receipt number; anything else is a failure (the order stays open).
    static bool isIssuedReceipt(const QposReceiptInfo& receipt);
    // The failure text of an answer that is no receipt.
    static const QString& noReceiptText();
    // What the cashier reads when the module may hold a receipt the till
    // never got.
    static QString mayHaveRegisteredText();
    // An order's lines as a receipt request names them: "Osh x1, Kofe x2".
    static QString linesText(const Order& order);
    // The question whether to send a new receipt for `order`, naming what the
    // module may hold (the sum and lines of its request on record) and, when
    // they differ, the bill as it is now.
    // `threeAnswers`: it closes asking whether the module registered it (the
    // answers "registered", "not registered: a new receipt", "not now").
    static QString sendAgainQuestion(const Order& order, const QString& kind, bool threeAnswers = false);
    // One line per receipt request the module may have registered that no
    // sale booked and no cashier answered, and per receipt of a cleared bill
    // kept on record: "#<order id> (<sum>, <kind>: <lines>): ...".
    static QStringList awaitingAnswerLines(FiscalRequestDatabase& requests);
    // The same, with the key of each request, for a screen that answers them.
    struct AwaitingAnswer {
        qint64 key = 0;
        QString line;
        // False for a receipt kept on record for the owner (a cleared bill's
        // receipt the module registered): listed, with nothing to answer.
        bool answerable = true;
    };
    static QList<AwaitingAnswer> awaitingAnswers(FiscalRequestDatabase& requests);
    // The cashier's answer to one of them: the module holds the receipt (it
    // stands, and a close of that order never sends another without asking),
    // or the module registered none (the request is settled as one the
    // module issued nothing for). False when it was answered meanwhile.
    static bool answerAwaiting(FiscalRequestDatabase& requests, qint64 key, bool receiptStands);

    // --- shared members of the module paths ----------------------------------
    QString fiscalBaseUrl() const;
    static QString formatTime(const DateTime& time);
    static qint64 toTiyin(double amount);
    static QString toDateTimeNS(const QString& text);

    // Receipt lines (exposed for their tests).
    QCoro::Task<QList<QposReceiptItem>> buildReceiptItems(Order order);
    QCoro::Task<QList<FdsReceiptItem>> buildFdsReceiptItems(Order order);
    QCoro::Task<QList<RahmatReceiptItem>> buildRahmatReceiptItems(Order order);

private:
    bool useFds() const { return _model->fiscalType == QLatin1String("fds"); }
    bool useRahmat() const { return _model->fiscalType == QLatin1String("rahmat"); }
    bool screenMounted() const;
    void errorToast(const QString& text) const;
    void successToast(const QString& text) const;
    // The question when a screen is mounted; yes without one.
    QCoro::Task<bool> askToOpenZReport(bool receiptIcon);
    QCoro::Task<> updateLastOfdSyncTime();
    QCoro::Task<> saveSettings();
    QCoro::Task<std::optional<QposReceiptInfo>> reuseIssuedReceipt(const Order& order);
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeOrderOnce(Order order);

    // Receipt requests on record. One receipt is asked at a time per
    // controller: `_attempt` is the one under way.
    struct Attempt {
        QString orderId;
        QString kind;
        double amount = 0;
        std::optional<qint64> key; // its record, once written
        QString lines;
    };
    using SendReceipt = std::function<QCoro::Task<std::optional<QposReceiptInfo>>()>;
    // Settles what earlier requests left open, gives back a kept receipt of
    // the same order, kind and sum, asks the cashier where the module may
    // hold one, and otherwise sends with `send`.
    QCoro::Task<std::optional<QposReceiptInfo>> onRecord(QString kind, Order order, double amount, SendReceipt send);
    // Called by the module paths right before the receipt request goes out,
    // and right after its answer (`refused`: the module answered that it
    // issued nothing).
    QCoro::Task<> recordRequest();
    void recordAnswer(const std::optional<QposReceiptInfo>& receipt, bool refused);
    // The request under way has its answer, or its operation gave up on it.
    void endAttempt();
    // The module's last receipt number, where its state query gives one.
    QCoro::Task<std::optional<QString>> moduleReceiptSeq();
    // Asks the module about every request left without an answer; false when
    // the module could not be asked (no new request may go then).
    QCoro::Task<bool> settleUnanswered();
    QCoro::Task<bool> settleFromRahmatList(const QList<FiscalRequestIsar>& open);
    // A refund receipt the module issued without the till hearing of it in
    // time (found when its request was settled, or its answer came late):
    // the refund is stored now (refunded, its money given back dated the
    // receipt), once. `lock`: first wait for a fiscal operation of the order
    // under way. True when this receipt booked it.
    static QCoro::Task<bool> bookLateRefund(Services services, QString orderId, QposReceiptInfo receipt, bool lock);
    // What the module answered after the request under way was given up on:
    // its receipt, or `refused` when it says it issued nothing.
    using LateAnswer = std::function<void(std::optional<QposReceiptInfo> receipt, bool refused)>;
    // The handler of a late answer to the request under way (none when it
    // has no record). It outlives this controller.
    LateAnswer hearLate() const;
    // A late answer settles its request: a receipt is recorded against it
    // (a sale's then serves the next close of its bill, a cleared bill's is
    // kept for the owner) and a refund is booked with it; "issued nothing"
    // drops the request.
    static QCoro::Task<> settleLateAnswer(Services services, qint64 key, QString orderId, QString kind,
                                          std::optional<QposReceiptInfo> receipt, bool refused);
    // The cashier's answer where the module may hold a receipt already (a
    // sale's question has the answer "it registered it"; other kinds only
    // "send a new one" or not); the answer given ahead without a screen.
    QCoro::Task<ReceiptAnswer> askToSendAgain(const Order& order, const QString& kind);
    std::optional<Attempt> _attempt;
    // The last receipt number of this action's status query, once asked.
    std::optional<std::optional<QString>> _statusSeq;

    // Advance and credit receipts: one flow for the modules that have them
    // (FDS and Rahmat); each module only builds and sends its own request.
    enum class PartialReceipt { advance, credit };
    // A module's answer to a partial receipt: the result with its receipt
    // number for the log, or the module's error text.
    struct ModuleReceipt {
        std::optional<QposReceiptInfo> info;
        QString seq;
        QString error;
    };
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizePartialPayment(PartialReceipt kind, Order order,
                                                                        qint64 amount);

    // Qpos
    std::unique_ptr<QposService> createQposService() const;
    QCoro::Task<bool> ensureZReportOpenQpos(QposService& service);
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeOrderQpos(Order order);
    QCoro::Task<std::optional<QposReceiptInfo>> sendAdvanceReceiptQpos(QString markingCode, Product product);
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalRefundOrderQpos(Order order);
    QCoro::Task<bool> closeFiscalDayQpos();
    QCoro::Task<std::optional<QposFiscalInfo>> checkFiscalStatusQpos();
    QCoro::Task<bool> syncFiscalReceiptsQpos();

    // FDS
    QCoro::Task<std::unique_ptr<FdsService>> createFdsService() const;
    QCoro::Task<bool> ensureZReportOpenFds(FdsService& service);
    QString formatTimeFds() const;
    FdsLocation fdsLocation() const;
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeOrderFds(Order order);
    QCoro::Task<std::optional<QposReceiptInfo>> sendAdvanceReceiptFds(QString markingCode, Product product);
    // None when the module could not be opened for receipts.
    QCoro::Task<std::optional<ModuleReceipt>> sendPartialReceiptFds(PartialReceipt kind, Order order, qint64 amount);
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalRefundOrderFds(Order order);
    QCoro::Task<bool> closeFiscalDayFds();
    QCoro::Task<std::optional<QposFiscalInfo>> checkFiscalStatusFds();
    QCoro::Task<bool> syncFiscalReceiptsFds();

    // Rahmat
    std::unique_ptr<RahmatService> createRahmatService() const;
    QCoro::Task<std::optional<QString>> ensureRahmatTerminalId(RahmatService& service);
    QCoro::Task<bool> ensureShiftOpenRahmat(RahmatService& service);
    QCoro::Task<> invalidateRahmatShiftCache();
    static QposReceiptInfo rahmatToQposInfo(const RahmatReceiptResult& result);
    RahmatLocation rahmatLocation() const;
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalizeOrderRahmat(Order order);
    QCoro::Task<std::optional<ModuleReceipt>> sendPartialReceiptRahmat(PartialReceipt kind, Order order,
                                                                       qint64 amount);
    QCoro::Task<std::optional<QposReceiptInfo>> fiscalRefundOrderRahmat(Order order);
    QCoro::Task<bool> closeFiscalDayRahmat();
    QCoro::Task<> markRahmatShiftClosed();
    QCoro::Task<std::optional<QposFiscalInfo>> checkFiscalStatusRahmat();
    QCoro::Task<bool> syncFiscalReceiptsRahmat();

    std::optional<FiscalScreen> _screen;
    ReceiptAnswer _sendAgainAnswer = ReceiptAnswer::notNow;
    bool _confirmedByCashier = false;
    std::shared_ptr<AppModel> _model;
    // The record as this controller last wrote it (or was given it): a save
    // writes only the fields changed since, never its whole copy over what
    // others wrote meanwhile (a shift closed, settings saved).
    AppModel _written;
    Services _services;
};
