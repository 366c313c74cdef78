#include "ui/widgets/app_file_image.h"

#include "core/network/network_manager.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"

#include <QCache>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoronetworkreply.h>

namespace {
AppFileImage::RemoteAddress g_remote;
}

void AppFileImage::setRemoteAddressSource(RemoteAddress source)
{
    g_remote = std::move(source);
}

bool AppFileImage::fileExists(const QString& path)
{
    if (path.isEmpty())
        return false;
    static QHash<QString, bool> known;
    auto it = known.constFind(path);
    if (it != known.constEnd())
        return *it;
    const bool exists = QFileInfo(path).isFile();
    known.insert(path, exists);
    return exists;
}

QString AppFileImage::placeholderOf(const QString& name)
{
    const QString trimmed = name.trimmed();
    return trimmed.isEmpty() ? QStringLiteral("?") : trimmed.left(1);
}

AppFileImage::AppFileImage(Options options, const AppColors& colors, QWidget* parent)
    : QWidget(parent), _options(std::move(options)), _colors(colors)
{
    setObjectName(QStringLiteral("appFileImage"));
    if (_options.size) {
        const int side = int(*_options.size + 0.5);
        setFixedSize(side, side);
    }
    // The local picture shows first, also on a terminal until the address of
    // the remote one is known.
    _fileFound = fileExists(_options.path);
    if (_fileFound)
        _image.load(_options.path); // an undecodable file leaves the bare fill
    if (_options.terminalMode && _options.remoteKey && g_remote)
        Async::unawaited(loadRemote(), QStringLiteral("AppFileImage"));
}

namespace {
int g_remoteTimeoutMs = 15000;

// Remote pictures by address: decoded ones (bounded by their pixel bytes)
// and the downloads still running, with the tiles waiting for each.
struct RemoteCache {
    QCache<QString, QImage> images{64 * 1024}; // cost in KiB
    QHash<QString, QList<QPointer<AppFileImage>>> pending;
};
RemoteCache& remoteCache()
{
    static RemoteCache cache;
    return cache;
}
} // namespace

void AppFileImage::setRemoteTimeout(int ms)
{
    g_remoteTimeoutMs = ms;
}

void AppFileImage::clearRemoteCache()
{
    remoteCache().images.clear();
}

void AppFileImage::showRemote(const QImage& image)
{
    _remote = true;
    _image = image;
    update();
}

QCoro::Task<> AppFileImage::loadRemote()
{
    QPointer<AppFileImage> self(this);
    const std::optional<QString> address = co_await g_remote(*_options.remoteKey);
    if (!self || !address)
        co_return;
    RemoteCache& cache = remoteCache();
    if (const QImage* known = cache.images.object(*address)) {
        showRemote(*known);
        co_return;
    }
    // One download per address, however many tiles show it.
    auto waiting = cache.pending.find(*address);
    if (waiting != cache.pending.end()) {
        waiting->append(self);
        co_return;
    }
    cache.pending.insert(*address, {self});
    const QString key = *address;

    static QPointer<QNetworkAccessManager> network;
    if (!network)
        network = newAppNetworkManager();
    QNetworkRequest request{QUrl(key)};
    request.setTransferTimeout(g_remoteTimeoutMs);
    // The coroutine resumes inside the reply's finished signal; deleting the
    // reply there frees what Qt still uses when the signal returns.
    struct DeleteLater {
        void operator()(QNetworkReply* r) const
        {
            if (r)
                r->deleteLater();
        }
    };
    std::unique_ptr<QNetworkReply, DeleteLater> reply(network->get(request));
    co_await reply.get();
    QImage image;
    if (reply->error() != QNetworkReply::NoError) {
        Async::reportError(QStringLiteral("AppFileImage"), reply->errorString());
    } else {
        // Decoding a large picture takes a while: not on the screen's thread.
        const QByteArray bytes = reply->readAll();
        // A named future: g++ 12 may destroy a temporary in a co_await twice.
        QFuture<QImage> decoding = QtConcurrent::run([bytes] {
            QImage decoded;
            decoded.loadFromData(bytes);
            return decoded;
        });
        image = co_await decoding;
    }
    const QList<QPointer<AppFileImage>> tiles = cache.pending.take(key);
    // A failed download is not kept: the next tile tries again.
    if (image.isNull())
        co_return;
    cache.images.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes() / 1024));
    for (const QPointer<AppFileImage>& tile : tiles) {
        if (tile)
            tile->showRemote(image);
    }
}

QSize AppFileImage::sizeHint() const
{
    if (_options.size)
        return QSize(int(*_options.size + 0.5), int(*_options.size + 0.5));
    return QSize(64, 64);
}

void AppFileImage::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Without the remote picture a terminal shows the local variant at radius 8.
    const double radius = (_options.terminalMode && _options.remoteKey && !_remote) ? 8 : _options.radius;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    p.fillPath(path, _options.color.value_or(_colors.scaffoldBgColor()));
    if (!_image.isNull()) {
        p.save();
        p.setClipPath(path);
        const QSizeF scaled = QSizeF(_image.size()).scaled(r.size(), Qt::KeepAspectRatioByExpanding);
        QRectF target(QPointF(0, 0), scaled);
        target.moveCenter(r.center());
        p.drawImage(target, _image);
        p.restore();
    } else if (!_fileFound) {
        p.setPen(_colors.textColor());
        p.setFont(AppFonts::extraBold(24));
        p.drawText(r, Qt::AlignCenter, placeholder());
    }
    p.setPen(QPen(_colors.isDark() ? QColor::fromRgba(0xFF2A2A2A) : _colors.accentColor(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}
