#pragma once
// Kitchen printing: the lines of a new or changed order go to the kitchen as
// one ticket per category printer (or one merged ticket per printer address
// when noCutCategoryPrint is on) plus a copy of all lines on the general
// printer; in badge mode as one small label per line instead. Each ticket or
// badge that reached its printer is written to the audit log. Each printer
// gets its tickets one after another, and the printers of one call each go
// on their own: a printer that is off (held for its whole limit) never holds
// back another printer's ticket. A failed print is logged and listed for the
// cashier (PrintFailures: which order, place and printer, to be seen or sent
// again); the next ticket is still printed, no dialog opens, and nothing
// reaches the caller.
//
// Tickets keep their designed page in the document; the printer gets the
// page cut below the content. A badge's page is its label: what does not
// fit is drawn smaller, never on a longer page. Every job carries its page
// size and goes to the printer's address (`url`); `name` is only shown.

#include "core/model/app_model.h"
#include "core/model/employee_models/employee_model.h"
#include "core/model/order_models/order_model.h"
#include "core/services/printing/pdf_layout.h"
#include "core/services/printing/print_service.h"
#include "core/utils/json.h"

#include <QFont>
#include <QHash>
#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>
#include <vector>

// The texts of one badge.
struct BadgeTexts {
    QString title;
    QString item;
    QString number;
    QString time;
    QString place;
    QString employee;
};

class PrinterMultipleServices {
public:
    using Group = std::pair<QString, QList<OrderItem>>;

    // Kitchen tickets (or badges) of `lines`; completes when every print of
    // this call has ended.
    QCoro::Task<> printForBack(Order order, QList<OrderItem> lines, std::optional<Employee> employee,
                               std::optional<QString> message);

    // Lines by category id, in the order each category first occurs; lines
    // without a category (or a category without id) are left out.
    static QList<Group> groupByCategory(const QList<OrderItem>& lines);

    // The printers installed on the computer, asked of the spooler on a
    // printing thread. Throws with the spooler's text.
    QCoro::Task<QList<PrinterInfo>> printersList() const;

    // One kitchen ticket of `lines` as a laid-out page.
    static pdf::Document buildTicket(const AppModel& settings, const QList<OrderItem>& lines, const Order& order,
                                     const std::optional<QString>& message, bool showCategoryName);
    // One badge of W × H millimetres drawn with `face`.
    static pdf::Document buildBadge(const BadgeTexts& texts, double heightMm, double widthMm, const QFont& face);
    // The audit object of one kitchen print, keys in their fixed order.
    static Json auditEntry(const QString& kind, const std::optional<QString>& message, const Order& order,
                           const QString& printerName, const QString& printerUrl, const QList<OrderItem>& lines);

    // Draws a sample badge of the current size into badge_test.png in the
    // user's documents folder and opens it with the desktop's viewer.
    // Gives the path written. Throws on any failure.
    QCoro::Task<QString> testBadgePreview();

    // Makes a kitchen ticket again from what the print journal kept of it
    // (a ticket a restart found not printed, sent again by the cashier).
    static QCoro::Task<> remakeTicket(Json remake);

    // "#" and the order's number.
    static QString orderNumberText(const Order& order);
    // Lower-cased whole, then the first character upper-cased; shorter than
    // two characters: upper-cased whole.
    static QString sentenceCase(const QString& text);

private:
    // One kitchen ticket to print, as planned: printed again as it was when
    // the cashier sends a failed one again.
    struct TicketJob {
        QList<OrderItem> lines;
        Order order;
        QString url;
        QString name;
        std::optional<Employee> employee;
        std::optional<QString> message;
        bool showCategoryName = true;
        AppModel settings;
    };
    struct BadgeJob {
        std::optional<Employee> employee;
        OrderItem line;
        Order order;
        QString place;
        QString name;
        double heightMm = 40;
        double widthMm = 60;
        QString url;
        QFont face;
    };
    // Prints one ticket (or badge) and audits it; one that does not print
    // is listed for the cashier (PrintFailures), to be seen or sent again.
    static QCoro::Task<> printTicketJob(TicketJob job, Printing::PendingDocument pending);
    // What the print journal keeps of a ticket or badge: its order, its audit
    // entry and (a ticket) how to make it again.
    static JournalNote ticketNote(const TicketJob& job);
    static JournalNote badgeNote(const BadgeJob& job);
    static QCoro::Task<> printBadgeJob(BadgeJob job, Printing::PendingDocument pending);
    // The documents of one printer, one after another; it starts at once
    // (beside the other printers' lanes) and completes when the last ended.
    template <typename Job>
    static QCoro::Task<> printLane(QList<std::pair<Job, Printing::PendingDocument>> jobs,
                                   QCoro::Task<> (*print)(Job, Printing::PendingDocument))
    {
        for (auto& [job, pending] : jobs) {
            co_await print(job, pending);
            pending.reset();
        }
    }

    // Every printer's documents in a lane of its own (printLane), grouped by
    // the printer's address in the order they were planned; completes when
    // every lane ended.
    template <typename Job>
    static QCoro::Task<> printEachPrinterOnItsOwn(QList<std::pair<Job, Printing::PendingDocument>> planned,
                                                  QCoro::Task<> (*print)(Job, Printing::PendingDocument))
    {
        QList<QString> printers;
        QHash<QString, QList<std::pair<Job, Printing::PendingDocument>>> byPrinter;
        for (auto& one : planned) {
            if (!byPrinter.contains(one.first.url))
                printers.append(one.first.url);
            byPrinter[one.first.url].append(std::move(one));
        }
        planned.clear();
        std::vector<QCoro::Task<>> lanes;
        lanes.reserve(size_t(printers.size()));
        for (const QString& url : printers)
            lanes.push_back(printLane<Job>(std::move(byPrinter[url]), print));
        for (QCoro::Task<>& lane : lanes)
            co_await lane;
    }

    QCoro::Task<std::optional<Json>> getPrinter(QString categoryId);
    QCoro::Task<> printCheck(QList<OrderItem> lines, Order order, QString url, QString name,
                             std::optional<Employee> employee, std::optional<QString> message,
                             bool showCategoryName, AppModel settings, Printing::PendingDocument pending);
    QCoro::Task<> safeDirectPrint(pdf::Document document, PrinterInfo printer, QString kind, pdf::Cut cut,
                                  Printing::PendingDocument pending);
    QCoro::Task<> printBadges(Order order, QList<OrderItem> lines, AppModel settings,
                              std::optional<Employee> employee);
    QCoro::Task<> printBadge(std::optional<Employee> employee, OrderItem line, Order order, QString placeText,
                             QString printerName, double heightMm, double widthMm, QString printerUrl, QFont face,
                             Printing::PendingDocument pending);
};

// The single face of badges and warehouse printouts (DejaVu Sans), loaded
// from the assets.
QFont loadDocumentFace();
