// The print dialog of the receipt fallback: Print and Cancel both hand their
// answer back to the waiting receipt, the dialog says why it opened and
// which order it prints, offers exactly the queues gathered for it (it asks
// the spooler nothing itself), and failed receipts open their dialogs one
// at a time. Nothing here depends on the machine's printers.

#include "ui/services/print_dialog_service.h"

#include "ui/config/app_router.h"
#include "ui/widgets/show_toast.h"

#include "core/config/app_text.h"
#include "core/config/font_utils.h"
#include "core/services/printing/print_failures.h"
#include "core/services/printing/till_order_printing.h"
#include "core/utils/async.h"

#include "support/await_task.h"
#include "support/fake_print_service.h"
#include "support/log_capture.h"
#include "support/real_cupsd.h"
#include "ui/support/widget_grab.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The tests hold no pointer to a dialog the service opens, so it is found by object name among the
// application's top-level windows. Hidden ones are left out, so a dialog that was closed but not
// yet deleted does not count as open.
QList<QWidget*> shownPrintDialogs()
{
    QList<QWidget*> shown;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("printDialog") && top->isVisible())
            shown.append(top);
    return shown;
}

// Null while no dialog is up, which the waits below poll for. With several open it returns the
// first in Qt's list, whose order is not specified, so a check on their number has to use
// shownPrintDialogs().
QWidget* shownPrintDialog()
{
    const QList<QWidget*> shown = shownPrintDialogs();
    return shown.isEmpty() ? nullptr : shown.first();
}

// A press and release on the shown window at `at` (in `widget`'s
// coordinates): Qt's hit-testing decides who gets it.
void clickShown(QWidget* widget, QPoint at)
{
    // The press goes to the native window, so `at` is first mapped from the widget to its window.
    // windowHandle() is null until the window has been created natively, so the window must be
    // shown before a click is sent.
    QWidget* window = widget->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, widget->mapTo(window, at));
}

// The null check turns a findChild that found nothing into a test failure instead of a crash.
// ASSERT_NE leaves this helper alone, not the test calling it: the caller goes on and meets the
// missing click at its next wait.
void clickShown(QWidget* widget)
{
    ASSERT_NE(widget, nullptr);
    clickShown(widget, widget->rect().center());
}

// Picks the row whose text starts with `text` in the dialog's list.
void pickRow(QWidget* dialog, const QString& text)
{
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("printDialogQueues"));
    ASSERT_NE(list, nullptr);
    // The match is by prefix because a queue that is not available carries an addition in
    // brackets: "Bar" finds both "Bar" and "Bar (...)". The first match wins, so queues in one
    // test should not start with the same text.
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text().startsWith(text)) {
            // visualItemRect() is in the viewport's coordinates, not the list's, so the click is
            // given relative to the viewport. The row has to be scrolled into view, or the point
            // would fall outside the list.
            clickShown(list->viewport(), list->visualItemRect(list->item(i)).center());
            return;
        }
    }
    FAIL() << "no row " << text.toStdString();
}

// Returns the row texts in list order, the save-as-PDF entry included. A dialog without the list
// gives an empty result, so the caller's check on size or contents fails instead of the helper
// crashing.
QStringList rows(QWidget* dialog)
{
    QStringList out;
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("printDialogQueues"));
    for (int i = 0; list && i < list->count(); ++i)
        out << list->item(i)->text();
    return out;
}

// The url doubles as the name, so one string serves for the row's text, for `suggested` and for
// the printerUrl of the answer. The other fields keep PrinterInfo's defaults; a test that needs a
// default or paused queue sets that afterwards.
PrinterInfo queue(const QString& url, bool available = true)
{
    PrinterInfo printer;
    printer.url = url;
    printer.name = url;
    printer.isAvailable = available;
    return printer;
}

} // namespace

TEST(PrintDialog, PrintAndCancelBothReachTheWaitingReceipt)
{
    QTemporaryDir dir;
    WidgetPrintDialogService service;
    struct Case {
        const char* name;
        // The row picked; empty: Cancel.
        QString pick;
        // Nullopt stands for Cancel. Otherwise one of the two fields is filled and the other
        // empty: a queue was chosen, or a file. A row with a `pick` must have a value here,
        // because the branch that picks reads through it.
        std::optional<PrintDialogChoice> expected;
    } cases[] = {
        {"cancelled", {}, std::nullopt},
        {"another queue", QStringLiteral("Bar"), PrintDialogChoice{.printerUrl = QStringLiteral("Bar"), .outputFile = {}}},
        {"a file", appText(QStringLiteral("printDialogSaveAsPdf")),
         PrintDialogChoice{.printerUrl = {}, .outputFile = dir.filePath(QStringLiteral("receipt.pdf"))}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Kept apart from `choice`, because a cancelled dialog leaves `choice` at nullopt, just as
        // it was before the answer. `done` is what shows that the waiting coroutine went on.
        bool done = false;
        std::optional<PrintDialogChoice> choice;
        // Named: the coroutine reads its captures through the closure.
        PrintDialogRequest request{.pdf = QByteArray("%PDF-1.4"),
                                   .pageSizePt = QSizeF(204, 400),
                                   .printers = {queue(QStringLiteral("Receipt-Queue")), queue(QStringLiteral("Bar")),
                                                queue(QStringLiteral("Old"), false)},
                                   .suggested = QStringLiteral("Receipt-Queue"),
                                   .title = QStringLiteral("Not printed on Receipt: stopped"),
                                   .subject = QStringLiteral("Receipt of order 41")};
        auto receipt = [&]() -> QCoro::Task<> {
            choice = co_await service.showPrintDialog(request);
            done = true;
        };
        // A QCoro task starts at the call and runs to its first suspension, so control comes back
        // here with the dialog requested and unanswered. The event loop inside the waits below
        // then carries it on.
        QCoro::Task<> waiting = receipt();
        QWidget* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = shownPrintDialog()) != nullptr; }, 5000));
        // Click positions are taken from the laid-out widgets and sent to the native window, so
        // the dialog must be on screen before the first click.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        auto* why = dialog->findChild<QLabel*>(QStringLiteral("printDialogWhy"));
        ASSERT_NE(why, nullptr);
        EXPECT_EQ(why->text(), QStringLiteral("Not printed on Receipt: stopped"));
        auto* subject = dialog->findChild<QLabel*>(QStringLiteral("printDialogSubject"));
        ASSERT_NE(subject, nullptr);
        EXPECT_EQ(subject->text(), QStringLiteral("Receipt of order 41"));
        // Exactly what was gathered for it, the failed queue first chosen.
        const QStringList shown = rows(dialog);
        // Three queues and the save-as-PDF entry make four rows; the unavailable "Old" is still
        // listed, with an addition in brackets. This is an ASSERT because the next lines index
        // into the list.
        ASSERT_EQ(shown.size(), 4) << shown.join(" | ").toStdString();
        EXPECT_EQ(shown[0], QStringLiteral("Receipt-Queue"));
        EXPECT_TRUE(shown[2].startsWith(QStringLiteral("Old (")));
        // Row 0 is current because `suggested` equals the url of the first queue. The other
        // outcome, a suggestion that matches no queue, has the next test to itself.
        EXPECT_EQ(dialog->findChild<QListWidget*>(QStringLiteral("printDialogQueues"))->currentRow(), 0);
        if (c.pick.isEmpty()) {
            clickShown(dialog->findChild<QPushButton*>(QStringLiteral("printDialogCancel")));
        } else {
            pickRow(dialog, c.pick);
            // A file case needs a path typed in as well. The field is expected to be enabled once
            // the PDF row has been picked, so the pick has to come before this.
            if (!c.expected->outputFile.isEmpty()) {
                auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
                ASSERT_NE(file, nullptr);
                ASSERT_TRUE(file->isEnabled());
                clickShown(file);
                // The field may already hold an offered path, and Ctrl+A selects it so that the
                // typing replaces it instead of adding to it. The keys go to whichever widget has
                // the focus, which the click before has to have given to the field.
                QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
                QTest::keyClicks(QApplication::focusWidget(), c.expected->outputFile);
            }
            clickShown(dialog->findChild<QPushButton*>(QStringLiteral("printDialogPrint")));
        }
        // The coroutine writes `choice` and `done` by reference, so it has to be finished before
        // this turn of the loop ends and those locals go.
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000)) << "the receipt waits for good";
        ASSERT_EQ(choice.has_value(), c.expected.has_value());
        if (choice) {
            EXPECT_EQ(choice->printerUrl, c.expected->printerUrl);
            EXPECT_EQ(choice->outputFile, c.expected->outputFile);
        }
    }
}

TEST(PrintDialog, AReceiptWhoseQueueIsGoneHasNoOtherPrinterChosenForIt)
{
    // The receipt's queue was deleted: the dialog lists the others (the
    // bar's, the system's default) and chooses none, so Enter prints
    // nothing until the cashier has picked one.
    WidgetPrintDialogService service;
    PrinterInfo bar = queue(QStringLiteral("Bar"));
    // Makes Bar the tempting fallback. The suggested "Receipt-Queue" matches neither "Kitchen" nor
    // "Bar", so a dialog that fell back on the system default, or on the first row, would fail the
    // checks below.
    bar.isDefault = true;
    PrintDialogRequest request{.pdf = QByteArray("%PDF-1.4"),
                               .pageSizePt = QSizeF(204, 400),
                               .printers = {queue(QStringLiteral("Kitchen")), bar},
                               .suggested = QStringLiteral("Receipt-Queue"),
                               .title = QStringLiteral("Not printed on Receipt"),
                               .subject = QStringLiteral("Receipt of order 42")};
    bool done = false;
    std::optional<PrintDialogChoice> choice;
    auto receipt = [&]() -> QCoro::Task<> {
        choice = co_await service.showPrintDialog(request);
        done = true;
    };
    QCoro::Task<> waiting = receipt();
    QWidget* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = shownPrintDialog()) != nullptr; }, 5000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    auto* list = dialog->findChild<QListWidget*>(QStringLiteral("printDialogQueues"));
    ASSERT_NE(list, nullptr);
    // The selection is checked and not the current row, because a Qt list can have a current item
    // for the keyboard without that item being selected.
    EXPECT_TRUE(list->selectedItems().isEmpty());
    EXPECT_FALSE(dialog->findChild<QPushButton*>(QStringLiteral("printDialogPrint"))->isEnabled());
    // Sent to the window and not to a button, so the dialog's own focus and default button decide
    // what Enter does, as with a real key press.
    QTest::keyClick(dialog->windowHandle(), Qt::Key_Return);
    // An answer that must not come cannot be waited for; this gives the event loop time to deliver
    // one if Enter did send something.
    QTest::qWait(50);
    // Two outcomes pass: Enter did nothing, or it closed the dialog without a choice. Cancel is
    // therefore clicked just when the receipt is still waiting, since in the second case the
    // dialog has already been answered.
    EXPECT_FALSE(done && choice.has_value()) << "Enter sent it to " << (choice ? choice->printerUrl.toStdString() : "");
    if (!done)
        clickShown(dialog->findChild<QPushButton*>(QStringLiteral("printDialogCancel")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    EXPECT_FALSE(choice.has_value());
}

TEST(PrintDialog, FailedReceiptsOpenTheirDialogsOneAtATimeEachNamingItsOrder)
{
    FakePrinting fake;
    fake.service->setMode(FakePrintService::Mode::Fail);
    fake.service->printers = {queue(QStringLiteral("Receipt-Queue"))};
    PrintingContext context = fake.context();
    // Just the dialog is replaced by the real one. The printing stays with the fake service, which
    // fails, and the notices stay in `fake.notices`, where the end of the test reads them.
    context.dialog = std::make_shared<WidgetPrintDialogService>();
    // printOrShowDialog() is given no service, so it can reach the fake through this scope alone.
    // The scope must outlive the three receipts started below, which the loop over the dialogs
    // sees to by waiting for each one to finish.
    PrintingContext::Scope scope(std::move(context));

    int finished = 0;
    const PrinterInfo failing = queue(QStringLiteral("Receipt-Queue"));
    const QString what = QStringLiteral("receipt");
    // The three receipts start together and nobody awaits them. Each lambda captures nothing and
    // takes what it needs as parameters, because the closure is a temporary that is gone after the
    // statement, while parameters live on in the coroutine's frame. `done` is a reference to
    // `finished`, which outlives them.
    for (int n = 1; n <= 3; ++n)
        Async::unawaited(
            [](PrinterInfo printer, QString kind, QString subject, int& done) -> QCoro::Task<> {
                const DirectPrintOptions options{.pageSizePt = QSizeF(204, 400)};
                co_await Printing::printOrShowDialog(printer, QByteArray("%PDF-1.4"), options, kind, subject);
                ++done;
            }(failing, what, QStringLiteral("Receipt of order %1").arg(n), finished),
            QStringLiteral("test"));
    // Receipts have to get their dialogs in the order they were started: turn n expects order n,
    // and its Cancel is what lets the dialog for order n + 1 open.
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !shownPrintDialogs().isEmpty(); }, 5000));
        // Gives a second dialog time to appear wrongly beside the first, so that the count of one
        // below means something.
        QTest::qWait(50);
        const QList<QWidget*> shown = shownPrintDialogs();
        ASSERT_EQ(shown.size(), 1) << "one dialog at a time";
        ASSERT_TRUE(QTest::qWaitForWindowExposed(shown[0]));
        auto* subject = shown[0]->findChild<QLabel*>(QStringLiteral("printDialogSubject"));
        ASSERT_NE(subject, nullptr);
        EXPECT_EQ(subject->text(), QStringLiteral("Receipt of order %1").arg(n));
        clickShown(shown[0]->findChild<QPushButton*>(QStringLiteral("printDialogCancel")));
        // Cancelling the dialog of order n ends that receipt and no other: after the first Cancel
        // the count is 1, with two receipts still waiting.
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished == n; }, 5000));
    }
    // Each notice names its order too.
    ASSERT_EQ(fake.notices.size(), 3);
    for (int n = 1; n <= 3; ++n)
        EXPECT_TRUE(fake.notices[n - 1].startsWith(QStringLiteral("Receipt of order %1: ").arg(n)))
            << fake.notices[n - 1].toStdString();
}

// What a cashier sees when a receipt did not print: the notice over the
// till's window and the dialog, in the screens' language (with pictures
// taken, uz-UZ and ru-RU), its texts whole.
TEST(PrintDialog, AFailedReceiptAsTheCashierSeesIt)
{
    AppNavigator till;
    AppNavigator* root = AppNavigator::root();
    // The toasts are looked up on `till` further down, so it has to be the navigator's root while
    // the receipts fail. The guard is declared after `till` and so runs before it is destroyed,
    // and the root never points at a dead window.
    AppNavigator::setRoot(&till);
    const auto restoreRoot = qScopeGuard([root] { AppNavigator::setRoot(root); });
    till.resize(1024, 768);
    till.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&till));
    FakePrinting fake;
    fake.service->setMode(FakePrintService::Mode::Fail);
    fake.service->printers = {queue(QStringLiteral("Receipt-Queue")), queue(QStringLiteral("Kitchen-Bar")),
                              queue(QStringLiteral("Old-Office"), false)};
    PrintingContext context = fake.context();
    context.dialog = std::make_shared<WidgetPrintDialogService>();
    // Replaces the fake's recording of notices with the real one on screen, since the toast itself
    // is checked and photographed here.
    context.notify = &showPrintNotice;
    PrintingContext::Scope scope(std::move(context));

    for (const QString& tag : {QStringLiteral("uz-UZ"), QStringLiteral("ru-RU")}) {
        SCOPED_TRACE(tag.toStdString());
        // The language is set before the receipt starts, and the expected texts are fetched after
        // it, so that the dialog, the notice and the expectations are in the same language within
        // a turn.
        useTranslationsForScreenshots(tag);
        bool done = false;
        Async::unawaited(
            [](bool& finished) -> QCoro::Task<> {
                PrinterInfo printer = queue(QStringLiteral("Receipt-Queue"));
                const DirectPrintOptions options{.pageSizePt = QSizeF(204, 400)};
                co_await Printing::printOrShowDialog(printer, QByteArray("%PDF-1.4"), options,
                                                     QStringLiteral("receipt"),
                                                     appText(QStringLiteral("printReceiptOfOrder")).arg(41));
                finished = true;
            }(done),
            QStringLiteral("test"));
        QWidget* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = shownPrintDialog()) != nullptr; }, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        // The notice over the till names the order and the printer in the
        // screens' language only; the spooler's English stands in the
        // dialog's grey line alone.
        const QList<Toast*> toasts = ShowToast::shown(&till);
        ASSERT_FALSE(toasts.isEmpty());
        const QString order = appText(QStringLiteral("printReceiptOfOrder")).arg(41);
        // The last toast is taken because the one of the language before may still be up in the
        // second turn. Its text is the order, a colon and the printer's line, with nothing after
        // them.
        EXPECT_EQ(toasts.last()->message(),
                  order + QStringLiteral(": ") + Printing::notPrintedOn(queue(QStringLiteral("Receipt-Queue"))));
        EXPECT_FALSE(toasts.last()->message().contains(QStringLiteral("is not reachable")));
        auto* subject = dialog->findChild<QLabel*>(QStringLiteral("printDialogSubject"));
        auto* why = dialog->findChild<QLabel*>(QStringLiteral("printDialogWhy"));
        auto* detail = dialog->findChild<QLabel*>(QStringLiteral("printDialogDetail"));
        ASSERT_TRUE(subject && why && detail);
        EXPECT_EQ(subject->text(), order);
        EXPECT_EQ(why->text(), Printing::notPrintedOn(queue(QStringLiteral("Receipt-Queue"))));
        // The same words that the toast must not contain have to end this line, so the reason is
        // neither lost nor shown twice. endsWith leaves room for text in front of them.
        EXPECT_TRUE(detail->text().endsWith(QStringLiteral("printer Receipt-Queue is not reachable")));
        // Every text shows whole.
        for (QLabel* label : dialog->findChildren<QLabel*>())
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->objectName().toStdString();
        // A button's text does not wrap, so width is what can cut it off: it must be at least the
        // size hint. This is measured in both languages because the lengths of the texts differ.
        for (QPushButton* button : dialog->findChildren<QPushButton*>())
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        // Lets the windows settle before the pictures are taken; the checks above do not depend on
        // it. The tag in the file names keeps the pictures of the two languages apart.
        QTest::qWait(400);
        grabWidgetToPng(&till, QStringLiteral("print_failed_notice_") + tag);
        grabWidgetToPng(dialog, QStringLiteral("print_dialog_") + tag);
        clickShown(dialog->findChild<QPushButton*>(QStringLiteral("printDialogCancel")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    }
}

// A receipt whose printer is off, saved as a PDF from its dialog by a user
// who has no documents folder yet: the folder offered is made and the file
// written under it. A file that cannot be written is told by its path. A
// paused queue is listed as paused, not as missing.
TEST(PrintDialog, AReceiptSavedAsPdfLandsWhereOfferedOrTheNoticeNamesTheFile)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QByteArray homeBefore = qgetenv("HOME");
    const QByteArray configBefore = qgetenv("XDG_CONFIG_HOME");
    // On Linux, Qt finds the documents folder through HOME and a user-dirs.dirs file under
    // XDG_CONFIG_HOME. With both pointing into the empty temporary folder, the offered path is
    // <home>/Documents whatever the machine has set up.
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral(".config")).toUtf8());
    // Declared after `home`, so the variables are set back before the temporary folder is removed.
    const auto restoreHome = qScopeGuard([&] {
        qputenv("HOME", homeBefore);
        qputenv("XDG_CONFIG_HOME", configBefore);
    });
    // An ordinary file stands where the second case needs a folder. "not-a-folder/cheki.pdf" can
    // then be neither created nor have its folder made, whatever rights the test runs with.
    QFile blocker(home.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    FakePrinting fake;
    fake.service->setMode(FakePrintService::Mode::Fail);
    PrinterInfo paused = queue(QStringLiteral("Bar"), false);
    // The queue is both unavailable and paused, so its row has to show the more exact of the two
    // states.
    paused.isPaused = true;
    fake.service->printers = {queue(QStringLiteral("Receipt-Queue")), paused};
    PrintingContext context = fake.context();
    context.dialog = std::make_shared<WidgetPrintDialogService>();
    PrintingContext::Scope scope(std::move(context));

    const QString subject = QStringLiteral("13-buyurtma cheki");
    struct Case {
        const char* name;
        QString typed; // empty: the offered path is kept
        // Where the PDF must be found afterwards. Empty means that saving has to fail and a second
        // notice has to name the typed path.
        QString written;
    } cases[] = {
        {"offered, no documents folder yet", {}, home.filePath(QStringLiteral("Documents/13-buyurtma cheki.pdf"))},
        {"a path that cannot be made", home.filePath(QStringLiteral("not-a-folder/cheki.pdf")), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share one fake, so the notices of the first would otherwise upset first(),
        // last() and the counts in the second.
        fake.notices.clear();
        bool done = false;
        Async::unawaited(
            [](QString what, bool& finished) -> QCoro::Task<> {
                const DirectPrintOptions options{.pageSizePt = QSizeF(204, 400)};
                co_await Printing::printOrShowDialog(queue(QStringLiteral("Receipt-Queue")), QByteArray("%PDF-1.4"),
                                                     options, QStringLiteral("receipt"), what);
                finished = true;
            }(subject, done),
            QStringLiteral("test"));
        QWidget* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = shownPrintDialog()) != nullptr; }, 5000));
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_TRUE(rows(dialog).contains(QStringLiteral("Bar (") + appText(QStringLiteral("printDialogPaused")) + ")"))
            << rows(dialog).join(" | ").toStdString();
        pickRow(dialog, appText(QStringLiteral("printDialogSaveAsPdf")));
        auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
        ASSERT_NE(file, nullptr);
        // The offered name is the subject with ".pdf" added: "13-buyurtma cheki" becomes
        // "13-buyurtma cheki.pdf". In the second case the file from the first is already there,
        // and the same path is still expected.
        EXPECT_EQ(file->text(), home.filePath(QStringLiteral("Documents/13-buyurtma cheki.pdf")));
        if (!c.typed.isEmpty()) {
            clickShown(file);
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(QApplication::focusWidget(), c.typed);
        }
        clickShown(dialog->findChild<QPushButton*>(QStringLiteral("printDialogPrint")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
        // The first notice is the printer that was off.
        ASSERT_FALSE(fake.notices.isEmpty());
        EXPECT_EQ(fake.notices.first(),
                  subject + QStringLiteral(": ") + Printing::notPrintedOn(queue(QStringLiteral("Receipt-Queue"))));
        if (!c.written.isEmpty()) {
            QFile written(c.written);
            // Nothing in the test makes the Documents folder, so the file can be opened only if
            // saving made it.
            ASSERT_TRUE(written.open(QIODevice::ReadOnly));
            EXPECT_EQ(written.readAll(), QByteArray("%PDF-1.4"));
            // One notice, the one about the printer: a save that worked adds none. In the failing
            // case there are two, the printer's first and the file's last.
            EXPECT_EQ(fake.notices.size(), 1) << fake.notices.join(" | ").toStdString();
        } else {
            ASSERT_EQ(fake.notices.size(), 2);
            EXPECT_EQ(fake.notices.last(), subject + QStringLiteral(": ")
                                               + appText(QStringLiteral("printNotSavedTo")).arg(c.typed));
        }
    }
}

// A receipt the front printer took before its paper ran out (through the
// real print server): its dialog warns that it may still print. Once the
// paper is back and it came out, the open dialog says it printed, and
// closing it prints nothing more.
TEST(PrintDialog, AReceiptThatPrintsOnceThePaperIsBackIsSaidPrintedInItsOpenDialog)
{
    test::awaitTask(FontUtils::instance().init());
    // PrintFailures is one object for the whole process, so the shorter interval would carry over
    // into later tests if the guard did not set it back.
    PrintFailures::instance().setFollowUpEvery(std::chrono::milliseconds(100));
    const auto restore = qScopeGuard([] { PrintFailures::instance().setFollowUpEvery(std::chrono::milliseconds(5000)); });
    test::FakeNetworkPrinter front;
    // The paper is gone before the print server starts, so the receipt is sure to meet an empty
    // printer. The server gets the printer's port, so the fake printer has to exist first.
    front.runOutOfPaper();
    test::RealCupsd cupsd({{"Front", front.port()}});
    ASSERT_TRUE(cupsd.started()) << cupsd.error().toStdString();
    FakePrinting fake;
    fake.settings.token = QStringLiteral("Front");
    fake.settings.refresh = QStringLiteral("Front desk");
    PrintingContext context = fake.contextOverCups(cupsd.server(), std::chrono::milliseconds(5000),
                                                   std::chrono::milliseconds(2400));
    context.dialog = std::make_shared<WidgetPrintDialogService>();
    PrintingContext::Scope scope(context);

    Order order;
    order.id = QStringLiteral("ord-6");
    order.isarId = 6;
    order.status = QStringLiteral("completed");
    order.updatedDate = QStringLiteral("2024-05-01T12:30:00.000");
    bool done = false;
    Async::unawaited(
        [](AppModel settings, Order receipt, bool& finished) -> QCoro::Task<> {
            // A local of the coroutine, so it lives in its frame for as long as the print is
            // awaited, also while the dialog is open.
            TillOrderPrinting printing;
            ReceiptPrintOptions plain;
            co_await printing.printOrderCheck(settings, receipt, plain);
            finished = true;
        }(fake.settings, order, done),
        QStringLiteral("test"));
    QWidget* dialog = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = shownPrintDialog()) != nullptr; }, 30000));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
    auto* why = dialog->findChild<QLabel*>(QStringLiteral("printDialogWhy"));
    auto* twice = dialog->findChild<QLabel*>(QStringLiteral("printDialogMayStillPrint"));
    auto* close = dialog->findChild<QPushButton*>(QStringLiteral("printDialogCancel"));
    ASSERT_TRUE(why && twice && close);
    // Kept to show that the dialog did not already say "printed" when it opened; otherwise the
    // wait for that text further down would pass without a change.
    const QString notPrinted = why->text();
    EXPECT_NE(notPrinted, appText(QStringLiteral("printPrintedAfterAll")));
    EXPECT_TRUE(twice->isVisible());
    grabWidgetToPng(dialog, QStringLiteral("print_dialog_paper_out"));

    front.paperBack();
    // The printer's own count proves that the paper came out before the dialog's text is looked
    // at. `why` is still the same label: the open dialog has to change in place.
    ASSERT_TRUE(QTest::qWaitFor([&] { return front.printed.size() == 1; }, 20000)) << "it did print";
    EXPECT_TRUE(QTest::qWaitFor([&] { return why->text() == appText(QStringLiteral("printPrintedAfterAll")); }, 10000))
        << "the dialog still says: " << why->text().toStdString();
    EXPECT_FALSE(twice->isVisible());
    if (auto* said = dialog->findChild<QLabel*>(QStringLiteral("printDialogDetail")))
        EXPECT_FALSE(said->isVisible()) << "the print server's words of before stay";
    // The button keeps its object name and changes its text: with the receipt printed there is
    // nothing left to cancel, so it now reads as closing.
    EXPECT_EQ(close->text(), appText(QStringLiteral("close")));
    grabWidgetToPng(dialog, QStringLiteral("print_dialog_printed_after_all"));
    clickShown(close);
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000));
    // Leaves time for a second copy to turn up. The printer's count shows what came out and the
    // server's job list what was sent; both have to stay at one.
    QTest::qWait(300);
    EXPECT_EQ(front.printed.size(), 1);
    EXPECT_EQ(cupsd.jobs().size(), 1) << "nothing sent again";
}

TEST(PrintDialog, AReceiptCutOffByTheLimitSaysWhatTheServiceKnowsAtEachVerdict)
{
    // A receipt whose print the service has not settled by the till's limit
    // opens its dialog saying that whether the printer took it is not known
    // yet. The service's verdict replaces that at once: "printed", or "will
    // not print" with its reason in the till's words (never the server's
    // address). A verdict that came while the dialog waited its turn behind
    // another receipt's is what that dialog says when it opens.
    test::awaitTask(FontUtils::instance().init());
    // The service's reason contains an address on purpose, so that the checks further down can
    // tell whether it leaks into the dialog's texts.
    const QString neverMade = QStringLiteral("printer Front: no answer from the print service at 127.0.0.1:6310 within"
                                             " 100 ms; no job was made, nothing will print");
    const QString willNotPrint = appText(QStringLiteral("printWillNotPrint"))
                                     .arg(appText(QStringLiteral("printNoJobMade")));
    struct Case {
        const char* name;
        // Another receipt's dialog is open first; the verdict comes while
        // this one waits behind it.
        bool behindAnother;
        // The service's verdict: printed, or never made.
        bool printed;
        QString said;
    } cases[] = {
        {"printed while its dialog is open", false, true, appText(QStringLiteral("printPrintedAfterAll"))},
        {"never made while its dialog is open", false, false, willNotPrint},
        {"never made before its dialog opened", true, false, willNotPrint},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePrinting fake;
        fake.settings.token = QStringLiteral("Front");
        fake.settings.refresh = QStringLiteral("Front");
        fake.service->printers = {queue(QStringLiteral("Front")), queue(QStringLiteral("Busy"))};
        // "Front" neither prints nor fails until the test releases it, which leaves the receipt
        // unsettled at the limit. "Busy" fails outright, which gets the other receipt its dialog
        // first.
        fake.service->setMode(QStringLiteral("Front"), FakePrintService::Mode::Hang);
        fake.service->setMode(QStringLiteral("Busy"), FakePrintService::Mode::Fail);
        PrintingContext context = fake.context();
        context.dialog = std::make_shared<WidgetPrintDialogService>();
        PrintingContext::Scope scope(context);
        LogCapture log;

        auto receipt = [](AppModel settings, Order order, int& ended) -> QCoro::Task<> {
            co_await TillOrderPrinting().printOrderCheck(settings, order, ReceiptPrintOptions());
            ++ended;
        };
        int ended = 0;
        QWidget* first = nullptr;
        if (c.behindAnother) {
            Order busy;
            busy.id = QStringLiteral("ord-8");
            busy.isarId = 8;
            busy.status = QStringLiteral("completed");
            Json map = Json::object();
            map["url"] = "Busy";
            map["name"] = "Busy";
            // The settings are the same for both receipts and name "Front"; the printer given with
            // the order's place is what sends this one to "Busy".
            busy.place.printerParams = std::optional<Json>(std::in_place, map);
            Async::unawaited(receipt(fake.settings, busy, ended), QStringLiteral("test"));
            ASSERT_TRUE(QTest::qWaitFor([&] { return (first = shownPrintDialog()) != nullptr; }, 10000));
        }
        Order order;
        order.id = QStringLiteral("ord-9");
        order.isarId = 9;
        order.status = QStringLiteral("completed");
        Async::unawaited(receipt(fake.settings, order, ended), QStringLiteral("test"));
        // Cut off by the limit: the cashier is told it did not print yet.
        ASSERT_TRUE(QTest::qWaitFor([&] { return fake.notices.size() == (c.behindAnother ? 2 : 1); }, 10000));
        QWidget* dialog = nullptr;
        if (!c.behindAnother) {
            ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = shownPrintDialog()) != nullptr; }, 10000));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
            auto* twice = dialog->findChild<QLabel*>(QStringLiteral("printDialogMayStillPrint"));
            ASSERT_NE(twice, nullptr);
            EXPECT_EQ(twice->text(), appText(QStringLiteral("printNotYetKnown")))
                << "before a verdict the dialog guesses: " << twice->text().toStdString();
        }
        if (c.printed)
            fake.service->releaseHanging();
        else
            fake.service->failHanging(neverMade);
        // The verdict must have been taken in before the first dialog is closed. Otherwise the
        // third case would open its dialog unsettled and test the same thing as the second.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !log.matching(QStringLiteral("settled a print after its limit")).isEmpty(); }, 10000));
        if (c.behindAnother) {
            clickShown(first->findChild<QPushButton*>(QStringLiteral("printDialogCancel")));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    // The first dialog may still be visible for a moment after its Cancel, so it
                    // is ruled out by its pointer; the wait ends at a different one.
                    dialog = shownPrintDialog();
                    return dialog && dialog != first;
                },
                10000));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        }
        auto* why = dialog->findChild<QLabel*>(QStringLiteral("printDialogWhy"));
        ASSERT_NE(why, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([&] { return why->text() == c.said; }, 10000))
            << "the dialog says: " << why->text().toStdString();
        EXPECT_FALSE(why->text().contains(QStringLiteral("127.0.0.1")));
        if (auto* twice = dialog->findChild<QLabel*>(QStringLiteral("printDialogMayStillPrint")))
            EXPECT_FALSE(twice->isVisible()) << "it says the printer may still print it";
        if (auto* detail = dialog->findChild<QLabel*>(QStringLiteral("printDialogDetail")))
            EXPECT_FALSE(detail->isVisible() && detail->text().contains(QStringLiteral("127.0.0.1")));
        // `c` refers into `cases`, so the pointer difference is the index of the case, 0 to 2, and
        // each case gets a picture of its own.
        grabWidgetToPng(dialog, QStringLiteral("print_dialog_verdict_") + QString::number(int(&c - cases)));
        clickShown(dialog->findChild<QPushButton*>(QStringLiteral("printDialogCancel")));
        ASSERT_TRUE(QTest::qWaitFor([&] { return ended == (c.behindAnother ? 2 : 1); }, 10000));
        // One attempt per receipt: neither the late verdict nor closing the dialog may send the
        // document to the printer a second time.
        EXPECT_EQ(fake.service->attempts.count(QStringLiteral("Front")), 1) << "sent again";
    }
}
