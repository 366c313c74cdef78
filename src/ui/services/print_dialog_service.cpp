#include "ui/services/print_dialog_service.h"

#include "core/config/app_text.h"
#include "core/services/printing/till_order_printing.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/show_toast.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

#include <memory>

namespace {

// The queues the spooler listed, then "save as a PDF file". Built from the
// request alone: nothing here asks the spooler (Qt's own print dialog reads
// the queues and each driver's description on this thread, and a slow
// print server would freeze the till while it does).
class PrintChoiceDialog final : public QDialog {
public:
    explicit PrintChoiceDialog(const PrintDialogRequest& request)
    {
        setObjectName(QStringLiteral("printDialog"));
        // A short title: a window manager cuts a long one.
        setWindowTitle(appText(QStringLiteral("printing")));
        // Sized for a finger on the till's screen, as its other dialogs.
        setStyleSheet(QStringLiteral("QListWidget::item { padding: 10px 6px; }"
                                     "QPushButton { min-height: 44px; min-width: 120px; padding: 0 16px; }"
                                     "QLineEdit { min-height: 40px; }"));
        setFont(AppFonts::weighted(400, 16));
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(20, 16, 20, 16);
        layout->setSpacing(10);
        if (!request.subject.isEmpty()) {
            auto* subject = new QLabel(request.subject, this);
            subject->setObjectName(QStringLiteral("printDialogSubject"));
            subject->setFont(AppFonts::weighted(700, 18));
            subject->setWordWrap(true);
            layout->addWidget(subject);
        }
        _why = new QLabel(request.title, this);
        QLabel* why = _why;
        why->setObjectName(QStringLiteral("printDialogWhy"));
        why->setFont(AppFonts::weighted(500, 16));
        why->setWordWrap(true);
        layout->addWidget(why);
        if (request.mayStillPrint) {
            // Said before anything is printed again.
            // Before the service's verdict it is not known whether the
            // printer took it; once known, that it did.
            auto* twice = new QLabel(appText(request.notYetKnown ? QStringLiteral("printNotYetKnown")
                                                                 : QStringLiteral("printMayStillPrintTwice")),
                                     this);
            _twice = twice;
            twice->setObjectName(QStringLiteral("printDialogMayStillPrint"));
            twice->setFont(AppFonts::weighted(600, 15));
            twice->setWordWrap(true);
            QPalette amber = twice->palette();
            amber.setColor(QPalette::WindowText, QColor(0xB2, 0x6A, 0x00));
            twice->setPalette(amber);
            layout->addWidget(twice);
        }
        if (!request.detail.isEmpty()) {
            // The printing system's own words, as it gave them.
            auto* detail = new QLabel(appText(QStringLiteral("printServiceSaid")) + QStringLiteral(": ")
                                          + request.detail,
                                      this);
            detail->setObjectName(QStringLiteral("printDialogDetail"));
            _detail = detail;
            detail->setFont(AppFonts::weighted(400, 13));
            detail->setWordWrap(true);
            detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
            QPalette grey = detail->palette();
            grey.setColor(QPalette::WindowText, QColor(0x5F, 0x63, 0x68));
            detail->setPalette(grey);
            layout->addWidget(detail);
        }

        _queues = new QListWidget(this);
        _queues->setObjectName(QStringLiteral("printDialogQueues"));
        _queues->setSelectionMode(QAbstractItemView::SingleSelection);
        int chosen = -1;
        for (const PrinterInfo& printer : request.printers) {
            QString label = printer.name.isEmpty() ? printer.url : printer.name;
            if (!printer.location.isEmpty())
                label += QStringLiteral(" — ") + printer.location;
            // A paused queue is there and takes jobs once resumed.
            if (printer.isPaused)
                label += QStringLiteral(" (") + appText(QStringLiteral("printDialogPaused")) + QStringLiteral(")");
            else if (!printer.isAvailable)
                label += QStringLiteral(" (") + appText(QStringLiteral("printDialogUnavailable")) + QStringLiteral(")");
            auto* item = new QListWidgetItem(label, _queues);
            item->setData(Qt::UserRole, printer.url);
            // The failed queue is chosen; the system's default only when no
            // queue was named. A named queue that is gone (deleted) leaves
            // the choice to the cashier: Enter never sends the guest's
            // receipt to another printer (the bar's).
            if (printer.url == request.suggested || (request.suggested.isEmpty() && chosen < 0 && printer.isDefault))
                chosen = _queues->count() - 1;
        }
        _file = new QListWidgetItem(appText(QStringLiteral("printDialogSaveAsPdf")), _queues);
        layout->addWidget(_queues, 1);

        _fileName = new QLineEdit(this);
        _fileName->setObjectName(QStringLiteral("filename"));
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        QString base = request.subject.isEmpty() ? QStringLiteral("Document") : request.subject;
        base.replace(QRegularExpression(QStringLiteral("[\\\\/:*?\"<>|#]")), QStringLiteral("_"));
        _fileName->setText(QDir(folder).filePath(base + QStringLiteral(".pdf")));
        layout->addWidget(_fileName);

        auto* buttons = new QDialogButtonBox(this);
        _print = buttons->addButton(appText(QStringLiteral("print")), QDialogButtonBox::AcceptRole);
        _print->setObjectName(QStringLiteral("printDialogPrint"));
        QPushButton* cancel = buttons->addButton(appText(QStringLiteral("cancel")), QDialogButtonBox::RejectRole);
        _cancel = cancel;
        cancel->setObjectName(QStringLiteral("printDialogCancel"));
        layout->addWidget(buttons);
        connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
        connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
        connect(_queues, &QListWidget::currentItemChanged, this, [this] { updateChoice(); });
        connect(_queues, &QListWidget::itemSelectionChanged, this, [this] { updateChoice(); });
        connect(_fileName, &QLineEdit::textChanged, this, [this] { updateChoice(); });
        if (chosen >= 0)
            _queues->setCurrentRow(chosen);
        else if (request.suggested.isEmpty())
            _queues->setCurrentRow(request.printers.isEmpty() ? _queues->count() - 1 : 0);
        updateChoice();
        resize(560, 520);
        // The printer may print it after all while the dialog is open.
        _news = request.news;
        if (_news) {
            _news->onPrinted = [this] { showPrinted(); };
            _news->onChanged = [this] { showVerdict(); };
            if (_news->printed)
                showPrinted();
            else if (_news->willNotPrint || _news->taken)
                showVerdict();
        }
    }
    ~PrintChoiceDialog() override
    {
        if (_news) {
            _news->onPrinted = {};
            _news->onChanged = {};
        }
    }

    // What was chosen; none when nothing usable is.
    std::optional<PrintDialogChoice> choice() const
    {
        // The row chosen (selected), not the one the list merely focused.
        const QList<QListWidgetItem*> picked = _queues->selectedItems();
        QListWidgetItem* item = picked.isEmpty() ? nullptr : picked.first();
        if (!item)
            return std::nullopt;
        PrintDialogChoice out;
        if (item == _file)
            out.outputFile = _fileName->text().trimmed();
        else
            out.printerUrl = item->data(Qt::UserRole).toString();
        if (out.outputFile.isEmpty() && out.printerUrl.isEmpty())
            return std::nullopt;
        return out;
    }

private:
    // It came out: said in place of why the dialog opened; printing it
    // from here now gives a second copy, and closing is all that is left.
    void showPrinted()
    {
        _why->setText(appText(QStringLiteral("printPrintedAfterAll")));
        QPalette green = _why->palette();
        green.setColor(QPalette::WindowText, QColor(0x1B, 0x7F, 0x3B));
        _why->setPalette(green);
        // The warning and the print server's words of then are over.
        for (QLabel* over : {_twice, _detail})
            if (over)
                over->hide();
        _cancel->setText(appText(QStringLiteral("close")));
        _cancel->setDefault(true);
        _cancel->setFocus();
    }

    // The service settled it while the dialog is open: it will not print
    // (printing it from here gives the only copy), or the printer took it.
    void showVerdict()
    {
        if (_news->willNotPrint) {
            _why->setText(appText(QStringLiteral("printWillNotPrint")).arg(_news->reason));
            QPalette red = _why->palette();
            red.setColor(QPalette::WindowText, QColor(0xB3, 0x26, 0x1E));
            _why->setPalette(red);
            for (QLabel* over : {_twice, _detail})
                if (over)
                    over->hide();
        } else if (_news->taken && _twice) {
            _twice->setText(appText(QStringLiteral("printMayStillPrintTwice")));
        }
    }

    void updateChoice()
    {
        const bool toFile = _queues->currentItem() == _file && _file->isSelected();
        _fileName->setEnabled(toFile);
        _print->setEnabled(choice().has_value());
    }

    QLabel* _why = nullptr;
    QLabel* _twice = nullptr;
    QLabel* _detail = nullptr;
    QPushButton* _cancel = nullptr;
    std::shared_ptr<PrintDialogNews> _news;
    QListWidget* _queues = nullptr;
    QListWidgetItem* _file = nullptr;
    QLineEdit* _fileName = nullptr;
    QPushButton* _print = nullptr;
};

} // namespace

QCoro::Task<std::optional<PrintDialogChoice>> WidgetPrintDialogService::showPrintDialog(PrintDialogRequest request)
{
    // Owned here, not deleted on close: a dialog that deletes itself as it
    // closes never hands its answer to the code awaiting it.
    auto dialog = std::make_unique<PrintChoiceDialog>(request);
    dialog->setWindowModality(Qt::ApplicationModal);
    dialog->open();
    const int result = co_await qCoro(dialog.get(), &QDialog::finished);
    if (result != QDialog::Accepted)
        co_return std::nullopt;
    co_return dialog->choice();
}

void showPrintNotice(const QString& message)
{
    QWidget* window = QApplication::activeWindow();
    if (!window) {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->isWindow()) {
                window = top;
                break;
            }
        }
    }
    if (window)
        ShowToast::warning(window, message);
}

void installDesktopPrinting()
{
    installPrinting(std::make_shared<WidgetPrintDialogService>(), &showPrintNotice);
}
