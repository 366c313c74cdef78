#pragma once
// What ties the till to its FDS fiscal drive, in box "fds_secret_box": the
// drive's factory id ("factory_id", plain text) and the POS-lock key
// ("secret_key", AES-256-CBC with PKCS#7 over its UTF-8 bytes, Base64 with
// "=" fill).
//
// The cipher key (32 ASCII letters and digits) and the IV (16) are
// installation secrets kept in the secret store (names "fds_aes_key" and
// "fds_aes_iv"), loaded once per process. A fresh installation gets new
// random ones with its first saved key; an installation that was given its
// values keeps them, so keys written before stay readable.
//
// No operation throws: a failure is a console line and none (reads) or
// nothing stored (writes). The lock key and the cipher values are never
// written to a log line.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class FdsService;
class SecretStore;

class FdsSecretDB {
public:
    static inline const QString kBoxName = QStringLiteral("fds_secret_box");
    static inline const QString kFactoryIdKey = QStringLiteral("factory_id");
    static inline const QString kSecretKeyKey = QStringLiteral("secret_key");
    static inline const QString kCipherKeyName = QStringLiteral("fds_aes_key");
    static inline const QString kCipherIvName = QStringLiteral("fds_aes_iv");

    // On the process's secret store.
    FdsSecretDB();
    explicit FdsSecretDB(std::shared_ptr<SecretStore> secrets);

    QCoro::Task<std::optional<QString>> getFactoryId();
    QCoro::Task<> saveFactoryId(QString factoryId);
    QCoro::Task<std::optional<QString>> getSecretKey();
    QCoro::Task<> saveSecretKey(QString key);

    // The settings actions. Detecting stores the first listed drive's
    // factory id (nothing when none is listed); locking makes a new key,
    // locks the stored drive with it and stores the key only when the lock
    // succeeded. Both answer whether they stored anything.
    QCoro::Task<bool> detectDrive(FdsService& service);
    QCoro::Task<bool> lockDrive(FdsService& service);

    // A new POS-lock key: 64 lower-case hex digits of 32 random bytes.
    static QString generateLockKey();
    // Forgets the cipher values loaded by this process (tests).
    static void resetLoadedCipher();

    // AES-256-CBC with PKCS#7; throw std::runtime_error on a bad key, IV,
    // Base64 or cipher text.
    static QString encrypt(const QString& text, const QByteArray& key, const QByteArray& iv);
    static QString decrypt(const QString& base64, const QByteArray& key, const QByteArray& iv);

private:
    struct Cipher {
        QByteArray key;
        QByteArray iv;
    };
    // The installation's cipher values; with `create`, made and stored when
    // there are none yet.
    QCoro::Task<std::optional<Cipher>> cipher(bool create);

    std::shared_ptr<SecretStore> _secrets;
};
