#include "ui/services/save_file_dialog.h"

#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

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

QCoro::Task<std::optional<QString>> SaveFileDialog::ask(QWidget* context, QString defaultName)
{
    if (saveDialogChooser())
        co_return saveDialogChooser()(defaultName);
    QPointer<QFileDialog> dialog = new QFileDialog(context ? context->window() : nullptr,
                                                   QStringLiteral("Faylni saqlash"), defaultName,
                                                   QStringLiteral("xlsx (*.xlsx);;* (*)"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->selectFile(defaultName);
    dialog->open();
    const int result = co_await qCoro(dialog.data(), &QDialog::finished);
    if (!dialog || result != QDialog::Accepted || dialog->selectedFiles().isEmpty())
        co_return std::nullopt;
    co_return dialog->selectedFiles().first();
}
