// Start with the session (the autostart desktop entry) and the touch
// keyboard program, on a temporary configuration folder.

#include "core/utils/platform_session.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
} // namespace

TEST(AutostartEntry, WritesOneEntryThatRunsTheProgramAndNoticesAMovedProgram)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    // A path with a blank and the characters the entry format reserves.
    const QString program = QStringLiteral("/opt/my till/bin/till$1\"x\\%u");
    AutostartEntry entry(QStringLiteral("till"), program, config.path());
    EXPECT_EQ(entry.entryPath(), config.filePath(QStringLiteral("autostart/till.desktop")));
    EXPECT_FALSE(entry.isEnabled());

    ASSERT_TRUE(entry.enable());
    EXPECT_TRUE(entry.isEnabled());
    const QByteArray text = readAll(entry.entryPath());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.constData();
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nName=till\n"));
    EXPECT_TRUE(text.contains("\nExec=\"/opt/my till/bin/till\\$1\\\"x\\\\%%u\"\n")) << text.constData();
    // Enabling again leaves one entry with the same text.
    ASSERT_TRUE(entry.enable());
    EXPECT_EQ(readAll(entry.entryPath()), text);
    EXPECT_EQ(QDir(config.filePath(QStringLiteral("autostart"))).entryList(QDir::Files).size(), 1);

    // The program moved: the entry no longer counts until it is written again.
    AutostartEntry moved(QStringLiteral("till"), QStringLiteral("/usr/bin/till"), config.path());
    EXPECT_FALSE(moved.isEnabled());
    ASSERT_TRUE(moved.enable());
    EXPECT_TRUE(moved.isEnabled());
    EXPECT_FALSE(entry.isEnabled());
}

TEST(AutostartEntry, ANameWithASlashStaysInTheAutostartFolderAndABlockedFolderFails)
{
    QTemporaryDir config;
    AutostartEntry entry(QStringLiteral("a/b"), QStringLiteral("/usr/bin/till"), config.path());
    EXPECT_EQ(entry.entryPath(), config.filePath(QStringLiteral("autostart/a_b.desktop")));

    // A file where the folder should be: nothing is written, no exception.
    QFile blocker(config.filePath(QStringLiteral("autostart")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(entry.enable());
    EXPECT_FALSE(entry.isEnabled());
}

TEST(TouchKeyboard, StartsOnlyAProgramFileThatExists)
{
    EXPECT_FALSE(ProgramTouchKeyboard(QString()).start());
    QTemporaryDir dir;
    EXPECT_FALSE(ProgramTouchKeyboard(dir.filePath(QStringLiteral("missing"))).start());
    EXPECT_FALSE(ProgramTouchKeyboard(dir.path()).start()) << "a folder is no program";
    EXPECT_TRUE(ProgramTouchKeyboard(QStringLiteral("/bin/true")).start());
}
