#include "ui/app_window.h"

#include "core/config/app_text.h"
#include "core/database/screen_database.h"
#include "server/start.h"
#include "ui/config/app_router.h"
#include "ui/widgets/state_views.h"

#include <QLabel>
#include <QVBoxLayout>
#include <QPointer>
#include <QScreen>

#include <algorithm>

AppWindow::AppWindow(QWidget* parent)
    : QMainWindow(parent)
{
    setObjectName(QStringLiteral("appWindow"));
    setWindowTitle(QStringLiteral("Tavrix"));
    const QScreen* screen = this->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    setGeometry(initialGeometry(available));
    _navigator = new AppNavigator(this);
    AppNavigator::setRoot(_navigator);
    setCentralWidget(_navigator);

    // Above every page: a till that could not get its port says so, and a
    // till whose PINs are being guessed from the network tells the
    // administrator.
    auto* notices = new QWidget(this);
    auto* column = new QVBoxLayout(notices);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QLabel* banner = newAlertBanner(QString(), notices);
    banner->setObjectName(QStringLiteral("serverPortBanner"));
    banner->hide();
    column->addWidget(banner);
    QLabel* guessing = newAlertBanner(QString(), notices);
    guessing->setObjectName(QStringLiteral("pinGuessingBanner"));
    guessing->hide();
    column->addWidget(guessing);
    setMenuWidget(notices);
    // The window is made before the start-up loads the texts: the notices
    // take their words when they are shown and again when the texts change.
    const auto showFailure = [this, banner] {
        const std::optional<quint16> port = ServerStartStatus::instance().failedPort();
        if (port)
            banner->setText(appText(QStringLiteral("serverPortBusy")).arg(*port));
        showNotice(banner, port.has_value());
    };
    const auto showGuessing = [this, guessing] {
        const bool active = PinGuessing::instance().active();
        if (active)
            guessing->setText(guessingText(PinGuessing::instance().addresses()));
        showNotice(guessing, active);
    };
    _notices = {banner, guessing};
    // A notice that came or went while a page was shown takes or gives its
    // room when the pages change anyway.
    connect(_navigator, &AppNavigator::routesChanged, this, &AppWindow::pagesChanged);
    showFailure();
    showGuessing();
    connect(&ServerStartStatus::instance(), &ServerStartStatus::failed, banner, showFailure);
    connect(&PinGuessing::instance(), &PinGuessing::changed, guessing, showGuessing);
    followTexts(notices, [showFailure, showGuessing] {
        showFailure();
        showGuessing();
    });
}

namespace {
// The notice's state waiting for the pages to change.
constexpr char kNoticeDue[] = "noticeDue";
} // namespace

void AppWindow::showNotice(QLabel* notice, bool shown)
{
    if (notice->isHidden() != shown) {
        notice->setProperty(kNoticeDue, QVariant());
        return;
    }
    // A notice above the pages moves every control of the page shown: one
    // that arrives by itself while a page is in use waits for the page to
    // change, never shifting a button under a finger reaching for it.
    if (isVisible() && _navigator->depth() > 0) {
        notice->setProperty(kNoticeDue, shown);
        return;
    }
    notice->setVisible(shown);
}

void AppWindow::settleNotices()
{
    for (QLabel* notice : std::as_const(_notices)) {
        const QVariant due = notice->property(kNoticeDue);
        if (!due.isValid())
            continue;
        notice->setProperty(kNoticeDue, QVariant());
        notice->setVisible(due.toBool());
    }
}

void AppWindow::pagesChanged()
{
    Route* page = nullptr;
    for (Route* route : _navigator->routes())
        if (route->kind() == Route::Kind::page)
            page = route;
    if (page && page == _settledPage.data())
        return;
    _settledPage = page;
    settleNotices();
}

void AppWindow::resizeEvent(QResizeEvent* event)
{
    // A new size moves every control anyway.
    settleNotices();
    QMainWindow::resizeEvent(event);
}

QString AppWindow::guessingText(const QStringList& addresses)
{
    // The addresses with the most wrong PINs, and how many more there are.
    constexpr qsizetype shown = 5;
    QString from = addresses.mid(0, shown).join(QStringLiteral(", "));
    if (addresses.size() > shown)
        from += QStringLiteral(" +%1").arg(addresses.size() - shown);
    if (from.isEmpty())
        from = QStringLiteral("?");
    return appText(QStringLiteral("pinsBeingGuessed")).arg(from);
}

QRect AppWindow::initialGeometry(const QRect& available)
{
    // The frame's title bar is not part of the geometry.
    constexpr int titleBar = 40;
    const QSize size(std::min(1280, available.width()), std::min(800, std::max(0, available.height() - titleBar)));
    QRect r(QPoint(0, 0), size);
    r.moveCenter(available.center());
    r.moveTop(std::max(available.top() + titleBar, r.top()));
    return r;
}

QCoro::Task<> AppWindow::showAsStored()
{
    QPointer<AppWindow> self(this);
    show();
    bool full = false;
    try {
        full = co_await ScreenDatabase().get();
    } catch (...) {
        co_return;
    }
    if (self && full)
        self->showFullScreen();
}
