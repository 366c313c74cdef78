// The cloud page: the branch's menu code beside the dashboard code, the
// menu code saved as a picture, and the sign-in while the till has none.

#include "ui/pages/shell_fixture.h"

#include "core/cloud/cloud_config.h"
#include "core/cloud/cloud_token_db.h"
#include "core/config/app_text.h"
#include "ui/pages/cloud_pages/cloud_config.h"
#include "ui/pages/cloud_pages/cloud_page.h"
#include "ui/pages/main_page.h"
#include "ui/support/screen_shot.h"
#include "ui/support/widget_grab.h"
#include "ui/support/window_input.h"

#include "support/fake_peer_server.h"

#include <QApplication>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// Runs the cloud page against a fake server on loopback and checks the codes shown, the login
// request sent and the picture file written. CloudPageTest points the process-wide cloud addresses
// and documents folder at test values and clears them afterwards. A test gets signed in either
// through signedIn, which stores a token directly, or by queueing login answers on `cloud` and
// using the form; the tokens come from unsignedJwt and carry nothing but an expiry. CloudPageShots
// reuses the fixture for pictures in several window sizes and both colour sets.
QString unsignedJwt(qint64 exp)
{
    // The parts of a JWT are base64url text without padding, hence the two options.
    const auto part = [](const QByteArray& j) {
        return j.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    };
    // The last dot is followed by an empty signature, which goes with the algorithm "none". The
    // expiry is given in seconds since the epoch.
    return QString::fromLatin1(part(R"({"alg":"none"})") + '.' + part(QByteArray(R"({"exp":)") + QByteArray::number(exp) + "}") + '.');
}

class CloudPageTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        CloudConfig::setApiBaseUrl(cloud.baseUrl());
        // The branch id is expected directly after this trailing slash in the menu code.
        CloudConfig::setWebMenuBaseUrl(QStringLiteral("https://menu.example/"));
        CloudConfig::setDashboardUrl(QStringLiteral("https://dashboard.example"));
        CloudQr::setDocumentsFolder(dir.filePath("Documents"));
        AppModel model;
        model.offline = false;
        saveSettings(model);
    }
    // These settings are static and outlive the fixture, so they are cleared; otherwise a later
    // test in the process would keep the address of this test's server.
    void TearDown() override
    {
        CloudQr::setDocumentsFolder({});
        CloudConfig::setApiBaseUrl({});
        CloudConfig::setWebMenuBaseUrl({});
        CloudConfig::setDashboardUrl({});
        ShellTest::TearDown();
    }
    // Stores the token without going through the form, so appStateProvider must be invalidated to
    // notice it. The tests call this before they open the page.
    void signedIn(const QString& branch)
    {
        const qint64 exp = QDateTime::currentSecsSinceEpoch() + 3600;
        // The access token runs out in one hour and the refresh token an hour after that, so
        // neither expires during a test.
        test::awaitTask(CloudTokenDB().saveToken(CloudToken{unsignedJwt(exp), unsignedJwt(exp + 3600), branch, 3600}));
        globalContainer().invalidate(appStateProvider);
    }
    // Does not wait for any content; each caller then waits for the menu code or the sign-in form
    // to appear.
    CloudPage* open()
    {
        auto* page = new CloudPage;
        AppRouter::open(navigator, page);
        return page;
    }

    FakePeerServer cloud;
};

} // namespace

TEST_F(CloudPageTest, ShowsTheBranchMenuCodeAndSavesExactlyIt)
{
    signedIn(QStringLiteral("branch-42"));
    useTranslationsForScreenshots();
    open();
    ASSERT_TRUE(waitUntil([&] { return find<QrCodeView>("menuQr") != nullptr; }));
    auto* menu = find<QrCodeView>("menuQr");
    auto* dashboard = find<QrCodeView>("dashboardQr");
    ASSERT_NE(dashboard, nullptr);
    EXPECT_EQ(menu->data(), QStringLiteral("https://menu.example/branch-42"));
    EXPECT_EQ(dashboard->data(), QStringLiteral("https://dashboard.example"));
    EXPECT_EQ(menu->size(), QSize(400, 400));
    // The condition is never true, so this is a fixed pause of about 100 ms before the picture,
    // and the result is ignored on purpose.
    waitUntil([] { return false; }, 100);
    grabWidgetToPng(navigator, QStringLiteral("cloud_page"));

    const QString file = dir.filePath("Documents/qr_code.png");
    // Saves twice, because the second save has to replace an existing file. The toasts add up, so
    // one is expected after the first pass and two after the second.
    for (int i = 0; i < 2; ++i) {
        tap(find<QPushButton>("saveQrButton"));
        ASSERT_TRUE(waitUntil([&] { return toasts().size() == i + 1; }));
        ASSERT_TRUE(QFileInfo::exists(file));
    }
    grabWidgetToPng(navigator, QStringLiteral("cloud_page_saved"));
    // Only the end of the toast is compared: it names the folder in a short form and not by the
    // test's real path.
    EXPECT_TRUE(toasts().last().endsWith(QStringLiteral(": \nUser/Documents/qr_code.png")));
    // One file after two saves shows that the second wrote over the first and made no numbered
    // copy.
    EXPECT_EQ(QDir(dir.filePath("Documents")).entryList(QDir::Files), QStringList{"qr_code.png"});
    const QImage saved(file);
    // QImage treats pictures of different formats as unequal even when their pixels match, so both
    // sides are converted first.
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), menu->grab().toImage().convertToFormat(QImage::Format_RGB32));
    // The dashboard code is on the same page, so this shows that the save took the right one of
    // the two.
    EXPECT_NE(saved.convertToFormat(QImage::Format_RGB32),
              dashboard->grab().toImage().convertToFormat(QImage::Format_RGB32));
}

TEST_F(CloudPageTest, WithoutASignInTheMenuColumnSignsIn)
{
    open();
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>("cloudSignIn") != nullptr; }));
    EXPECT_EQ(find<QrCodeView>("menuQr"), nullptr);
    // The dashboard code does not depend on the sign-in and is shown without it.
    EXPECT_NE(find<QrCodeView>("dashboardQr"), nullptr);

    const qint64 exp = QDateTime::currentSecsSinceEpoch() + 3600;
    // The queued answers are used in order: the first tap gets the 401 and the second the tokens.
    cloud.enqueue("POST", "/api/v1/pos/auth/login", FakePeerServer::Answer::json(Json{{"error", "Login yoki parol xato"}}, 401));
    cloud.enqueue("POST", "/api/v1/pos/auth/login",
                  FakePeerServer::Answer::json(Json{{"accessToken", unsignedJwt(exp)}, {"refreshToken", unsignedJwt(exp + 60)},
                                                    {"expiresIn", 3600}, {"branchId", "b-7"}}));
    find<QLineEdit>("cloudUser")->setText(QStringLiteral("owner"));
    find<QLineEdit>("cloudPassword")->setText(QStringLiteral("wrong"));
    tap(find<QPushButton>("cloudSignInButton"));
    // The toast carries the server's own error text, word for word.
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(QStringLiteral("Login yoki parol xato")); }));
    EXPECT_EQ(find<QrCodeView>("menuQr"), nullptr);

    // Only the password is replaced; the login typed before must survive the refused attempt,
    // which the last request confirms.
    find<QLineEdit>("cloudPassword")->setText(QStringLiteral("right"));
    tap(find<QPushButton>("cloudSignInButton"));
    ASSERT_TRUE(waitUntil([&] { return find<QrCodeView>("menuQr") != nullptr; }));
    EXPECT_EQ(find<QrCodeView>("menuQr")->data(), QStringLiteral("https://menu.example/b-7"));
    // Looking at the last request also shows that nothing else had been sent after the second
    // login by this point.
    EXPECT_EQ(cloud.requests().last().json(), (Json{{"username", "owner"}, {"password", "right"}}));
}

TEST_F(CloudPageTest, SignInAsksForBothFieldsAndTellsWhyTheCloudCannotBeReached)
{
    open();
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>("cloudSignIn") != nullptr; }));
    waitUntil([] { return false; }, 50);
    // Clicks the field and types into whatever holds the focus, after checking that it is the
    // field, so a field that cannot be reached by a click fails here. The ASSERT leaves only the
    // lambda, not the test.
    const auto typeInto = [&](const char* field, const QString& text) {
        test::clickOnWindow(find<QLineEdit>(field));
        ASSERT_EQ(QApplication::focusWidget(), find<QLineEdit>(field));
        QTest::keyClicks(QApplication::focusWidget(), text);
    };

    // Nothing goes out without a password, nor without a login.
    typeInto("cloudUser", QStringLiteral("owner"));
    test::clickOnWindow(find<QPushButton>("cloudSignInButton"));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(QStringLiteral("enterPassword")); }));
    // Swaps the case round: the login is emptied and a password typed, so the other message is
    // due.
    find<QLineEdit>("cloudUser")->clear();
    typeInto("cloudPassword", QStringLiteral("secret"));
    test::clickOnWindow(find<QPushButton>("cloudSignInButton"));
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(QStringLiteral("enterLogin")); }));
    // Both refusals happen on the till, before a request is made.
    EXPECT_TRUE(cloud.requests().isEmpty());

    // A cloud that cannot be reached: the toast says why, not only that
    // something went wrong.
    cloud.close();
    // The password from the step before is still in its field, so the login alone completes the
    // form.
    typeInto("cloudUser", QStringLiteral("owner"));
    test::clickOnWindow(find<QPushButton>("cloudSignInButton"));
    // contains on a list of strings matches a whole entry, so the toast must be exactly this
    // reason and address.
    ASSERT_TRUE(waitUntil([&] { return toasts().contains(QStringLiteral("connectionRefused: 127.0.0.1")); }))
        << toasts().join(" | ").toStdString();
    EXPECT_FALSE(toasts().contains(QStringLiteral("sorryErrorText")));
}

TEST_F(CloudPageTest, TheCodeShownRightAfterASignInOnTheMainPageIsSavedAndAFailedSaveIsTold)
{
    Employee admin;
    admin.fullname = QStringLiteral("Ega");
    admin.roleName = QStringLiteral("Admin");
    globalContainer().setState(currentEmployeeProvider, admin);
    // Goes in through the main page and its sidebar and not through open(), so the page is tested
    // where users meet it.
    AppRouter::open(navigator, new MainPage);
    waitUntil([] { return false; }, 30);
    tap(find(QStringLiteral("sidebar_cloudData")));
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>("cloudSignIn") != nullptr; }));
    waitUntil([] { return false; }, 30);

    const qint64 exp = QDateTime::currentSecsSinceEpoch() + 3600;
    cloud.enqueue("POST", "/api/v1/pos/auth/login",
                  FakePeerServer::Answer::json(Json{{"accessToken", unsignedJwt(exp)}, {"refreshToken", unsignedJwt(exp + 60)},
                                                    {"expiresIn", 3600}, {"branchId", "b-9"}}));
    // The values are entered by key presses into the focused field, as a user would, and not with
    // setText.
    for (const auto& [field, value] : {std::pair{"cloudUser", "owner"}, std::pair{"cloudPassword", "right"}}) {
        test::clickOnWindow(find<QLineEdit>(field));
        ASSERT_EQ(QApplication::focusWidget(), find<QLineEdit>(field));
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(value));
    }
    tap(find<QPushButton>("cloudSignInButton"));
    ASSERT_TRUE(waitUntil([&] { return find<QrCodeView>("menuQr") != nullptr; }));
    EXPECT_EQ(find<QrCodeView>("menuQr")->data(), QStringLiteral("https://menu.example/b-9"));
    waitUntil([] { return false; }, 50);
    // Clears the toasts left by the sign-in, so the counts of 1 below refer to the save alone.
    closeToasts();

    // Saved at once, without leaving the page: the code shown is written.
    const QString file = dir.filePath("Documents/qr_code.png");
    tap(find<QPushButton>("saveQrButton"));
    ASSERT_TRUE(waitUntil([&] { return toasts().size() == 1; }));
    EXPECT_TRUE(toasts().first().endsWith(QStringLiteral(": \nUser/Documents/qr_code.png"))) << toasts().first().toStdString();
    ASSERT_TRUE(QFileInfo::exists(file));
    // Compares the file with the code now on screen, so a picture taken from an earlier state of
    // the page would fail.
    EXPECT_EQ(QImage(file).convertToFormat(QImage::Format_RGB32),
              find<QrCodeView>("menuQr")->grab().toImage().convertToFormat(QImage::Format_RGB32));
    closeToasts();

    // A documents folder that cannot be written: the user is told, with
    // where the picture should have gone.
    const QString blocked = dir.filePath("blocked");
    // A plain file stands where a folder is needed, so "Documents" cannot be created beneath it,
    // whatever rights the test runs with.
    QFile blocker(blocked);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    CloudQr::setDocumentsFolder(blocked + QStringLiteral("/Documents"));
    tap(find<QPushButton>("saveQrButton"));
    ASSERT_TRUE(waitUntil([&] { return toasts().size() == 1; }));
    // The whole message is compared, with the path in the platform's own separators, so on Windows
    // it is expected with backslashes.
    EXPECT_EQ(toasts().first(), appText(QStringLiteral("qrSaveFailed"))
                                  .arg(QDir::toNativeSeparators(blocked + QStringLiteral("/Documents/qr_code.png"))));
}

// The page as the administrator sees it, light and dark, at the three window
// sizes of a till, a small till and a phone (pictures with
// TILL_SCREENSHOT_DIR). The title reads in the theme's text colour.
class CloudPageShots : public CloudPageTest, public ::testing::WithParamInterface<ScreenShot> {};

TEST_P(CloudPageShots, SignedIn)
{
    // A fresh model replaces the one saved in SetUp, so `offline` has to be set again beside the
    // colour set. It is saved before the page opens.
    AppModel model;
    model.offline = false;
    model.isDark = GetParam().dark;
    saveSettings(model);
    signedIn(QStringLiteral("branch-42"));
    useTranslationsForScreenshots();
    navigator->resize(GetParam().size);
    open();
    ASSERT_TRUE(waitUntil([&] { return find<QrCodeView>("menuQr") != nullptr; }));
    auto* title = find<QLabel>("pageTitle");
    ASSERT_NE(title, nullptr);
    // The expected colour comes from the same dark flag as the settings, so a title that keeps one
    // colour in both sets fails in one of them.
    EXPECT_EQ(title->palette().color(QPalette::WindowText), AppColors(GetParam().dark).textColor());
    waitUntil([] { return false; }, 100);
    grabWidgetToPng(navigator, QStringLiteral("cloud_page_") + GetParam().suffix());
}

TEST_P(CloudPageShots, SignedOut)
{
    AppModel model;
    model.offline = false;
    model.isDark = GetParam().dark;
    saveSettings(model);
    useTranslationsForScreenshots();
    navigator->resize(GetParam().size);
    open();
    ASSERT_TRUE(waitUntil([&] { return find<QWidget>("cloudSignIn") != nullptr; }));
    // The sign-in form keeps within the page on a phone.
    QWidget* form = find<QWidget>("cloudSignIn");
    // Maps the form's right edge into window coordinates; on the 390 pixel phone it may lie at 390
    // at most.
    EXPECT_LE(form->mapTo(navigator, QPoint(form->width(), 0)).x(), GetParam().size.width());
    waitUntil([] { return false; }, 100);
    grabWidgetToPng(navigator, QStringLiteral("cloud_page_signed_out_") + GetParam().suffix());
}

// Three window sizes, each light and dark, make six runs of both tests.
INSTANTIATE_TEST_SUITE_P(Cloud, CloudPageShots,
                         ::testing::Values(ScreenShot{QSize(1440, 1024), false}, ScreenShot{QSize(1440, 1024), true},
                                           ScreenShot{QSize(1280, 800), false}, ScreenShot{QSize(1280, 800), true},
                                           ScreenShot{QSize(390, 844), false}, ScreenShot{QSize(390, 844), true}),
                         [](const ::testing::TestParamInfo<ScreenShot>& info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names and needs each to be unique, so the suffix must differ for
                             // each size and colour set.
                             return info.param.suffix().replace(QLatin1Char('x'), QLatin1Char('_')).toStdString();
                         });

