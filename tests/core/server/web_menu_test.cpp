// The web menu page rendered by a real browser (headless Chromium) against
// the real server: its tabs and cards are read from the rendered page.

#include "server_fixture.h"

#include "core/database/category_database.h"
#include "core/database/product_database.h"

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace {

// Tries the binary names in turn and takes the first one found on the PATH. An empty string means
// none was found, and the test then skips instead of failing.
QString chromium()
{
    for (const char* name : {"chromium", "chromium-browser", "google-chrome"}) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!path.isEmpty())
            return path;
    }
    return {};
}

// The text of every element of `cls` in document order.
QStringList textsOfClass(const QString& dom, const QString& tag, const QString& cls)
{
    QStringList out;
    // The class attribute only has to begin with cls, so "tab active" would count as "tab". The
    // lazy capture ends at the first closing tag of the same name, and the text is returned as raw
    // HTML with its entities still escaped.
    const QRegularExpression re(QStringLiteral("<%1[^>]*class=\"%2[^\"]*\"[^>]*>(.*?)</%1>").arg(tag, cls),
                                QRegularExpression::DotMatchesEverythingOption);
    for (auto it = re.globalMatch(dom); it.hasNext();)
        out << it.next().captured(1);
    return out;
}

} // namespace

class WebMenuTest : public ServerTest {};

TEST_F(WebMenuTest, HeadlessBrowserShowsTheTillsMenu)
{
    const QString browser = chromium();
    if (browser.isEmpty()) {
        GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it); web menu not rendered";
    }
    // Saved against their index order, 2 first and then 1. The tabs expected below follow the
    // index, so a page listing them as saved would fail.
    for (const auto& [name, index] : {std::pair{"Ovqatlar", 2}, std::pair{"Ichimliklar", 1}}) {
        Category c;
        c.name = QString::fromLatin1(name);
        c.index = index;
        test::awaitTask(CategoryDatabase().set(c));
    }
    const QList<Category> categories = test::awaitTask(CategoryDatabase().getAll());
    Product tea;
    tea.id = QStringLiteral("tea");
    tea.name = QStringLiteral("<b>Tea</b> & co");
    tea.price = 12000;
    tea.category = categories[1];
    test::awaitTask(ProductDatabase().set(tea));
    // Has no category and is saved after tea, yet its card is expected first, because "soup" sorts
    // before "tea".
    Product soup;
    soup.id = QStringLiteral("soup");
    soup.name = QStringLiteral("Sho'rva");
    soup.price = 25000;
    test::awaitTask(ProductDatabase().set(soup));
    start();

    QTemporaryDir profile;
    QProcess process;
    // The DOM is printed as it stands after the page's scripts ran; the virtual time budget gives
    // them time to load the menu.
    process.start(browser, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
                            "--user-data-dir=" + profile.path(), "--virtual-time-budget=5000", "--dump-dom",
                            url("/menu")});
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
    loop.exec();
    // A browser that failed to start also counts as not running; the check for empty output below
    // catches that case.
    ASSERT_EQ(process.state(), QProcess::NotRunning) << "chromium did not finish";
    const QString dom = QString::fromUtf8(process.readAllStandardOutput());
    ASSERT_FALSE(dom.isEmpty()) << process.readAllStandardError().toStdString();

    // No stored category is called Barchasi: the page puts that tab in front itself.
    EXPECT_EQ(textsOfClass(dom, "button", "tab"), QStringList({"Barchasi", "Ichimliklar", "Ovqatlar"}));
    // Products in the store's key order; markup in a name is shown as text.
    EXPECT_EQ(textsOfClass(dom, "div", "name"), QStringList({"Sho'rva", "&lt;b&gt;Tea&lt;/b&gt; &amp; co"}));
    const QStringList prices = textsOfClass(dom, "div", "price");
    ASSERT_EQ(prices.size(), 2);
    // Only the leading digits and the currency are compared, which leaves the grouping of the
    // digits open.
    EXPECT_TRUE(prices[0].startsWith("25") && prices[0].endsWith(" UZS")) << prices[0].toStdString();
    EXPECT_TRUE(prices[1].startsWith("12") && prices[1].endsWith(" UZS")) << prices[1].toStdString();
    // No image was stored: each card shows the first letter instead.
    EXPECT_EQ(textsOfClass(dom, "div", "placeholder"), QStringList({"S", "&lt;"}));
    EXPECT_TRUE(dom.contains(QStringLiteral("id=\"loading\" style=\"display: none;\""))) << "loading line still shown";
}
