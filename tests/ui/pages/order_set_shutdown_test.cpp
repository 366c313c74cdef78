// A till asked to end (SIGTERM, what a shutdown sends) while the
// administrator's order products page opens a catalogue of 20,000 products
// ends through its close, as a process of its own: the child below is this
// test program started again with the till's exit guard installed.

#include "core/database/box/box_store.h"
#include "core/database/isar_database.h"
#include "core/database/product_database.h"
#include "providers/catalogue_providers.h"
#include "ui/config/app_router.h"
#include "ui/pages/order_pages/order_set_page.h"
#include "ui/services/print_exit_guard.h"

#include "support/await_task.h"
#include "support/crash_child.h"
#include "support/kept_records.h"

#include <QApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>

namespace {

constexpr int kOrderPageCatalogue = 20000;
const char kOrderPageFolderVariable[] = "TILL_ORDER_PAGE_FOLDER";

} // namespace

// The child: the stores hold the catalogue, the window shows the order
// products page, and the program's loop runs until the exit guard ends it.
TEST(DISABLED_OrderPageShutdownChild, OpensTheOrderProductsPageAndRunsUntilAskedToEnd)
{
    const QString folder = qEnvironmentVariable(kOrderPageFolderVariable);
    ASSERT_FALSE(folder.isEmpty());
    BoxStore::init(folder + QStringLiteral("/database"));
    IsarDatabase::instance().open(folder, IsarDatabase::collectionSchemas());
    if (!hasGlobalContainer())
        createGlobalContainer();
    QList<Product> products;
    for (int i = 0; i < kOrderPageCatalogue; ++i) {
        Product p;
        p.id = QStringLiteral("p%1").arg(i);
        p.name = QStringLiteral("Mahsulot %1").arg(i);
        p.price = 1000 + i;
        p.amount = 10;
        p.index = i;
        products << p;
    }
    test::awaitTask(seedProducts(products));
    // A new open of the box: the page reads and decodes every product.
    BoxStore::init(folder + QStringLiteral("/database"));
    globalContainer().invalidate(productsProvider);

    PrintExitGuard::install(*qApp);
    auto* navigator = new AppNavigator;
    AppNavigator::setRoot(navigator);
    navigator->resize(1440, 1024);
    navigator->show();
    PrintExitGuard::watch(navigator);
    AppRouter::open(navigator, new OrderSetPage);
    std::fputs("order products page opening\n", stdout);
    std::fflush(stdout);
    QApplication::exec();
    std::fputs("the till's loop ended\n", stdout);
    std::fflush(stdout);
    delete navigator;
    IsarDatabase::instance().close();
    BoxStore::reset();
}

TEST(OrderPageShutdown, ASigtermWhileTheOrderProductsPageOpensEndsTheTill)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kOrderPageFolderVariable), folder.path());
    QProcess child;
    QByteArray output;
    QObject::connect(&child, &QProcess::readyReadStandardOutput, [&] { output += child.readAllStandardOutput(); });
    test::startCrashChild(child, env, QStringLiteral("DISABLED_OrderPageShutdownChild"));
    ASSERT_TRUE(child.waitForStarted(30'000));
    const bool opening = QTest::qWaitFor(
        [&] { return output.contains("order products page opening") || child.state() == QProcess::NotRunning; },
        90'000);
    if (!opening || !output.contains("order products page opening")) {
        child.kill();
        child.waitForFinished(10'000);
        FAIL() << "the child never opened the page: " << output.constData();
    }

    ::kill(pid_t(child.processId()), SIGTERM);
    // The close waits for no printout here: it ends at once, by its own
    // way out (its loop returns), well within its bound.
    const bool ended = QTest::qWaitFor([&] { return child.state() == QProcess::NotRunning; }, 60'000);
    if (!ended) {
        child.kill();
        child.waitForFinished(10'000);
    }
    output += child.readAllStandardOutput();
    ASSERT_TRUE(ended) << "the till still ran a minute after SIGTERM: " << output.constData();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_TRUE(output.contains("the till's loop ended")) << output.constData();
}
