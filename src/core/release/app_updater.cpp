/*
 * Finds a newer release, downloads its installer and stores the installed version. check() asks
 * the service for one record, compares it with the version kept in the database box and returns
 * either a version or a failure text; checkForUpdates() passes on the version alone.
 * downloadUpdate() streams the file to disk and reports through an UpdateProgress, which also
 * carries the cancel request back. It neither verifies nor starts the file, so the caller must get
 * the verifier's consent before using the launcher.
 */
#include "core/release/app_updater.h"

#include "core/config/app_text.h"
#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"
#include "core/network/api.h"
#include "core/network/peer_http.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <stdexcept>

void UpdateProgress::setValue(double value)
{
    // An unchanged value sends no signal, so listeners are not woken for nothing.
    if (_value == value)
        return;
    _value = value;
    Q_EMIT changed(value);
}

void UpdateProgress::setSizeUnknown(bool unknown)
{
    if (_sizeUnknown == unknown)
        return;
    _sizeUnknown = unknown;
    // The percentage is unchanged; the signal only makes listeners look at isSizeUnknown() again.
    Q_EMIT changed(_value);
}

namespace {

// The service publishes signed Windows installers only; there is no check
// on this system that could accept one, so nothing is accepted.
class RefusingVerifier final : public InstallerVerifier {
public:
    bool verify(const QString&) override { return false; }
};

class DetachedLauncher final : public InstallerLauncher {
public:
    // Returns as soon as the process has started, without waiting for it; the installer can
    // outlive this program.
    bool launch(const QString& path) override { return QProcess::startDetached(path, {}); }
};

// Requests of the update service: no time-out while a request goes out
// beyond the idle time-out, which also bounds every pause in the answer.
PeerTimeouts idleTimeouts(std::chrono::milliseconds idle)
{
    return PeerTimeouts{idle, idle, idle};
}

// Splits at the dots into numbers, so "2.8.210" gives 2, 8 and 210, and 210 ranks above 9 as it
// would not in a text comparison. An empty part is no number either, so "2..1" and an empty text
// throw.
QList<qint64> versionParts(const QString& text)
{
    QList<qint64> parts;
    for (const QString& part : text.split(QLatin1Char('.'))) {
        bool ok = false;
        const qint64 n = part.toLongLong(&ok);
        if (!ok)
            throw std::invalid_argument(("not a version: " + text).toStdString());
        parts.append(n);
    }
    return parts;
}

} // namespace

std::shared_ptr<InstallerVerifier> platformInstallerVerifier()
{
    return std::make_shared<RefusingVerifier>();
}

std::shared_ptr<InstallerLauncher> platformInstallerLauncher()
{
    return std::make_shared<DetachedLauncher>();
}

AppUpdater::Options AppUpdater::defaultOptions()
{
    Options options;
    options.serviceUrl = qEnvironmentVariable("TILL_UPDATE_SERVICE_URL");
    return options;
}

AppUpdater::AppUpdater() : AppUpdater(defaultOptions()) {}

AppUpdater::AppUpdater(Options options) : _options(std::move(options))
{
    // The paths added later begin with "/", so trailing slashes are removed here to avoid doubling
    // them.
    while (_options.serviceUrl.endsWith(QLatin1Char('/')))
        _options.serviceUrl.chop(1);
}

QCoro::Task<QString> AppUpdater::getAppVersion() const
{
    const auto box = co_await AppDatabase::openBox(versionBox);
    const BoxValue v = box->get(versionKey);
    // A missing, empty or non-text entry falls back to the built-in version, so isNewerVersion()
    // has something to compare with.
    if (v.kind() != BoxValue::Kind::String || v.toString().isEmpty())
        co_return defaultVersion;
    co_return v.toString();
}

QCoro::Task<> AppUpdater::saveAppVersion(QString version) const
{
    const auto box = co_await AppDatabase::openBox(versionBox);
    co_await box->put(versionKey, version);
}

// The first differing part decides: 2.9.0 is newer than 2.8.210 because 9 beats 8, and the rest is
// not looked at. When one version is the start of the other, the longer one is higher. Equal
// versions give false.
bool AppUpdater::isNewerVersion(const QString& latest, const QString& current)
{
    const QList<qint64> l = versionParts(latest);
    const QList<qint64> c = versionParts(current);
    for (qsizetype i = 0; i < l.size(); ++i) {
        if (i >= c.size())
            return true;
        if (l[i] > c[i])
            return true;
        if (l[i] < c[i])
            return false;
    }
    return false;
}

QCoro::Task<std::optional<AppVersion>> AppUpdater::checkForUpdates() const
{
    const Check result = co_await check();
    co_return result.version;
}

// failure is set before a step that may throw and cleared once the step has succeeded, so the
// catch block finds the text that fits the step. The result never holds both a version and a
// failure; holding neither means that there is nothing newer.
QCoro::Task<AppUpdater::Check> AppUpdater::check() const
{
    Check out;
    try {
        if (_options.serviceUrl.isEmpty()) {
            out.failure = appText(QStringLiteral("updateServiceNotSet"));
            throw std::runtime_error("no update service address");
        }
        // Sorted by creation, newest first, with one record per page: items->front() below is the
        // latest record created, which need not have the highest version number.
        const QString url = _options.serviceUrl
            + QStringLiteral("/api/collections/updates/records/?filter=fastfood=false&sort=-created&perPage=1");
        const PeerHttp http(idleTimeouts(_options.idleTimeout));
        const QUrl address(url);
        const PeerHttpReply reply = co_await http.get(address);
        if (reply.status != 200 || !reply.ok()) {
            out.failure = reply.userText(address);
            qInfo().noquote() << "ERROR GET UPDATES: " + reply.errorText();
            co_return out;
        }
        out.failure = appText(QStringLiteral("updateAnswerUnreadable"));
        const Json body = json::parse(reply.body);
        if (!body.is_object())
            throw JsonReadError("the answer is not an object");
        out.failure.reset();
        // No list or an empty one counts as "no update", not as a failure, since failure has just
        // been cleared.
        const Json* items = json::find(body, "items");
        if (!items || !items->is_array() || items->empty())
            co_return out;
        out.failure = appText(QStringLiteral("updateAnswerUnreadable"));
        AppVersion latest = AppVersion::fromJson(items->front());
        const QString current = co_await getAppVersion();
        const bool newer = isNewerVersion(latest.version, current);
        out.failure.reset();
        if (newer)
            out.version = latest;
        co_return out;
    } catch (const std::exception& e) {
        qInfo().noquote() << "ERROR GET UPDATES: " + QString::fromUtf8(e.what());
        // No text is set while the request runs, so an exception from it gets the general
        // connection message; a more exact text set earlier is kept.
        if (!out.failure)
            out.failure = appText(QStringLiteral("internetConnectionError"));
        out.version.reset();
        co_return out;
    }
}

QString AppUpdater::downloadFolder() const
{
    QString folder = _options.downloadFolder;
    if (folder.isEmpty())
        folder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)
            + QStringLiteral("/updates");
    QDir().mkpath(folder);
    // Set on every call, so an existing folder with wider permissions is narrowed too. On a
    // folder, the Exe right is what lets the owner enter it. A folder that could not be created
    // shows up later, when opening the file fails.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return folder;
}

QCoro::Task<std::optional<QString>> AppUpdater::downloadUpdate(UpdateProgress* progress, AppVersion version) const
{
    // The name is the same for every release, so a new download overwrites the earlier one.
    const QString path = downloadFolder() + QLatin1Char('/') + installerName;
    QFile file(path);
    try {
        // Parts of the path come from the service's record: encode them.
        const auto encode = [](const QString& s) { return QString::fromUtf8(QUrl::toPercentEncoding(s)); };
        const QString url = _options.serviceUrl + QStringLiteral("/api/files/") + encode(version.collectionId)
            + QLatin1Char('/') + encode(version.id) + QLatin1Char('/') + encode(version.file);
        if (_options.serviceUrl.isEmpty())
            throw std::runtime_error("no update service address");
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error(("cannot write " + path + ": " + file.errorString()).toStdString());
        // Done after open(), because the file has to exist before its permissions can be set.
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);

        // The dialog may be destroyed while the download is waiting. The pointer then becomes
        // null, and the download goes on without showing progress.
        QPointer<UpdateProgress> watched(progress);
        qint64 expected = 0;
        qint64 received = 0;
        bool cancelled = false;
        bool writeFailed = false;
        PeerStream handlers;
        // The handlers capture local variables by reference. That holds because this coroutine
        // awaits the whole stream before it leaves the block.
        handlers.head = [&](int, const QString&, qint64 length) {
            // A missing length becomes 0, which stands for "unknown": no percentage is worked out
            // and the length check at the end is skipped.
            expected = qMax<qint64>(0, length);
            if (watched)
                watched->setSizeUnknown(expected == 0);
            return true;
        };
        handlers.data = [&](const QByteArray& chunk) {
            // Cancelling is stored as a special progress value, so it must be read before
            // setValue() below overwrites it.
            if (watched && watched->isCancelled()) {
                cancelled = true;
                return false;
            }
            // A short write, for example on a full disk, stops the stream; the flag tells the code
            // after it why.
            if (file.write(chunk) != chunk.size()) {
                writeFailed = true;
                return false;
            }
            received += chunk.size();
            if (expected > 0 && watched) {
                // With 512 of 2048 bytes received this gives 25.0.
                const double percent = double(received) / double(expected) * 100.0;
                watched->setValue(percent);
                qInfo().noquote() << QString::number(percent, 'f', 1);
            }
            return true;
        };
        const PeerHttp http(idleTimeouts(_options.idleTimeout));
        const QByteArray method("GET");
        const QUrl address(url);
        const PeerHttpReply reply = co_await http.stream(method, address, std::move(handlers));
        // Both flags are tested before reply.ok(), because a stream stopped by our own handler
        // should not be reported as a network failure. A cancel removes the file and is not logged
        // as an error.
        if (cancelled) {
            file.close();
            file.remove();
            co_return std::nullopt;
        }
        if (writeFailed)
            throw std::runtime_error(("cannot write " + path + ": " + file.errorString()).toStdString());
        if (!reply.ok()) {
            const QString why = reply.failure == PeerHttpReply::Failure::badResponse
                ? QStringLiteral("HTTP status ") + QString::number(reply.status)
                : reply.errorText();
            throw std::runtime_error(pathForLog(why).toStdString());
        }
        // A connection that ends before the announced length is a failed
        // download, not a short installer.
        if (expected > 0 && received != expected)
            throw std::runtime_error(QStringLiteral("the download was cut off: %1 of %2 bytes")
                                         .arg(received)
                                         .arg(expected)
                                         .toStdString());
        // Buffered bytes may fail to reach the disk only now, so the path is not returned until
        // this has succeeded.
        if (!file.flush())
            throw std::runtime_error(("cannot write " + path).toStdString());
        file.close();
        co_return path;
    } catch (const std::exception& e) {
        qInfo().noquote() << QStringLiteral("❌ Exception: ") + QString::fromUtf8(e.what());
        if (file.isOpen())
            file.close();
        // Runs for every failure, even one before the file was opened, so an installer left by an
        // earlier download is removed as well.
        QFile::remove(path);
        co_return std::nullopt;
    }
}
