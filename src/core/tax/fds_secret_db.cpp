/*
 * Stores the drive's factory id as plain text and its lock key encrypted, both in one key-value
 * box, while the cipher's key and IV live in the secret store. `detectDrive` has to succeed before
 * `lockDrive`, which needs the saved factory id. The lock key passes through `cipher` and
 * `encrypt` on its way in, and through `cipher` and `decrypt` on its way out. Box and cipher
 * errors in the getters and savers are logged and not passed on, so a getter's empty result means
 * either nothing stored or a failure.
 */
#include "core/tax/fds_secret_db.h"

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"
#include "core/services/secret_store.h"
#include "core/tax/fds_service.h"
#include "core/utils/async.h"
#include "core/utils/clock.h"

#include <QDebug>

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace {

struct LoadedCipher {
    QByteArray key;
    QByteArray iv;
};

// One copy for the whole process, shared by all instances, so the secret store is read once and
// not at each use.
std::optional<LoadedCipher>& loaded()
{
    static std::optional<LoadedCipher> value;
    return value;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-256-CBC in either direction; throws on any failure and never returns a partial result.
QByteArray runCipher(const QByteArray& input, const QByteArray& key, const QByteArray& iv, bool encrypt)
{
    // OpenSSL gets bare pointers and reads 32 and 16 bytes from them, so a shorter array would be
    // read past its end.
    if (key.size() != 32 || iv.size() != 16)
        throw std::runtime_error("the cipher key or IV has the wrong length");
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx
        || EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr,
                             reinterpret_cast<const unsigned char*>(key.constData()),
                             reinterpret_cast<const unsigned char*>(iv.constData()), encrypt ? 1 : 0) != 1)
        throw std::runtime_error("cipher set-up failed");
    // Padding adds 1 to 16 bytes, so 32 spare bytes are enough. A lock key of 64 characters
    // becomes 80 bytes, and 108 characters in Base64.
    QByteArray out(input.size() + 32, Qt::Uninitialized);
    int written = 0;
    int last = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &written,
                         reinterpret_cast<const unsigned char*>(input.constData()), int(input.size())) != 1
        || EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + written, &last) != 1)
        throw std::runtime_error(encrypt ? "encryption failed" : "the stored value does not decrypt");
    // The buffer was allocated too large and uninitialised; only the bytes actually written may
    // remain.
    out.resize(written + last);
    return out;
}

QByteArray randomAlphanumeric(int n)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QByteArray out(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) {
        // 62 letters: draw again above 247 so that every letter is as likely.
        unsigned char b = 0;
        do {
            IdSource::randomBytes(&b, 1);
        } while (b >= 248);
        // 248 is 4 times 62, so each letter has four byte values. Without the redraw, 248 to 255
        // would give A to H a fifth.
        out[i] = alphabet[b % 62];
    }
    return out;
}

QCoro::Task<std::shared_ptr<KeyValueBox>> secretBox()
{
    co_return co_await AppDatabase::openBox(FdsSecretDB::kBoxName);
}

} // namespace

FdsSecretDB::FdsSecretDB()
    : FdsSecretDB(SecretStore::process())
{
}

FdsSecretDB::FdsSecretDB(std::shared_ptr<SecretStore> secrets)
    : _secrets(std::move(secrets))
{
}

// Forgets only the copy in memory; the next `cipher` call reads the secret store again.
void FdsSecretDB::resetLoadedCipher()
{
    loaded().reset();
}

// 32 random bytes written as 64 lowercase hex digits.
QString FdsSecretDB::generateLockKey()
{
    unsigned char bytes[32];
    IdSource::randomBytes(bytes, 32);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(bytes), 32).toHex());
}

QString FdsSecretDB::encrypt(const QString& text, const QByteArray& key, const QByteArray& iv)
{
    return QString::fromLatin1(runCipher(text.toUtf8(), key, iv, true).toBase64());
}

QString FdsSecretDB::decrypt(const QString& base64, const QByteArray& key, const QByteArray& iv)
{
    // Strict decoding makes a stray character an error instead of skipping it. Empty text needs
    // its own test because it decodes without error to no bytes.
    const auto decoded = QByteArray::fromBase64Encoding(base64.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || base64.isEmpty())
        throw std::runtime_error("the stored value is not Base64");
    return QString::fromUtf8(runCipher(*decoded, key, iv, false));
}

// Readers pass false: a newly made pair could not decrypt what is already stored, so they get
// nothing instead. Savers pass true and get a new pair when none is complete.
QCoro::Task<std::optional<FdsSecretDB::Cipher>> FdsSecretDB::cipher(bool create)
{
    if (loaded())
        co_return Cipher{loaded()->key, loaded()->iv};
    std::optional<QByteArray> key = co_await _secrets->read(kCipherKeyName);
    std::optional<QByteArray> iv = co_await _secrets->read(kCipherIvName);
    // Key and IV belong together, so if either is missing both are drawn anew. A value encrypted
    // with the earlier pair does not decrypt after that.
    if (!key || !iv) {
        if (!create)
            co_return std::nullopt;
        key = randomAlphanumeric(32);
        iv = randomAlphanumeric(16);
        co_await _secrets->write(kCipherKeyName, *key);
        co_await _secrets->write(kCipherIvName, *iv);
    }
    // Set after both writes, so a failed write throws first and the process never works with a
    // pair that was not stored.
    loaded() = LoadedCipher{*key, *iv};
    co_return Cipher{*key, *iv};
}

QCoro::Task<std::optional<QString>> FdsSecretDB::getFactoryId()
{
    try {
        auto box = co_await secretBox();
        const BoxValue value = box->get(kFactoryIdKey);
        if (value.isNull())
            co_return std::nullopt;
        co_return value.toString();
    } catch (...) {
        qInfo().noquote() << "FdsSecretDB: getFactoryId error: " + Async::describeCurrentException();
    }
    co_return std::nullopt;
}

QCoro::Task<> FdsSecretDB::saveFactoryId(QString factoryId)
{
    try {
        auto box = co_await secretBox();
        co_await box->put(kFactoryIdKey, factoryId);
    } catch (...) {
        qInfo().noquote() << "FdsSecretDB: saveFactoryId error: " + Async::describeCurrentException();
    }
}

QCoro::Task<std::optional<QString>> FdsSecretDB::getSecretKey()
{
    try {
        auto box = co_await secretBox();
        const BoxValue value = box->get(kSecretKeyKey);
        // Tested before the cipher is asked for, so a device without a saved key gives an empty
        // result and no error in the log.
        if (value.isNull())
            co_return std::nullopt;
        const QString stored = value.toString();
        const std::optional<Cipher> c = co_await cipher(false);
        if (!c)
            throw std::runtime_error("the installation's cipher values are missing");
        co_return decrypt(stored, c->key, c->iv);
    } catch (...) {
        qInfo().noquote() << "FdsSecretDB: getSecretKey error: " + Async::describeCurrentException();
    }
    co_return std::nullopt;
}

QCoro::Task<> FdsSecretDB::saveSecretKey(QString key)
{
    try {
        const std::optional<Cipher> c = co_await cipher(true);
        const QString stored = encrypt(key, c->key, c->iv);
        auto box = co_await secretBox();
        co_await box->put(kSecretKeyKey, stored);
    } catch (...) {
        qInfo().noquote() << "FdsSecretDB: saveSecretKey error: " + Async::describeCurrentException();
    }
}

// Takes the first device listed and ignores the others. `service` is held by reference across the
// waits, so it must outlive the task.
QCoro::Task<bool> FdsSecretDB::detectDrive(FdsService& service)
{
    const auto devices = co_await service.listDevices();
    if (!devices.success || !devices.data || devices.data->isEmpty())
        co_return false;
    co_await saveFactoryId(devices.data->first().factoryId);
    co_return true;
}

QCoro::Task<bool> FdsSecretDB::lockDrive(FdsService& service)
{
    const std::optional<QString> factoryId = co_await getFactoryId();
    if (!factoryId)
        co_return false;
    const QString key = generateLockKey();
    // The drive is locked before the key is saved, so a refused lock leaves an earlier saved key
    // untouched.
    const auto locked = co_await service.lockPos(*factoryId, key);
    if (!locked.success)
        co_return false;
    co_await saveSecretKey(key);
    co_return true;
}
