// The activity wrapper's jobs: the cloud sync every 10 s, one
// reconciliation at 30 s, the fiscal start-up sync when fiscalisation is on
// (again at every page opened), and the touch keyboard in full screen.

#include "ui/pages/shell_fixture.h"

#include "core/database/screen_database.h"
#include "core/utils/platform_session.h"

#include "support/manual_timers.h"

#include <QLineEdit>

using test::awaitTask;

namespace {

// Kept in the fixture and not in the doubles, since each factory call makes a new double; the
// totals run on from one page to the next.
struct Counts {
    int syncs = 0;
    int reconciles = 0;
    int fiscal = 0;
    int keyboards = 0;
};

class CountingCloud : public AppServices::CloudJobs {
public:
    explicit CountingCloud(Counts* c) : _c(c) {}
    QCoro::Task<> sync() override
    {
        ++_c->syncs;
        co_return;
    }
    QCoro::Task<> reconcile() override
    {
        ++_c->reconciles;
        co_return;
    }

private:
    Counts* _c;
};

class CountingKeyboard : public TouchKeyboard {
public:
    explicit CountingKeyboard(Counts* c) : _c(c) {}
    bool start() override
    {
        ++_c->keyboards;
        return true;
    }

private:
    Counts* _c;
};

class ActivityTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        AppServices::slots().makeCloudJobs = [this] { return std::make_unique<CountingCloud>(&counts); };
        AppServices::slots().fiscalStartupSync = [this](AppModel) -> QCoro::Task<> {
            ++counts.fiscal;
            co_return;
        };
        ActivityWrapper::setTouchKeyboardFactory([this] { return std::make_unique<CountingKeyboard>(&counts); });
    }
    void TearDown() override
    {
        // The factory captures this fixture and is not tied to any wrapper object, so unless it is
        // emptied here it would outlast the test and point to a dead fixture.
        ActivityWrapper::setTouchKeyboardFactory({});
        ShellTest::TearDown();
    }
    // Opens a page the way every AppRouter::open does: in a new wrapper.
    QWidget* openPage()
    {
        auto* page = new QWidget;
        page->setObjectName(QStringLiteral("plainPage"));
        AppRouter::open(navigator, page);
        // The condition never holds, so this is a fixed wait that lets work started by the opening
        // run.
        waitUntil([] { return false; }, 30);
        return page;
    }
    Counts counts;
};

} // namespace

TEST_F(ActivityTest, CloudSyncEveryTenSecondsAndOneReconciliationAtThirty)
{
    saveSettings(AppModel());
    // Has to exist before the page opens, so that the wrapper's timers run on manual time from the
    // start.
    ManualTimers timers;
    openPage();
    timers.advance(9999);
    EXPECT_EQ(counts.syncs, 0);
    timers.advance(1);
    EXPECT_EQ(counts.syncs, 1);
    // The clock goes from 10000 to 29999, which passes just the sync at 20000; the next
    // millisecond brings the third sync and the reconciliation together. Another 60000 then adds
    // six syncs, 3 + 6 = 9, and no second reconciliation.
    timers.advance(19999);
    EXPECT_EQ(counts.syncs, 2);
    EXPECT_EQ(counts.reconciles, 0);
    timers.advance(1);
    EXPECT_EQ(counts.syncs, 3);
    EXPECT_EQ(counts.reconciles, 1);
    timers.advance(60000);
    EXPECT_EQ(counts.syncs, 9);
    EXPECT_EQ(counts.reconciles, 1);

    // A new page replaces the wrapper: the old timer ends, the new one
    // starts from zero.
    openPage();
    // Carries out pending deleteLater() calls before time moves on. An old wrapper still alive
    // would sync at the same moment as the new one and make the total 11 instead of 10.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    timers.advance(10000);
    EXPECT_EQ(counts.syncs, 10);
}

TEST_F(ActivityTest, FiscalStartupSyncOnlyWhenFiscalisationIsOnAndAgainAtEveryOpen)
{
    saveSettings(AppModel());
    openPage();
    waitUntil([] { return false; }, 30);
    EXPECT_EQ(counts.fiscal, 0);

    AppModel fiscal;
    fiscal.useFiscal = true;
    saveSettings(fiscal);
    openPage();
    ASSERT_TRUE(waitUntil([&] { return counts.fiscal == 1; }));
    openPage();
    ASSERT_TRUE(waitUntil([&] { return counts.fiscal == 2; }));
}

TEST_F(ActivityTest, TheTouchKeyboardStartsForTextFieldsInFullScreenOnly)
{
    saveSettings(AppModel());
    QWidget* page = openPage();
    auto* first = new QLineEdit(page);
    auto* second = new QLineEdit(page);
    first->show();
    second->show();
    navigator->activateWindow();
    // A field gets its focus event only while its window is active, so this comes before the first
    // setFocus().
    QApplication::setActiveWindow(navigator);

    first->setFocus();
    waitUntil([] { return false; }, 50);
    EXPECT_EQ(counts.keyboards, 0);

    awaitTask(ScreenDatabase().set()); // full screen on
    // The other field is used because the first already has the focus, and setting it again would
    // send no focus event.
    second->setFocus();
    ASSERT_TRUE(waitUntil([&] { return counts.keyboards == 1; }));
    first->setFocus();
    ASSERT_TRUE(waitUntil([&] { return counts.keyboards == 2; }));
}
