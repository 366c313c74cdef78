// The update sheet and its progress dialog against a fake update service on
// loopback: what the sheet shows for a version, the download with and
// without a known size, a refused download and a cancel.

#include "ui/support/screen_fixture.h"
#include "ui/support/widget_grab.h"

#include "core/config/app_text.h"
#include "ui/screens/settings/app_updater_screen.h"
#include "ui/screens/settings/updater_dialog_screen.h"
#include "ui/widgets/show_toast.h"

#include "support/fake_peer_server.h"
#include "support/fake_sse_streamer.h"

#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>

namespace {

AppVersion offeredVersion(double size, bool demo, const QString& notes)
{
    AppVersion v;
    v.id = QStringLiteral("rec1");
    v.file = QStringLiteral("till setup.exe");
    v.collectionId = QStringLiteral("col9");
    v.version = QStringLiteral("2.8.211");
    v.size = size;
    v.demo = demo;
    v.text = notes;
    v.created = QStringLiteral("2026-11-30 10:00:00.000");
    return v;
}

// Plays both platform roles in one object. Refusing in verify turns even a complete download into
// the error path, and refusing in launch keeps the test from starting a process.
struct RejectingVerifier : InstallerVerifier, InstallerLauncher {
    bool verify(const QString&) override { return false; }
    bool launch(const QString&) override { return false; }
};

class AppUpdaterScreenTest : public ScreenTest {
protected:
    void TearDown() override
    {
        // The factory is static and outlives the test. It is reset so that the next test does not
        // build controllers with this test's service address and its temporary folder, which is
        // removed together with the fixture.
        AppUpdaterScreen::setControllerFactory({});
        ScreenTest::TearDown();
    }
    // The sheet's update goes to `serviceUrl`; nothing downloaded is started.
    void useService(const QString& serviceUrl)
    {
        // Copied into the lambda below, together with the address, because the factory runs later,
        // when a sheet needs its controller and this method has already returned.
        const QString folder = dir.filePath("updates");
        AppUpdaterScreen::setControllerFactory([serviceUrl, folder](AppUpdaterController::Screen screen, AppVersion v) {
            AppUpdater::Options o;
            o.serviceUrl = serviceUrl;
            o.downloadFolder = folder;
            o.idleTimeout = std::chrono::milliseconds(3000);
            AppUpdaterController::Platform platform;
            // Both platform pointers share this one object, so it lives as long as either of them
            // does.
            auto reject = std::make_shared<RejectingVerifier>();
            platform.verifier = reject;
            platform.launcher = reject;
            // A controller that asks the application to quit must not end the test process, so the
            // request does nothing here.
            platform.exit = [](int) {};
            platform.installDelay = std::chrono::milliseconds(1);
            return std::make_shared<AppUpdaterController>(std::move(screen), std::move(v),
                                                          std::make_shared<AppUpdater>(o), platform);
        });
    }
    AppUpdaterScreen* openSheet(const std::optional<AppVersion>& version)
    {
        showAppUpdaterSheet(home, version);
        settle();
        return find<AppUpdaterScreen>("AppUpdaterScreen");
    }
    QString text(const QString& name) const
    {
        auto* l = find<QLabel>(name);
        return l ? l->text() : QStringLiteral("<none>");
    }
    QStringList toasts() const
    {
        QStringList out;
        for (Toast* t : ShowToast::shown(navigator))
            out << t->message();
        return out;
    }
    // Returns false when the time runs out. A condition that never holds turns it into a plain
    // pause, which the screenshot step below uses.
    static bool waitFor(const std::function<bool()>& done, int ms = 30000) { return test::waitFor(done, ms); }

    QTemporaryDir dir;
};

} // namespace

TEST_F(AppUpdaterScreenTest, ShowsTheOfferedVersionOrThatNoneIsNewer)
{
    // No version given still opens a sheet: it says that the installed one is the latest and has
    // no update button.
    ASSERT_NE(openSheet(std::nullopt), nullptr);
    EXPECT_EQ(text("updaterLatest"), appText("alreadyLastVersion"));
    EXPECT_EQ(find("updaterUpdateButton"), nullptr);
    tap(find("updaterCloseButton"));
    settle();
    // A depth of 1 means that only the home route is left, so the sheet was really taken off the
    // navigator.
    EXPECT_EQ(navigator->depth(), 1);

    // The size is written with two decimals even when whole: 7 becomes 7.00 MB. The demo flag
    // picks the chip: #ff8f00 with the "test" text when set, #2e7d32 with "stable" otherwise.
    struct Case {
        double size;
        bool demo;
        QString notes;
        QString title;
        QString chipColour;
    };
    // Notes as the service wrote them, markup-like text included: shown as
    // written, in regular type.
    for (const Case& c : {Case{12.5, true, "Tezroq yopish", appText("update") + " (12.50 MB)", "#ff8f00"},
                          Case{7, false, "", appText("update") + " (7.00 MB)", "#2e7d32"},
                          Case{3, false, "<b>Yangi</b> <a href=\"x\">chek</a> <h1>QR</h1>", appText("update") + " (3.00 MB)",
                               "#2e7d32"}}) {
        ASSERT_NE(openSheet(offeredVersion(c.size, c.demo, c.notes)), nullptr);
        EXPECT_EQ(text("updaterVersion"), "v2.8.211");
        EXPECT_EQ(text("updaterButtonTitle"), c.title);
        EXPECT_EQ(find("updaterChannel")->property("channelColour").toString(), c.chipColour);
        EXPECT_TRUE(text("updaterChannel").endsWith(appText(c.demo ? "test" : "stable")));
        // Empty notes leave the label out altogether; there is no blank label to find.
        EXPECT_EQ(find("updaterNotes") != nullptr, !c.notes.isEmpty());
        if (auto* notes = qobject_cast<QLabel*>(find("updaterNotes"))) {
            // The accessible name is the text as a screen reader gets it. If it equals the notes
            // with their tags, the markup was neither interpreted nor dropped.
            QAccessibleInterface* shown = QAccessible::queryAccessibleInterface(notes);
            ASSERT_NE(shown, nullptr);
            EXPECT_EQ(shown->text(QAccessible::Name), c.notes);
            EXPECT_FALSE(notes->font().bold());
        }
        // The stored time 2026-11-30 10:00:00.000 loses its clock part and gets points instead of
        // dashes.
        EXPECT_EQ(text("updaterCreated"), appText("createdDate") + ": 2026.11.30");
        if (c.demo || c.notes.contains('<')) {
            waitFor([] { return false; }, 800); // the sheet slides in
            grabWidgetToPng(navigator, c.demo ? "updater_sheet" : "updater_sheet_notes_as_written");
        }
        // Each case closes its sheet, because the widgets are looked up by name and one left over
        // could be found in place of the next.
        AppRouter::close(home);
        settle();
    }
}

TEST_F(AppUpdaterScreenTest, ARefusedOrRejectedDownloadClosesTheDialogWithTheError)
{
    FakePeerServer service;
    useService(service.baseUrl());
    const QString file = QStringLiteral("/api/files/col9/rec1/till setup.exe");
    struct Case {
        FakePeerServer::Answer answer;
        double percent;
    };
    // The 404 ends before any progress is reported, so the percentage stays 0. The 200 delivers
    // its whole body and reaches 100, and only then does the verifier refuse it. Both must end in
    // the same toast.
    for (const Case& c : {Case{FakePeerServer::Answer::json({{"error", "gone"}}, 404), 0},
                          Case{FakePeerServer::Answer::text("MZ-installer", 200, "application/octet-stream"), 100}}) {
        service.enqueue("GET", file, c.answer);
        AppUpdaterScreen* sheet = openSheet(offeredVersion(12.5, false, ""));
        ASSERT_NE(sheet, nullptr);
        tap(find("updaterUpdateButton"));
        // The progress object has to exist as soon as the tap returns, so that the connection
        // below is made before the download reports anything.
        ASSERT_NE(sheet->progress(), nullptr);
        double seen = 0;
        // The lambda writes to a local of this loop turn. With the sheet as the context object, Qt
        // drops the connection when the sheet is destroyed.
        QObject::connect(sheet->progress(), &UpdateProgress::changed, sheet, [&](double v) { seen = v; });
        ASSERT_TRUE(waitFor([&] { return !toasts().isEmpty(); }));
        EXPECT_EQ(toasts(), QStringList{appText("updateAppError")});
        EXPECT_EQ(seen, c.percent);
        EXPECT_EQ(find("updaterDialog"), nullptr);
        EXPECT_NE(find("AppUpdaterScreen"), nullptr); // the sheet stays
        // The next case waits for a toast to appear, and one left from this case would end that
        // wait too early. The deletion takes effect once events run in settle.
        for (Toast* t : ShowToast::shown(navigator))
            t->deleteLater();
        AppRouter::close(home);
        settle();
    }
}

TEST_F(AppUpdaterScreenTest, UnknownSizeShowsARunningBarAndCancelStopsAtTheNextBlock)
{
    FakeSseStreamer service;
    useService(QStringLiteral("http://127.0.0.1:%1").arg(service.port()));
    // The stream stays open after this block, which holds the download between two blocks until
    // push sends the next one.
    service.enqueue(FakeSseStreamer::Plan::stream({"MZ-first-block"}, true));
    AppUpdaterScreen* sheet = openSheet(offeredVersion(7, false, ""));
    ASSERT_NE(sheet, nullptr);
    tap(find("updaterUpdateButton"));
    // The progress pointer is tested first, since the condition may be asked before there is one.
    ASSERT_TRUE(waitFor([&] { return sheet->progress() && sheet->progress()->isSizeUnknown(); }));
    settle();
    auto* bar = find<QProgressBar>("updaterIndeterminate");
    ASSERT_NE(bar, nullptr);
    EXPECT_TRUE(bar->isVisible());
    // Qt draws a progress bar whose minimum and maximum are both 0 as a busy indicator without a
    // percentage.
    EXPECT_EQ(bar->maximum(), 0);
    EXPECT_FALSE(find("updaterPercent")->isVisible());
    grabWidgetToPng(navigator, "updater_dialog_unknown_size");

    // Taken before the cancel and read after the dialog has closed, so the test relies on the
    // progress object outliving the dialog.
    UpdateProgress* progress = sheet->progress();
    tap(find("updaterCancelButton"));
    settle();
    EXPECT_EQ(find("updaterDialog"), nullptr); // closed at once
    EXPECT_EQ(progress->value(), UpdateProgress::cancelled);
    // The cancel has only set the progress value so far. The download is still waiting for data,
    // so no error can have been shown yet.
    EXPECT_TRUE(toasts().isEmpty());

    // The arriving block lets the download notice the cancel. It then ends through the error path,
    // with the same toast as a failed download.
    service.push("next-block");
    ASSERT_TRUE(waitFor([&] { return !toasts().isEmpty(); }));
    EXPECT_EQ(toasts(), QStringList{appText("updateAppError")});
    settle();
    EXPECT_EQ(find("AppUpdaterScreen"), nullptr); // the sheet closed after the cancel
    // The path lies in the download folder given by useService: a cancelled download must leave no
    // installer there.
    EXPECT_FALSE(QFile::exists(dir.filePath("updates/update_installer.exe")));
}
