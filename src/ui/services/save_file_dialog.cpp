/*
 * Asks the user where to save an export and writes the workbook there, all in coroutines that wait
 * without blocking the event loop. A save goes from saveWorkbook to ask, which repeats askOnce
 * until the user cancels, picks a free name or agrees to a replace. Each round creates one Qt
 * widget dialog, puts the screens' language on it and suspends on SaveDialogAnswer until it
 * finishes or is destroyed. Windows may vanish during any of these waits, so widgets are held in
 * QPointer and looked at again after each one.
 */
#include "ui/services/save_file_dialog.h"

#include "core/config/app_text.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/show_toast.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDebug>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QLocale>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QPointer>
#include <QToolButton>

#include <coroutine>
#include <memory>
#include <stdexcept>

namespace {

// Holds the dialog askOnce made last. The QPointer turns null when that dialog is deleted, so
// shownDialog never reads a dangling pointer.
QPointer<QFileDialog>& currentSaveDialog()
{
    static QPointer<QFileDialog> dialog;
    return dialog;
}

// A file's size with the units of the screens' language (the file model
// writes "KiB" whatever the language).
QString saveDialogFileSize(qint64 bytes)
{
    if (bytes < 1024)
        return appText(QStringLiteral("fileSizeBytes")).arg(bytes);
    static const char* const units[] = {"fileSizeKB", "fileSizeMB", "fileSizeGB"};
    // Each step divides by 1024 and moves to the next unit: 1536 bytes give 1.5 with "fileSizeKB",
    // and 1572864 bytes give 1536, then 1.5 with "fileSizeMB".
    double value = bytes / 1024.0;
    int unit = 0;
    // The bound on the unit keeps the index inside the three names, so larger files stay in the
    // last one.
    while (value >= 1024 && unit < 2) {
        value /= 1024;
        ++unit;
    }
    return appText(QString::fromLatin1(units[unit])).arg(QLocale().toString(value, 'g', 3));
}

// A file's kind in the screens' language (the file model takes it from the
// system's type descriptions, English where they have no translation).
QString saveDialogFileKind(const QFileInfo& file)
{
    // Lower case lets "REPORT.XLSX" match "xlsx". Only the part after the last dot counts, so
    // "a.tar.gz" ends as "fileKindOther" with "GZ".
    const QString suffix = file.suffix().toLower();
    if (suffix.isEmpty())
        return appText(QStringLiteral("fileKindFile"));
    if (suffix == QLatin1String("xlsx") || suffix == QLatin1String("xls"))
        return appText(QStringLiteral("fileKindSpreadsheet"));
    if (suffix == QLatin1String("pdf"))
        return appText(QStringLiteral("fileKindPdf"));
    if (suffix == QLatin1String("png") || suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return appText(QStringLiteral("fileKindImage"));
    return appText(QStringLiteral("fileKindOther")).arg(suffix.toUpper());
}

// The detail view's column titles, sizes, kinds and dates in the language
// of the screens (the file model writes them in the system's locale).
class SaveDialogColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;
    // Replaces only the displayed text of columns 1 to 3. The name column, the other roles such as
    // icons, and a source that is not a QFileSystemModel get the base class's answer.
    QVariant data(const QModelIndex& index, int role) const override
    {
        if (role == Qt::DisplayRole && index.column() >= 1 && index.column() <= 3)
            if (auto* files = qobject_cast<QFileSystemModel*>(sourceModel())) {
                // The file model understands only its own indexes, so the proxy's index is
                // translated before any question to it.
                const QModelIndex source = mapToSource(index);
                // The date is answered before the folder test, so folders show one too. Their size
                // and kind fall through to the file model's own text.
                if (index.column() == 3)
                    return QLocale().toString(files->lastModified(source), QLocale::ShortFormat);
                if (!files->isDir(source))
                    return index.column() == 1 ? saveDialogFileSize(files->size(source))
                                               : saveDialogFileKind(files->fileInfo(source));
            }
        return QIdentityProxyModel::data(index, role);
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
            // The order of the keys must follow the file model's columns: name, size, kind, date.
            static const char* const keys[] = {"fileDialogName", "fileDialogSize", "fileDialogKind",
                                               "fileDialogModified"};
            if (section >= 0 && section < 4)
                return appText(QString::fromLatin1(keys[section]));
        }
        return QIdentityProxyModel::headerData(section, orientation, role);
    }
};

// Every text of the dialog that the widget dialog would show in English.
void speakScreenLanguage(QFileDialog* dialog)
{
    dialog->setLabelText(QFileDialog::LookIn, appText(QStringLiteral("fileDialogLookIn")));
    dialog->setLabelText(QFileDialog::FileName, appText(QStringLiteral("fileDialogFileName")));
    dialog->setLabelText(QFileDialog::FileType, appText(QStringLiteral("fileDialogFileType")));
    dialog->setLabelText(QFileDialog::Accept, appText(QStringLiteral("fileDialogSave")));
    dialog->setLabelText(QFileDialog::Reject, appText(QStringLiteral("fileDialogCancel")));
    // The dialog makes its file model the source of this proxy, which is what the cast in data()
    // relies on. The dialog is also the proxy's parent and deletes it.
    dialog->setProxyModel(new SaveDialogColumns(dialog));
    // The first of each pair is the object name Qt gives the button inside its widget dialog, the
    // second our text key. A name that is not found is skipped, and that button keeps its own
    // tooltip.
    const std::pair<const char*, const char*> tips[] = {
        {"backButton", "fileDialogBack"},          {"forwardButton", "fileDialogForward"},
        {"toParentButton", "fileDialogParent"},    {"newFolderButton", "fileDialogNewFolder"},
        {"listModeButton", "fileDialogListView"},  {"detailModeButton", "fileDialogDetailView"},
    };
    for (const auto& [name, key] : tips)
        if (auto* button = dialog->findChild<QToolButton*>(QString::fromLatin1(name)))
            button->setToolTip(appText(QString::fromLatin1(key)));
    // On a folder the dialog names its button "Open" in English: ours then.
    auto* box = dialog->findChild<QDialogButtonBox*>();
    QAbstractButton* accept = box ? box->button(QDialogButtonBox::Save) : nullptr;
    // Without a standard Save button the first button of the box stands in for it.
    if (!accept && box && !box->buttons().isEmpty())
        accept = box->buttons().first();
    if (!accept)
        return;
    // Comparing with Qt's own translation of the word recognises the label whether or not a Qt
    // translation is loaded.
    const QString openText = QFileDialog::tr("&Open");
    // Touches the button only while it carries Qt's "Open" text, so the save label set above is
    // left alone.
    auto relabel = [accept, openText] {
        if (accept->text() == openText)
            accept->setText(appText(QStringLiteral("fileDialogOpen")));
    };
    // Selecting an entry and typing a name can both change the button's text, so both signals run
    // the check. With the button as context, the connections end when it is deleted.
    QObject::connect(dialog, &QFileDialog::currentChanged, accept, relabel);
    if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        QObject::connect(edit, &QLineEdit::textChanged, accept, relabel);
}

// Awaits the user's answer. The path is read in the dialog's `finished`
// signal, while the dialog certainly exists; the waiting code resumes from
// the event loop afterwards (never inside the dialog's own code), and also
// when the dialog is destroyed without an answer.
class SaveDialogAnswer {
public:
    explicit SaveDialogAnswer(QFileDialog* dialog) : _dialog(dialog) { }

    // A dialog already gone will send no signal, so there is nothing to wait for and the answer
    // stays empty.
    bool await_ready() const noexcept { return _dialog.isNull(); }
    void await_suspend(std::coroutine_handle<> waiting)
    {
        // The handlers share ownership of the answer and so need no pointer to this awaiter.
        auto answer = _answer;
        // Closing the dialog sends `finished`, and its later deletion sends `destroyed`. Both
        // handlers share this flag, so the second call does nothing; resuming a coroutine twice is
        // undefined behaviour.
        auto resumed = std::make_shared<bool>(false);
        auto resume = [waiting, resumed] {
            if (std::exchange(*resumed, true))
                return;
            QMetaObject::invokeMethod(qApp, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        };
        QFileDialog* dialog = _dialog.data();
        QObject::connect(dialog, &QDialog::finished, dialog, [dialog, answer, resume](int result) {
            // A cancel, or an accept with nothing selected, leaves the answer empty.
            if (result == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
                *answer = dialog->selectedFiles().first();
            resume();
        });
        // The application is the context here because the dialog itself is going away. This covers
        // a parent window that is deleted with the dialog still open.
        QObject::connect(dialog, &QObject::destroyed, qApp, resume);
    }
    std::optional<QString> await_resume() { return *_answer; }

private:
    QPointer<QFileDialog> _dialog;
    std::shared_ptr<std::optional<QString>> _answer = std::make_shared<std::optional<QString>>();
};

// One round of the dialog, without the replace question: gives the chosen path, or none on a
// cancel. The arguments are taken by value, so they live in the coroutine across the wait.
QCoro::Task<std::optional<QString>> askOnce(QWidget* context, QString defaultName, QString title, QString extension)
{
    // With "xlsx" the filter becomes "xlsx (*.xlsx);;* (*)", as arg() fills both places of %1.
    auto* dialog = new QFileDialog(context ? context->window() : nullptr, title, QString(),
                                   QStringLiteral("%1 (*.%1);;* (*)").arg(extension));
    dialog->setObjectName(QStringLiteral("saveFileDialog"));
    // The proxy model and the lookup of child widgets by name work only on Qt's own widget dialog,
    // and the option has to be set before the dialog is shown.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    // The question before a replace is ours, in the screens' language.
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    const QFileInfo proposed(defaultName);
    // An absolute proposal such as "/home/till/a.xlsx" is split into the folder to open and the
    // name "a.xlsx". ask() sends one back after a "No".
    if (proposed.isAbsolute())
        dialog->setDirectory(proposed.absolutePath());
    dialog->selectFile(proposed.isAbsolute() ? proposed.fileName() : defaultName);
    currentSaveDialog() = dialog;
    QPointer<QFileDialog> guard(dialog);
    dialog->open();
    // Once shown, when its widgets exist on every platform.
    speakScreenLanguage(dialog);
    const std::optional<QString> chosen = co_await SaveDialogAnswer(dialog);
    // The parent window may have deleted the dialog during the wait, so it is touched only through
    // the guard.
    if (guard)
        guard->deleteLater();
    co_return chosen;
}

} // namespace

// A dialog that is closed but still waiting for its deferred deletion counts as none.
QFileDialog* SaveFileDialog::shownDialog()
{
    QFileDialog* dialog = currentSaveDialog().data();
    return dialog && dialog->isVisible() ? dialog : nullptr;
}

QCoro::Task<std::optional<QString>> SaveFileDialog::ask(QWidget* context, QString defaultName, QString title,
                                                        QString extension)
{
    QPointer<QWidget> guard(context);
    QString proposal = defaultName;
    for (;;) {
        const std::optional<QString> chosen = co_await askOnce(guard.data(), proposal, title, extension);
        // A cancel and a path where nothing exists yet both end the loop without a question.
        if (!chosen || !QFileInfo::exists(*chosen))
            co_return chosen;
        // The window went away during the dialog, so nobody is left to confirm the replace and
        // nothing may be overwritten.
        if (!guard)
            co_return std::nullopt;
        QuestionDialog question;
        question.title = appText(QStringLiteral("fileDialogReplaceTitle"));
        question.text = appText(QStringLiteral("fileDialogReplaceText")).arg(QFileInfo(*chosen).fileName());
        question.noText = appText(QStringLiteral("no"));
        question.yesText = appText(QStringLiteral("fileDialogReplace"));
        const auto replace = co_await showQuestionDialog(guard.data(), question);
        if (replace)
            co_return chosen;
        // The question was a second wait, so the window is checked once more before another round.
        if (!guard)
            co_return std::nullopt;
        // "No": the dialog again, at the same place, to choose another name.
        proposal = *chosen;
    }
}

void SaveFileDialog::showWriteError(QWidget* context, const QString& error)
{
    if (context)
        ShowToast::error(context, error);
}

QCoro::Task<> SaveFileDialog::saveWorkbook(QWidget* context, QString defaultName, std::function<till::Workbook()> build,
                                           bool consoleLines)
{
    QPointer<QWidget> guard(context);
    const std::optional<QString> path = co_await ask(context, defaultName);
    if (!path) {
        if (consoleLines)
            qInfo("Fayl tanlanmadi");
        co_return;
    }
    QString error;
    // build() runs only here, after a path is known, so a cancel costs no work on the workbook.
    if (!build().save(*path, &error)) {
        showWriteError(guard.data(), error);
        // The toast comes first because the throw ends the coroutine. The caller gets the same
        // text when it awaits the task, and the success line below is skipped.
        throw std::runtime_error(error.toStdString());
    }
    if (consoleLines)
        qInfo().noquote() << QStringLiteral("Excel file saved at ") + *path;
}
