#include "ui/widgets/app_file_image.h"

#include "core/utils/async.h"
#include "ui/config/app_fonts.h"

#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>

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

QCoro::Task<> AppFileImage::loadRemote()
{
    QPointer<AppFileImage> self(this);
    const std::optional<QString> address = co_await g_remote(*_options.remoteKey);
    if (!self || !address)
        co_return;
    static QNetworkAccessManager* network = new QNetworkAccessManager(qApp);
    std::unique_ptr<QNetworkReply> reply(network->get(QNetworkRequest(QUrl(*address))));
    co_await reply.get();
    if (!self)
        co_return;
    if (reply->error() != QNetworkReply::NoError) {
        Async::reportError(QStringLiteral("AppFileImage"), reply->errorString());
        co_return;
    }
    QImage image;
    image.loadFromData(reply->readAll());
    _remote = true;
    _image = image;
    update();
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
