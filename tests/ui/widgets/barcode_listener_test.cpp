/*
 * Checks how a listener tells a scanner's quick burst of keys from other typing, and which
 * listener gets the burst when pages and dialogs are stacked. Key events go to the navigator's
 * window while a manual clock sets the time between them; Return or Enter ends a burst, and the
 * listener hands it to its callback, which adds it to a list. The focused field receives the same
 * keys. The window must be active and the field focused before the first key is sent, which the
 * fixture's set-up sees to.
 */
#include "ui/support/screen_fixture.h"

#include "core/utils/async.h"
#include "support/manual_timers.h"
#include "ui/widgets/global_barcode_listener.h"

#include <QLineEdit>

class BarcodeListenerTest : public ScreenTest {
protected:
    void SetUp() override
    {
        ScreenTest::SetUp();
        input = new QLineEdit;
        input->setObjectName("search");
        QObject::connect(input, &QLineEdit::returnPressed, [this] { ++enters; });
        listener = new GlobalBarcodeListener(input, [this](const QString& s) { scans << s; });
        home->layout()->addWidget(listener);
        settle();
        navigator->activateWindow();
        QApplication::setActiveWindow(navigator);
        input->setFocus();
        // A failed assertion in SetUp() makes GoogleTest skip the test body, so no test sends keys
        // to an inactive window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(navigator));
    }
    // A hardware key: through the window, as the platform delivers it.
    void key(Qt::Key k, const QString& text, QEvent::Type type = QEvent::KeyPress, bool repeat = false)
    {
        QWindow* window = navigator->windowHandle();
        QKeyEvent e(type, k, Qt::NoModifier, text, repeat);
        // sendEvent() delivers before it returns, so the lists can be checked right after a key.
        QApplication::sendEvent(window, &e);
    }
    // The gap follows each character, the last one too, so a Return sent next also comes gapMs
    // later. Qt's key codes for letters are those of the capitals, hence toUpper(); the text keeps
    // its case.
    void typeChars(const QString& text, qint64 gapMs)
    {
        for (QChar c : text) {
            key(Qt::Key(c.toUpper().unicode()), QString(c));
            key(Qt::Key(c.toUpper().unicode()), QString(c), QEvent::KeyRelease);
            clock.advanceMs(gapMs);
        }
    }
    ManualClock clock;
    QLineEdit* input = nullptr;
    GlobalBarcodeListener* listener = nullptr;
    QStringList scans;
    int enters = 0;
};

TEST_F(BarcodeListenerTest, ScansReachTheOwnerAndTheFocusedFieldAlike)
{
    typeChars("478000123456", 20);
    key(Qt::Key_Return, "\r");
    EXPECT_EQ(scans, QStringList{"478000123456"});
    EXPECT_EQ(input->text(), "478000123456") << "no key is swallowed";
    EXPECT_EQ(enters, 1);

    // Enter of the numeric keypad ends a scan too.
    typeChars("12345", 10);
    key(Qt::Key_Enter, "\r");
    // No time passes after the first Return, so it is the Return that emptied the burst; otherwise
    // this scan would still begin with the earlier digits.
    EXPECT_EQ(scans.last(), "12345");
}

TEST_F(BarcodeListenerTest, GapsSplitAndShortBurstsAreDropped)
{
    typeChars("1234", 80); // 80 ms apart continues
    key(Qt::Key_Return, "\r");
    EXPECT_TRUE(scans.isEmpty()) << "four characters are no scan";

    clock.advanceMs(500);
    typeChars("ABCD", 80);
    clock.advanceMs(1); // the fifth key 81 ms after the fourth
    // The E starts a burst of its own, and one character is too short to count as a scan.
    typeChars("E", 0);
    key(Qt::Key_Return, "\r");
    EXPECT_TRUE(scans.isEmpty()) << "81 ms splits the burst";

    clock.advanceMs(500);
    typeChars("ABCDE", 80);
    clock.advanceMs(-80);
    clock.advanceMs(80);
    // Return comes 80 ms after the E, and the scan is still delivered whole.
    key(Qt::Key_Return, "\r");
    EXPECT_EQ(scans, QStringList{"ABCDE"});
}

TEST_F(BarcodeListenerTest, RepeatsAndModifiersAddNothing)
{
    typeChars("AB", 10);
    key(Qt::Key_Shift, QString());
    clock.advanceMs(10);
    // Sent at the same moment as the real C that follows; if it counted, the scan would read
    // ABCCDE.
    key(Qt::Key_C, "C", QEvent::KeyPress, /*repeat*/ true);
    typeChars("CDE", 10);
    key(Qt::Key_Return, "\r");
    EXPECT_EQ(scans, QStringList{"ABCDE"});
}

TEST_F(BarcodeListenerTest, LeavingTheScreenRemovesTheHook)
{
    delete listener;
    // Five characters 10 ms apart would pass as a scan, so an empty list shows that deleting the
    // listener ended it.
    typeChars("12345", 10);
    key(Qt::Key_Return, "\r");
    EXPECT_TRUE(scans.isEmpty());
}

TEST_F(BarcodeListenerTest, OnlyTheTopMostShownPageTakesAScan)
{
    // A second page with its own listener covers the first.
    QStringList topScans;
    auto* top = new HomePage;
    top->layout()->addWidget(new GlobalBarcodeListener(new QWidget, [&](const QString& s) { topScans << s; }));
    AppRouter::open(home, top);
    settle();
    typeChars("11111", 10);
    key(Qt::Key_Return, "\r");
    EXPECT_EQ(topScans, QStringList{"11111"});
    EXPECT_TRUE(scans.isEmpty()) << "the page below is not shown";

    // A dialog without a listener over the top page: nobody takes the scan.
    auto* dialog = new QWidget;
    Route::Options o;
    o.kind = Route::Kind::modal;
    navigator->push(dialog, o);
    settle();
    typeChars("22222", 10);
    key(Qt::Key_Return, "\r");
    // The one entry is the 11111 from before the dialog.
    EXPECT_EQ(topScans.size(), 1);
    EXPECT_TRUE(scans.isEmpty());
}

// Takes the stack down one layer at a time and sends different digits at each level, so a late or
// doubled delivery would show up in the lists.
TEST_F(BarcodeListenerTest, ThePageBelowTakesScansAgainOnceThePageOverItIsClosed)
{
    QStringList topScans;
    auto* top = new HomePage;
    top->layout()->addWidget(new GlobalBarcodeListener(new QWidget, [&](const QString& s) { topScans << s; }));
    Async::unawaited(AppRouter::go(home, top), "test");
    auto* dialog = new QWidget;
    Route::Options o;
    o.kind = Route::Kind::modal;
    navigator->push(dialog, o);
    settle();
    typeChars("22222", 10);
    key(Qt::Key_Return, "\r");
    EXPECT_TRUE(topScans.isEmpty()) << "a dialog lies over the page";
    EXPECT_TRUE(scans.isEmpty());

    // The dialog goes: the page on top takes the scan, not the one below.
    navigator->pop();
    settle();
    typeChars("33333", 10);
    key(Qt::Key_Return, "\r");
    EXPECT_EQ(topScans, QStringList{"33333"});
    EXPECT_TRUE(scans.isEmpty());

    // That page goes too: back on the first page, it takes scans again.
    navigator->pop();
    settle();
    typeChars("44444", 10);
    key(Qt::Key_Return, "\r");
    EXPECT_EQ(scans, QStringList{"44444"});
    EXPECT_EQ(topScans.size(), 1);
}
