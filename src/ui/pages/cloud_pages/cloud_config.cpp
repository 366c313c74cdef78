/*
 * Renders the marked QR widget and writes it to disk. The marker and the folder override are
 * function-local statics, shared by all callers and created on first use.
 */
#include "ui/pages/cloud_pages/cloud_config.h"

#include <QDir>
#include <QPixmap>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

namespace {
QString& folderOverride()
{
    static QString folder;
    return folder;
}
} // namespace

QPointer<QWidget>& CloudQr::qrKey()
{
    static QPointer<QWidget> key;
    return key;
}

QString CloudQr::documentsFolder()
{
    if (!folderOverride().isEmpty())
        return folderOverride();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

void CloudQr::setDocumentsFolder(const QString& folder)
{
    folderOverride() = folder;
}

QString CloudQr::targetPath()
{
    return QDir(documentsFolder()).filePath(QStringLiteral("qr_code.png"));
}

// Nothing here suspends, so the widget cannot vanish between the check and the grab. Failures
// reach the caller when it awaits the task.
QCoro::Task<QString> saveQrAsPng()
{
    QWidget* code = CloudQr::qrKey();
    if (!code)
        throw std::runtime_error("no QR code is shown");
    const QPixmap image = code->grab();
    if (image.isNull())
        throw std::runtime_error("the QR code could not be rendered");
    const QString folder = CloudQr::documentsFolder();
    if (folder.isEmpty() || !QDir().mkpath(folder))
        throw std::runtime_error("there is no documents folder");
    const QString path = CloudQr::targetPath();
    QSaveFile file(path);
    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed
    // save leaves an earlier picture as it was.
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
        throw std::runtime_error(("could not write " + path + ": " + file.errorString()).toStdString());
    co_return path;
}
