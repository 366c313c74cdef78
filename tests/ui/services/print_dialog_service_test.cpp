// The system print dialog of the receipt fallback: Print and Cancel both
// hand their answer back to the waiting receipt, and the dialog says why it
// opened.

#include "ui/services/print_dialog_service.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

QPrintDialog* shownPrintDialog()
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->objectName() == QLatin1String("printDialog") && top->isVisible())
            return qobject_cast<QPrintDialog*>(top);
    return nullptr;
}

} // namespace

TEST(PrintDialog, PrintAndCancelBothReachTheWaitingReceipt)
{
    QTemporaryDir dir;
    WidgetPrintDialogService service;
    for (bool print : {false, true}) {
        bool done = false;
        std::optional<PrintDialogChoice> choice;
        // Named: the coroutine reads its captures through the closure.
        auto receipt = [&]() -> QCoro::Task<> {
            PrintDialogRequest request{.pdf = QByteArray("%PDF-1.4"),
                                       .pageSizePt = QSizeF(204, 400),
                                       .printers = {},
                                       .suggested = QStringLiteral("Receipt-Queue"),
                                       .title = QStringLiteral("Not printed on Receipt: stopped")};
            choice = co_await service.showPrintDialog(std::move(request));
            done = true;
        };
        QCoro::Task<> waiting = receipt();
        QPrintDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = shownPrintDialog()) != nullptr; }, 5000));
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Not printed on Receipt: stopped"));
        if (print) {
            // Printed to a file, whatever queues this machine has: the file
            // entry is the last of the printer list, chosen with End.
            auto* printers = dialog->findChild<QComboBox*>(QStringLiteral("printers"));
            ASSERT_NE(printers, nullptr);
            printers->setFocus();
            QTest::keyClick(dialog->windowHandle(), Qt::Key_End);
            ASSERT_EQ(printers->currentText(), QPrintDialog::tr("Print to File (PDF)"));
            auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
            ASSERT_NE(file, nullptr);
            ASSERT_TRUE(file->isEnabled());
            file->setFocus();
            QTest::keyClick(dialog->windowHandle(), Qt::Key_A, Qt::ControlModifier);
            for (QChar ch : dir.filePath(QStringLiteral("receipt.pdf")))
                QTest::sendKeyEvent(QTest::Click, dialog->windowHandle(), Qt::Key_unknown, QString(ch), Qt::NoModifier);
            ASSERT_EQ(file->text(), dir.filePath(QStringLiteral("receipt.pdf")));
            auto* buttons = dialog->findChild<QDialogButtonBox*>();
            ASSERT_NE(buttons, nullptr);
            QPushButton* ok = nullptr;
            for (QAbstractButton* button : buttons->buttons())
                if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole)
                    ok = qobject_cast<QPushButton*>(button);
            ASSERT_NE(ok, nullptr);
            QTest::mouseClick(ok, Qt::LeftButton);
        } else {
            QTest::keyClick(dialog, Qt::Key_Escape);
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 5000)) << "the receipt waits for good";
        EXPECT_EQ(choice.has_value(), print);
        if (print)
            EXPECT_EQ(choice->outputFile, dir.filePath(QStringLiteral("receipt.pdf")));
    }
}
