// Pictures copied into the program's image folder: compressed, and named by
// their content so that two pictures never overwrite each other.

#include "core/services/image_service.h"

#include "support/await_task.h"

#include <QDir>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Checks how pictures are copied into the image folder, using small one-coloured files that share
// the name pizza.png but lie in different subfolders. The copies' names can therefore differ only
// by content: red and blue get two names, and the second red one gets the first one's name again.
QString picture(const QTemporaryDir& dir, const QString& sub, QColor colour)
{
    QDir(dir.path()).mkpath(sub);
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(colour);
    const QString path = dir.filePath(sub + "/pizza.png");
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
    EXPECT_TRUE(image.save(path));
    return path;
}

} // namespace

TEST(ImageServiceTest, CopiesAreCompressedAndNamedByTheirContent)
{
    QTemporaryDir dir;
    ImageService::setImagesFolder(dir.filePath("support/images"));
    EXPECT_EQ(ImageService::outputFormat(), "webp"); // the image plugin is installed

    const QString red = test::awaitTask(ImageService::copyImageToAppFolder(picture(dir, "a", Qt::red)));
    const QString blue = test::awaitTask(ImageService::copyImageToAppFolder(picture(dir, "b", Qt::blue)));
    const QString again = test::awaitTask(ImageService::copyImageToAppFolder(picture(dir, "c", Qt::red)));

    EXPECT_TRUE(red.startsWith(dir.filePath("support/images/pizza-")));
    // The copy keeps the ending of its source although its bytes are webp, so the format is
    // checked with a reader below.
    EXPECT_TRUE(red.endsWith(".png"));
    EXPECT_NE(red, blue);
    EXPECT_EQ(red, again);
    QImageReader reader(red);
    EXPECT_EQ(reader.format(), "webp");
    EXPECT_EQ(reader.read().size(), QSize(40, 30));

    EXPECT_THROW(test::awaitTask(ImageService::copyImageToAppFolder(dir.filePath("missing.png"))), std::exception);
    // The folder is a static setting that would otherwise still point into the temporary directory
    // after it is deleted.
    ImageService::setImagesFolder(QString());
}
