// The till program itself, started as a process the way a session or the
// start-up benchmark starts it: it shows its first screen and ends cleanly.

#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"

#include "support/await_task.h"

#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// A port that is free, with the next one (the event channel's) free too.
quint16 freePortPair()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::AnyIPv4, 0))
            continue;
        QTcpServer second;
        if (second.listen(QHostAddress::AnyIPv4, first.serverPort() + 1))
            return first.serverPort();
    }
    return 0;
}

} // namespace

TEST(TillProcess, ShowsItsFirstScreenAndEndsCleanly)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const QString data = home.filePath(QStringLiteral("data"));
    // A fresh till whose local server takes a free port rather than 8080.
    const quint16 port = freePortPair();
    ASSERT_NE(port, 0);
    BoxStore::init(data + QStringLiteral("/till/database"));
    AppModel settings;
    settings.localServerPort = port;
    test::awaitTask(AppStateDatabase().updateApp(settings));
    BoxStore::reset();

    QProcess till;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TILL_EXIT_AFTER_FIRST_SHOW"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data);
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    till.setProcessEnvironment(env);
    till.setProcessChannelMode(QProcess::MergedChannels);
    till.start(QStringLiteral(TILL_PROGRAM), QStringList());
    ASSERT_TRUE(till.waitForFinished(60000));
    const QByteArray output = till.readAll();
    EXPECT_EQ(till.exitStatus(), QProcess::NormalExit) << output.constData();
    EXPECT_EQ(till.exitCode(), 0) << output.constData();
    EXPECT_TRUE(output.contains("[BOOT] first screen shown")) << output.constData();
    // It registered itself to start with the session.
    EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral("config/autostart/till.desktop"))));
}
