/*
 * Exercises widgets that change what they show when something outside them changes: the app state,
 * the window's screen class, the pointer, a picture arriving over HTTP. Builders write to local
 * logs and counters, so the tests check how often a body was built as well as its look. The app
 * state source and the remote picture settings are static and are given pointers to, or lambdas
 * over, test locals, so a test that sets them resets them before it returns.
 */
#include "ui/support/screen_fixture.h"

#include "core/config/asset_paths.h"
#include "core/config/font_utils.h"
#include "core/utils/async.h"
#include "support/fake_peer_server.h"
#include "ui/widgets/app_file_image.h"
#include "ui/config/app_theme.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/simple_button.h"
#include "ui/widgets/state_views.h"

#include <QBuffer>
#include <QPointer>
#include <QFontInfo>
#include <QTemporaryDir>

using StateViewsTest = ScreenTest;

TEST_F(StateViewsTest, WrapperRebuildsWithTheStateOfTheRecord)
{
    StaticAppState state;
    AppStateSource::setCurrent(&state);
    std::vector<bool> builtDark;
    auto* wrapper = new AppStateWrapper([&](const AppColors& colors, const AppModel*) {
        builtDark.push_back(colors.isDark());
        EXPECT_EQ(colors.animationMs(), 300);
        return new QLabel("body");
    });
    home->layout()->addWidget(wrapper);
    state.setDark(true);
    // No settle() comes before this: the first build and the rebuild have both run by the time
    // setDark returns.
    EXPECT_EQ(builtDark, (std::vector<bool>{false, true}));
    EXPECT_EQ(wrapper->palette().color(QPalette::Window), AppColors(true).scaffoldBgColor());

    state.set({.status = AppStateSource::Status::loading, .error = {}});
    EXPECT_NE(qobject_cast<AppLoadingScreen*>(wrapper->content()), nullptr);
    // A record that cannot be read: the error view, in the user's words.
    state.set({.status = AppStateSource::Status::error, .error = "bad record"});
    ASSERT_NE(qobject_cast<AppErrorScreen*>(wrapper->content()), nullptr);
    for (const QLabel* label : wrapper->content()->findChildren<QLabel*>())
        EXPECT_NE(label->text(), "bad record");
    EXPECT_EQ(builtDark.size(), 2u) << "no body while loading or failed";
    // Dropping the source counts as a change too: the wrapper leaves its error screen and builds
    // the body again, which makes the third entry.
    AppStateSource::setCurrent(nullptr);
    EXPECT_EQ(builtDark.size(), 3u);
}

// A body built for a screen class is built again when the window moves to
// another, shown or hidden; a body that never read the class keeps what it
// shows.
TEST_F(StateViewsTest, BodiesBuiltForAScreenClassFollowTheWindow)
{
    int classBuilds = 0;
    int plainBuilds = 0;
    // A rebuild replaces the label, and QPointer turns null once the old one is deleted, so the
    // waits below test it before reading the text.
    QPointer<QLabel> shown;
    auto* forClass = new AppStateWrapper([&](const AppColors&, const AppModel*) {
        ++classBuilds;
        // Asking for the screen sizes during the build ties this body to the class; the plain body
        // never asks and is built once.
        shown = new QLabel(screenSizesOf(home).deviceType() == DeviceType::mobile ? "phone" : "wide");
        return shown.data();
    });
    auto* plain = new AppStateWrapper([&](const AppColors&, const AppModel*) {
        ++plainBuilds;
        return new QLabel("plain");
    });
    home->layout()->addWidget(forClass);
    home->layout()->addWidget(plain);
    forClass->hide();
    settle();
    ASSERT_EQ(shown->text(), "wide");

    navigator->resize(390, 844);
    ASSERT_TRUE(test::waitFor([&] { return shown && shown->text() == "phone"; }, 30000)) << "the hidden body stays wide";
    navigator->resize(1280, 800);
    ASSERT_TRUE(test::waitFor([&] { return shown && shown->text() == "wide"; }, 30000));
    navigator->resize(1440, 1024);
    settle();
    // One build at the start as wide, one at 390 as phone, one at 1280 as wide again; 1440 is
    // still wide and adds none.
    EXPECT_EQ(classBuilds, 3) << "a resize within one class builds nothing";
    EXPECT_EQ(plainBuilds, 1);
}

TEST_F(StateViewsTest, ErrorScreenRetries)
{
    int retries = 0;
    // Counts before it throws, so the count proves the callback ran, and the test goes on only if
    // the exception does not escape the tap.
    auto* withRetry = new AppErrorScreen(AppColors(), [&] { ++retries; throw std::runtime_error("still down"); });
    home->layout()->addWidget(withRetry);
    auto* without = RefErrorScreen(AppColors(), "boom");
    home->layout()->addWidget(without);
    settle();
    tap(withRetry->findChild<QWidget*>("tryAgainButton"));
    EXPECT_EQ(retries, 1) << "a failing retry stays on the view";
    tap(without->findChild<QWidget*>("tryAgainButton"));
    EXPECT_EQ(retries, 1);
}

TEST_F(StateViewsTest, FileImagePlaceholderAndLocalFile)
{
    // Leading blanks are skipped before the first character is taken; a name with nothing left
    // gives the question mark.
    EXPECT_EQ(AppFileImage::placeholderOf("  pizza"), "p");
    EXPECT_EQ(AppFileImage::placeholderOf(""), "?");
    EXPECT_EQ(AppFileImage::placeholderOf("   "), "?");

    QTemporaryDir dir;
    const QString path = dir.filePath("plov.png");
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    ASSERT_TRUE(image.save(path));
    AppFileImage::Options withFile;
    withFile.path = path;
    withFile.name = "Plov";
    withFile.size = 48.0;
    AppFileImage shown(withFile, AppColors());
    EXPECT_TRUE(shown.showsImage());
    EXPECT_EQ(shown.size(), QSize(48, 48));

    // A main till ignores the remote key.
    AppFileImage::Options mainTill;
    mainTill.name = " x";
    mainTill.remoteKey = "x.png";
    // terminalMode keeps its default here, which is why the key brings neither a picture nor a
    // remote tile.
    AppFileImage local(mainTill, AppColors());
    EXPECT_FALSE(local.showsImage());
    EXPECT_FALSE(local.isRemote());

    // A path looked up as missing stays missing for the process.
    const QString later = dir.filePath("later.png");
    // This lookup has to come before the save: it records the miss, and the second lookup repeats
    // that answer although the file is now on disk.
    EXPECT_FALSE(AppFileImage::fileExists(later));
    ASSERT_TRUE(image.save(later));
    EXPECT_FALSE(AppFileImage::fileExists(later));
}

TEST_F(StateViewsTest, RemotePicturesAreFetchedOnceAndTimeOut)
{
    FakePeerServer server;
    QImage picture(16, 16, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    server.setRouteAnswer("GET", "/images/plov.png", FakePeerServer::Answer::text(png, 200, "image/png"));
    server.setRouteAnswer("GET", "/images/slow.png", FakePeerServer::Answer::stall());
    AppFileImage::clearRemoteCache();
    // Short enough to run out within the five seconds that QTRY_COMPARE waits by default.
    AppFileImage::setRemoteTimeout(400);
    // Turns a key into an address: plov.png becomes the base URL plus /images/plov.png. The name
    // is taken by value so that the coroutine frame holds its own copy; the server is captured by
    // reference and must outlive the source.
    AppFileImage::setRemoteAddressSource([&server](QString name) -> QCoro::Task<std::optional<QString>> {
        co_return server.baseUrl() + "/images/" + name;
    });
    auto tile = [](const QString& key) {
        AppFileImage::Options o;
        o.name = "Plov";
        o.remoteKey = key;
        o.terminalMode = true;
        return std::make_unique<AppFileImage>(o, AppColors());
    };
    // Two tiles of one picture: one download.
    auto first = tile("plov.png");
    // The event loop has not run since the first tile was made, so nothing is cached yet and this
    // tile has to share the pending request.
    auto second = tile("plov.png");
    QTRY_VERIFY(first->showsImage() && second->showsImage());
    EXPECT_TRUE(first->isRemote());
    // A later tile comes from the cache.
    auto third = tile("plov.png");
    QTRY_VERIFY(third->showsImage());
    EXPECT_EQ(server.requestsTo("GET", "/images/plov.png").size(), 1);

    // A peer that never answers: the tile gives up and keeps its letter.
    auto slow = tile("slow.png");
    // Waiting for one stalled request first matters: without it, the zero below could also mean
    // that the request never arrived.
    QTRY_COMPARE(server.stalledCount(), 1);
    QTRY_COMPARE(server.stalledCount(), 0); // the client gave up
    EXPECT_FALSE(slow->showsImage());
    AppFileImage::setRemoteAddressSource({});
    AppFileImage::setRemoteTimeout(15000);
    // A later test asks for plov.png again and waits for a real request, which a cached picture
    // would spare.
    AppFileImage::clearRemoteCache();
}

TEST(FontUtils, DocumentFontsAfterInit)
{
    FontUtils& fonts = FontUtils::instance();
    // The instance lives as long as the process, so an earlier test may have loaded the fonts;
    // only before init can the throw be seen.
    if (!fonts.isReady()) {
        EXPECT_THROW(fonts.regular(), std::logic_error);
    }
    bool done = false;
    auto run = [&]() -> QCoro::Task<> {
        co_await fonts.init();
        done = true;
    };
    // Nothing runs the event loop before done is checked, so init has to finish within this call.
    // The lambda is a named local because the coroutine reaches its captures through it.
    Async::unawaited(run(), "test");
    ASSERT_TRUE(done);
    for (const QFont& f : {fonts.regular(), fonts.medium(), fonts.bold()}) {
        EXPECT_EQ(QFontInfo(f).family(), "Noto Sans Mono");
        const QFontMetrics m(f);
        EXPECT_EQ(m.horizontalAdvance('i'), m.horizontalAdvance('W')) << "monospaced";
    }
    EXPECT_EQ(QFontInfo(fonts.medium()).styleName(), "Medium");
    EXPECT_EQ(QFontInfo(fonts.bold()).styleName(), "Bold");
}

namespace {
// Logs the theme at each build, which gives both the number of builds and the colours they used.
class ColouredTitle : public AppStatelessWidget {
public:
    std::vector<bool> builds;

protected:
    QWidget* build(const AppColors& colors, const AppModel*) override
    {
        builds.push_back(colors.isDark());
        return new QLabel("title");
    }
};
} // namespace

TEST_F(StateViewsTest, StatelessWidgetsBuildFromTheCurrentColours)
{
    StaticAppState state;
    AppStateSource::setCurrent(&state);
    auto* title = new ColouredTitle;
    home->layout()->addWidget(title);
    settle();
    EXPECT_EQ(title->builds, std::vector<bool>{false});
    state.setDark(true);
    EXPECT_EQ(title->builds, (std::vector<bool>{false, true}));
    AppStateSource::setCurrent(nullptr);
}

TEST_F(StateViewsTest, WebButtonRebuildsOnHover)
{
    std::vector<bool> looks;
    auto* button = new WebButton([&](bool hovered) {
        looks.push_back(hovered);
        return new QLabel(hovered ? "on" : "off");
    });
    home->layout()->addWidget(button);
    settle();
    // The events go straight to the button, so the hover does not depend on the real pointer, and
    // sendEvent returns once they are handled.
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(button, &enter);
    EXPECT_TRUE(button->isHovered());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(button, &leave);
    EXPECT_FALSE(button->isHovered());
    EXPECT_EQ(looks, (std::vector<bool>{false, true, false}));
}

TEST_F(StateViewsTest, TerminalTileSwitchesToThePictureOfTheMainTill)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(Qt::blue);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    FakePeerServer mainTill;
    mainTill.setRouteAnswer("GET", "/api/v2/image/plov.png", FakePeerServer::Answer::text(png, 200, "image/png"));
    AppFileImage::setRemoteAddressSource([&](QString name) -> QCoro::Task<std::optional<QString>> {
        co_return mainTill.baseUrl() + "/api/v2/image/" + name;
    });

    AppFileImage::Options o;
    o.name = "Plov";
    o.remoteKey = "plov.png";
    o.terminalMode = true;
    o.radius = 10;
    auto* tile = new AppFileImage(o, AppColors());
    home->layout()->addWidget(tile);
    // Read before the event loop has run, so no answer can have come in yet.
    EXPECT_FALSE(tile->isRemote()) << "the local variant shows first";
    ASSERT_TRUE(mainTill.waitForRequests(1));
    QTRY_VERIFY(tile->isRemote());
    EXPECT_TRUE(tile->showsImage());
    AppFileImage::setRemoteAddressSource({});
}
