#include "ui/services/save_file_dialog.h"

#include <QDebug>
#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace {
SaveFileDialog::Chooser& saveDialogChooser()
{
    static SaveFileDialog::Chooser chooser;
    return chooser;
}
} // namespace

void SaveFileDialog::setChooser(Chooser chooser)
{
    saveDialogChooser() = std::move(chooser);
}

QCoro::Task<std::optional<QString>> SaveFileDialog::ask(QWidget* context, QString defaultName, QString title,
                                                        QString extension)
{
    if (saveDialogChooser())
        co_return saveDialogChooser()(defaultName);
    QPointer<QFileDialog> dialog = new QFileDialog(context ? context->window() : nullptr, title, defaultName,
                                                   QStringLiteral("%1 (*.%1);;* (*)").arg(extension));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->selectFile(defaultName);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().first();
}

QCoro::Task<> SaveFileDialog::saveWorkbook(QWidget* context, QString defaultName, std::function<till::Workbook()> build,
                                           bool consoleLines)
{
    const std::optional<QString> path = co_await ask(context, defaultName);
    if (!path) {
        if (consoleLines)
            qInfo("Fayl tanlanmadi");
        co_return;
    }
    QString error;
    if (!build().save(*path, &error))
        throw std::runtime_error(error.toStdString());
    if (consoleLines)
        qInfo().noquote() << QStringLiteral("Excel file saved at ") + *path;
}
