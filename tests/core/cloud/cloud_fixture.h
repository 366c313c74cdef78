#pragma once
// A till with a cloud account, against a fake cloud on loopback: boxes and
// secrets in a temporary folder, a fixed clock, the image folder, an online
// settings record and an internet probe that says yes.

#include "core/cloud/cloud_config.h"
#include "core/cloud/cloud_token_db.h"
#include "core/cloud/tavrix_cloud_services.h"
#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"
#include "core/services/image_service.h"
#include "core/services/secret_store.h"
#include "core/utils/clock.h"
#include "support/await_task.h"
#include "support/fake_peer_server.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace test {

// An unsigned JWT whose payload is {"exp": exp, "sub": sub}.
inline QString jwt(qint64 exp, const QString& sub = QStringLiteral("till"))
{
    const QByteArray header = QByteArray(R"({"alg":"none","typ":"JWT"})")
                                  .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    const QByteArray payload = QStringLiteral(R"({"exp":%1,"sub":"%2"})")
                                   .arg(exp)
                                   .arg(sub)
                                   .toUtf8()
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return QString::fromLatin1(header + '.' + payload + '.');
}

class CloudFixture : public ::testing::Test {
protected:
    static constexpr qint64 kNow = 1'765'000'000; // seconds
    QTemporaryDir dir;
    FakePeerServer cloud;
    qint64 nowSeconds = kNow;
    std::shared_ptr<SecretStore> secrets;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        BoxStore::init(dir.filePath(QStringLiteral("database")));
        secrets = std::make_shared<FileSecretStore>(dir.filePath(QStringLiteral("secrets")));
        SecretStore::setProcess(secrets);
        Clock::setNowSource([this] { return nowSeconds * 1000000; });
        QDir().mkpath(imagesFolder());
        ImageService::setImagesFolder(imagesFolder());
        CloudConfig::setApiBaseUrl(cloud.baseUrl());
        CloudConfig::setReachabilityProbe([this] { return std::optional<bool>(internet); });
        setOffline(false);
    }

    void TearDown() override
    {
        CloudConfig::setReachabilityProbe({});
        CloudConfig::setApiBaseUrl({});
        ImageService::setImagesFolder({});
        Clock::setNowSource({});
        SecretStore::setProcess({});
        BoxStore::reset();
    }

    bool internet = true;

    QString imagesFolder() const { return dir.filePath(QStringLiteral("images")); }

    void setOffline(bool offline)
    {
        AppModel app = awaitTask(AppStateDatabase().getApp());
        app.offline = offline;
        awaitTask(AppStateDatabase().updateApp(app));
    }

    TavrixCloudServices client(std::chrono::milliseconds idle = std::chrono::seconds(60))
    {
        return TavrixCloudServices(
            TavrixCloudServices::Options{cloud.baseUrl(), TavrixCloudServices::idleTimeouts(idle), secrets});
    }

    // Stores credentials whose access token expires `accessIn` seconds from
    // now and whose refresh token `refreshIn` seconds from now.
    CloudToken storeToken(qint64 accessIn = 3600, qint64 refreshIn = 86400)
    {
        CloudToken t{jwt(nowSeconds + accessIn, QStringLiteral("access")), jwt(nowSeconds + refreshIn, QStringLiteral("refresh")),
                     QStringLiteral("branch-7"), 3600};
        awaitTask(CloudTokenDB(secrets).saveToken(t));
        return t;
    }

    std::optional<CloudToken> storedToken() { return awaitTask(CloudTokenDB(secrets).getToken()); }
};

} // namespace test
