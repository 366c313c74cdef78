/*
 * Stores a compressed copy of a picture in the images folder. copyImageToAppFolder reads the
 * source, hands its bytes with format and quality to compress on a worker, names the target after
 * the source bytes and writes the result. The steps report failure by throwing std::runtime_error,
 * so a path is returned only after the file is committed. The folder override is shared by all
 * callers.
 */
#include "core/services/image_service.h"

#include "core/utils/async.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QStandardPaths>

#include <stdexcept>

const ImageService::Config ImageService::config{};

namespace {

// Empty means no override, so setting an empty folder brings the default back.
QString& folderOverride()
{
    static QString folder;
    return folder;
}

// Worker: {"bytes", "format", "quality"} -> {"bytes"}.
QVariantMap compress(const QVariantMap& input)
{
    // A named local because QBuffer keeps a pointer to the array; it must outlive the reader. All
    // settings arrive in the input map, so the worker reads no shared state.
    QByteArray source = input.value(QStringLiteral("bytes")).toByteArray();
    QBuffer in(&source);
    in.open(QIODevice::ReadOnly);
    QImageReader reader(&in);
    const QImage image = reader.read();
    if (image.isNull())
        throw std::runtime_error("image cannot be decoded: " + reader.errorString().toStdString());
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, input.value(QStringLiteral("format")).toByteArray());
    writer.setQuality(input.value(QStringLiteral("quality")).toInt());
    if (!writer.write(image))
        throw std::runtime_error("image cannot be compressed: " + writer.errorString().toStdString());
    return {{QStringLiteral("bytes"), out}};
}

} // namespace

QString ImageService::imagesFolder()
{
    if (!folderOverride().isEmpty())
        return folderOverride();
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).filePath(QStringLiteral("images"));
}

void ImageService::setImagesFolder(const QString& folder)
{
    folderOverride() = folder;
}

bool ImageService::isInImagesFolder(const QString& path)
{
    // canonicalFilePath resolves links and ".." and is empty for a path that does not exist, so a
    // missing file or folder gives false. The added slash keeps a sibling such as "images2/a.png"
    // from matching "images".
    const QString root = QFileInfo(imagesFolder()).canonicalFilePath();
    const QFileInfo file(path);
    const QString canonical = file.canonicalFilePath();
    return !root.isEmpty() && !canonical.isEmpty() && QFileInfo(canonical).isFile()
           && canonical.startsWith(root + QLatin1Char('/'));
}

QByteArray ImageService::outputFormat()
{
    return QImageWriter::supportedImageFormats().contains(config.format) ? config.format : config.fallbackFormat;
}

namespace {

QByteArray readSource(const QString& path)
{
    // The folder is made before anything is read or compressed, as writeTarget relies on it.
    if (!QDir().mkpath(ImageService::imagesFolder()))
        throw std::runtime_error("cannot create the image folder " + ImageService::imagesFolder().toStdString());
    QFile source(path);
    if (!source.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString() + ": " + source.errorString().toStdString());
    return source.readAll();
}

QVariantMap workerInput(const QByteArray& bytes)
{
    return {{QStringLiteral("bytes"), bytes},
            {QStringLiteral("format"), ImageService::outputFormat()},
            {QStringLiteral("quality"), ImageService::config.quality}};
}

// Base name, a hash of the content, the original extension.
QString targetPath(const QString& path, const QByteArray& bytes)
{
    const QFileInfo info(path);
    // The hash covers the source bytes, not the compressed ones, so the name does not depend on
    // format or quality. Sixteen hex digits are 64 bits of the digest.
    const QString hash =
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().left(16));
    // baseName ends at the first dot and completeSuffix starts after it: "pizza.large.png" becomes
    // "pizza-", the hash and ".large.png".
    const QString suffix = info.completeSuffix();
    const QString name =
        info.baseName() + QLatin1Char('-') + hash + (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    return QDir(ImageService::imagesFolder()).filePath(name);
}

void writeTarget(const QString& target, const QVariantMap& result)
{
    const QByteArray compressed = result.value(QStringLiteral("bytes")).toByteArray();
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure at any of
    // the three steps leaves an earlier copy untouched.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(compressed) != compressed.size() || !out.commit())
        throw std::runtime_error("cannot write " + target.toStdString());
    qInfo().noquote() << QStringLiteral("Image saved: ") + target;
}

} // namespace

QCoro::Task<QString> ImageService::copyImageToAppFolder(QString path)
{
    // Read once, and used for both the worker and the name, so the two agree even if the source
    // file changes meanwhile.
    const QByteArray bytes = readSource(path);
    const QVariantMap result = co_await Async::runWorker(compress, workerInput(bytes));
    const QString target = targetPath(path, bytes);
    writeTarget(target, result);
    co_return target;
}
