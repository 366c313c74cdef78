#pragma once
// Where the till keeps installation secrets (cipher keys, credentials): the
// operating system's secret service when one runs, else a file in the
// application-support folder that only its owner may read or write (0600).
//
// Contract: read gives the stored bytes or none when the name was never
// written; write completes when the value is stored. Both throw
// SecretStoreError when the store cannot be used. Values are never logged.

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <stdexcept>

class SecretStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    virtual QCoro::Task<std::optional<QByteArray>> read(QString name) = 0;
    virtual QCoro::Task<> write(QString name, QByteArray value) = 0;

    // The store of the process: set at start-up (or by tests); until then a
    // platform store over the application-data folder.
    static std::shared_ptr<SecretStore> process();
    static void setProcess(std::shared_ptr<SecretStore> store);
};

// One JSON file of Base64 values, replaced whole on every write and kept
// readable by its owner only.
class FileSecretStore : public SecretStore {
public:
    static inline const QString kFileName = QStringLiteral("secrets.json");
    explicit FileSecretStore(QString folder);

    QString path() const;
    QCoro::Task<std::optional<QByteArray>> read(QString name) override;
    QCoro::Task<> write(QString name, QByteArray value) override;

private:
    QString _folder;
};

// The secret service through qtkeychain (service name "till").
class KeychainSecretStore : public SecretStore {
public:
    static inline const QString kService = QStringLiteral("till");
    QCoro::Task<std::optional<QByteArray>> read(QString name) override;
    QCoro::Task<> write(QString name, QByteArray value) override;
};

// The keychain while it answers; after the first answer that says no secret
// service runs, the owner-only file for the rest of the process.
class PlatformSecretStore : public SecretStore {
public:
    explicit PlatformSecretStore(QString folder);
    QCoro::Task<std::optional<QByteArray>> read(QString name) override;
    QCoro::Task<> write(QString name, QByteArray value) override;
    bool usesFile() const { return _useFile; }

private:
    KeychainSecretStore _keychain;
    FileSecretStore _file;
    bool _useFile = false;
};
