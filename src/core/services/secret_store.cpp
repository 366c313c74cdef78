/*
 * Keeps named secrets in the system keychain or in a JSON file, behind one interface.
 * PlatformSecretStore tries the keychain first; throwKeychainError sorts its errors into "no
 * service", which switches to the file, and the rest, which reach the caller. The switch is
 * remembered in _useFile, so later reads and writes of that object go straight to the file. The
 * process-wide store sits in one shared slot.
 */
#include "core/services/secret_store.h"

#include "core/utils/json.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

namespace {

std::shared_ptr<SecretStore>& processSlot()
{
    static std::shared_ptr<SecretStore> store;
    return store;
}

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Raised when the keychain says no secret service can be reached.
class NoSecretService : public SecretStoreError {
public:
    using SecretStoreError::SecretStoreError;
};

void throwKeychainError(const QKeychain::Job& job)
{
    const std::string text = job.errorString().toStdString();
    switch (job.error()) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
    case QKeychain::OtherError:
        throw NoSecretService(text);
    default:
        throw SecretStoreError(text);
    }
}

} // namespace

// Builds the platform store on the first call if none was set. After setProcess(nullptr) the next
// call builds a new one; holders of the earlier pointer keep their store.
std::shared_ptr<SecretStore> SecretStore::process()
{
    if (!processSlot()) {
        processSlot() = std::make_shared<PlatformSecretStore>(
            QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation));
    }
    return processSlot();
}

void SecretStore::setProcess(std::shared_ptr<SecretStore> store)
{
    processSlot() = std::move(store);
}

FileSecretStore::FileSecretStore(QString folder)
    : _folder(std::move(folder))
{
}

QString FileSecretStore::path() const
{
    return QDir(_folder).filePath(kFileName);
}

// A missing file counts as an empty object, which lets the first write start. An unreadable or
// damaged one throws instead, so that write does not replace existing secrets with a file holding
// just the new one.
static Json readSecretFile(const QString& path)
{
    QFile file(path);
    if (!file.exists())
        return Json::object();
    if (!file.open(QIODevice::ReadOnly))
        throw SecretStoreError("secret file cannot be read");
    try {
        Json j = json::parse(file.readAll());
        if (!j.is_object())
            throw SecretStoreError("secret file is damaged");
        return j;
    } catch (const JsonReadError&) {
        throw SecretStoreError("secret file is damaged");
    }
}

QCoro::Task<std::optional<QByteArray>> FileSecretStore::read(QString name)
{
    const Json all = readSecretFile(path());
    const auto it = all.find(json::toUtf8(name));
    if (it == all.end() || !it->is_string())
        co_return std::nullopt;
    // Values are Base64 because JSON strings cannot hold arbitrary bytes: the bytes "key" are
    // stored as "a2V5".
    co_return QByteArray::fromBase64(QByteArray::fromStdString(it->get<std::string>()));
}

QCoro::Task<> FileSecretStore::write(QString name, QByteArray value)
{
    if (!QDir().mkpath(_folder))
        throw SecretStoreError("secret folder cannot be made");
    // The whole object is read so that the other names survive the rewrite. No co_await stands
    // between this read and the commit, so another coroutine on the same thread cannot slip in and
    // have its write lost.
    Json all = readSecretFile(path());
    all[json::toUtf8(name)] = value.toBase64().toStdString();
    // QSaveFile writes to a temporary file and renames it on commit; after a failure the old
    // secrets remain. Errors of write() also surface in commit().
    QSaveFile file(path());
    if (!file.open(QIODevice::WriteOnly))
        throw SecretStoreError("secret file cannot be written");
    // Owner-only before any secret goes into it.
    file.setPermissions(kOwnerOnly);
    file.write(json::dump(all));
    if (!file.commit())
        throw SecretStoreError("secret file cannot be written");
    QFile::setPermissions(path(), kOwnerOnly);
    co_return;
}

QCoro::Task<std::optional<QByteArray>> KeychainSecretStore::read(QString name)
{
    auto* job = new QKeychain::ReadPasswordJob(kService);
    // The job would otherwise delete itself after finishing, but its error and data are read after
    // the wait.
    job->setAutoDelete(false);
    job->setKey(name);
    // Releases the job on each way out, throws included. deleteLater is needed because this
    // coroutine may resume from within the job's own finished signal.
    std::unique_ptr<QKeychain::ReadPasswordJob, void (*)(QObject*)> holder(job, [](QObject* o) { o->deleteLater(); });
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throwKeychainError(*job);
    co_return job->binaryData();
}

QCoro::Task<> KeychainSecretStore::write(QString name, QByteArray value)
{
    auto* job = new QKeychain::WritePasswordJob(kService);
    job->setAutoDelete(false);
    job->setKey(name);
    job->setBinaryData(value);
    std::unique_ptr<QKeychain::WritePasswordJob, void (*)(QObject*)> holder(job, [](QObject* o) { o->deleteLater(); });
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError)
        throwKeychainError(*job);
}

PlatformSecretStore::PlatformSecretStore(QString folder)
    : _file(std::move(folder))
{
}

QCoro::Task<std::optional<QByteArray>> PlatformSecretStore::read(QString name)
{
    if (!_useFile) {
        try {
            // Awaited inside the try so that the keychain's exception is raised here, where it can
            // be caught.
            co_return co_await _keychain.read(name);
        } catch (const NoSecretService& e) {
            qInfo().noquote() << "SecretStore: no secret service, using the owner-only file: "
                    + QString::fromStdString(e.what());
            // The file is read after the handler, as co_await is not allowed inside one. The call
            // that finds no service therefore still gets its answer from the file.
            _useFile = true;
        }
    }
    co_return co_await _file.read(name);
}

QCoro::Task<> PlatformSecretStore::write(QString name, QByteArray value)
{
    if (!_useFile) {
        try {
            // Passes copies, so name and value are still intact for the file if the keychain
            // proves absent.
            co_await _keychain.write(name, value);
            co_return;
        } catch (const NoSecretService& e) {
            qInfo().noquote() << "SecretStore: no secret service, using the owner-only file: "
                    + QString::fromStdString(e.what());
            _useFile = true;
        }
    }
    co_await _file.write(name, value);
}
