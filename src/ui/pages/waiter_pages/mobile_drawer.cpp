/*
 * Builds a coloured header above four tappable entries, and carries out the logout. The header's
 * texts come from the employee read once in the constructor, so an open drawer does not follow
 * later changes to that employee. The entries paint themselves and run a stored action: two go to
 * another page through AppRouter, one opens the language chooser as a modal, and the last starts
 * disconnect(). That coroutine uses the widget it is given and the shared container, not the
 * drawer's own members, so it can finish after the drawer is gone.
 */
#include "ui/pages/waiter_pages/mobile_drawer.h"

#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/extensions/app_string.h"
#include "core/model/app_model.h"
#include "core/utils/async.h"
#include "providers/app_state_provider.h"
#include "providers/catalogue_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/onboard_page.h"
#include "ui/pages/order_pages/order_page_widgets.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/page_routes.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/simple_button.h"

#include <QLabel>
#include <QPointer>
#include <QPainter>
#include <QVBoxLayout>

namespace {

class DrawerEntry : public SimpleButton {
public:
    DrawerEntry(OrderGlyph glyph, const QString& text, const QColor& ink)
        : _glyph(glyph), _text(text), _ink(ink)
    {
        setFixedHeight(56);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // With the fixed height of 56 the glyph's top is (56 - 24) / 2 = 16. It ends at x = 44, so
        // the text at 60 keeps a gap of 16, and the 70 taken off the width leaves 10 free on the
        // right.
        drawOrderGlyph(p, _glyph, QRectF(20, (height() - 24) / 2.0, 24, 24), _ink);
        p.setPen(_ink);
        p.setFont(AppFonts::medium(16));
        p.drawText(QRectF(60, 0, width() - 70, height()), Qt::AlignVCenter | Qt::AlignLeft, _text);
    }

private:
    OrderGlyph _glyph;
    QString _text;
    QColor _ink;
};

} // namespace

MobileDrawer::MobileDrawer(const AppColors& colors, QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
{
    setObjectName(QStringLiteral("mobileDrawer"));
    const Employee employee = OrderTaking::container().read(currentEmployeeProvider);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto* header = new QWidget;
    // A plain child widget does not paint its palette's window colour unless it is told to fill
    // its background.
    header->setAutoFillBackground(true);
    QPalette hp = header->palette();
    hp.setColor(QPalette::Window, AppColors::primary());
    hp.setColor(QPalette::WindowText, Qt::white);
    header->setPalette(hp);
    auto* hcol = new QVBoxLayout(header);
    hcol->setContentsMargins(20, 28, 20, 20);
    auto* avatar = new QLabel(AppString::initials(employee.fullname));
    avatar->setObjectName(QStringLiteral("drawerInitials"));
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setFixedSize(64, 64);
    avatar->setFont(AppFonts::extraBold(22));
    // The radius is half of the fixed 64, which turns the square label into a circle; change both
    // together.
    avatar->setStyleSheet(QStringLiteral("background: white; color: #0BC266; border-radius: 32px;"));
    hcol->addWidget(avatar);
    auto* name = new QLabel(employee.fullname);
    name->setObjectName(QStringLiteral("drawerName"));
    name->setFont(AppFonts::extraBold(18));
    name->setPalette(hp);
    hcol->addWidget(name);
    auto* role = new QLabel(employee.roleName);
    role->setFont(AppFonts::regular(14));
    role->setPalette(hp);
    hcol->addWidget(role);
    col->addWidget(header);

    const QColor ink = Qt::black; // the sheet is white whatever the theme
    struct Item {
        const char* name;
        OrderGlyph glyph;
        const char* key;
        std::function<void()> action;
    };
    const QList<Item> items{
        {"drawerOrders", OrderGlyph::orders, "orders",
         [this] { Async::unawaited(AppRouter::go(this, PageRoutes::employeeOrdersMobilePage()), QStringLiteral("MobileDrawer")); }},
        {"drawerMonitoring", OrderGlyph::monitoring, "monitoring",
         [this] { Async::unawaited(AppRouter::go(this, PageRoutes::employeeMonitoringPage()), QStringLiteral("MobileDrawer")); }},
        {"drawerLanguage", OrderGlyph::language, "changeLanguage",
         [this] { pushDesktopModal(PageRoutes::languageBar(), this); }},
        {"drawerLogout", OrderGlyph::logout, "logout",
         [this] { Async::unawaited(disconnect(this), QStringLiteral("MobileDrawer")); }},
    };
    for (const Item& item : items) {
        auto* entry = new DrawerEntry(item.glyph, appText(QString::fromLatin1(item.key)), ink);
        entry->setObjectName(QString::fromLatin1(item.name));
        entry->setOnTap(item.action);
        col->addWidget(entry);
    }
    col->addStretch();
}

QCoro::Task<> MobileDrawer::disconnect(QWidget* context)
{
    // Tracks the widget without owning it: if it has been destroyed by the check below, no page is
    // opened, but the save still runs to its end.
    QPointer<QWidget> ctx(context);
    AppStateDatabase::Change change = [](AppModel& r) { r.apiUrl.reset(); };
    // A QCoro task starts running when it is called, so the save is already under way while the
    // start page opens; it is awaited only afterwards.
    QCoro::Task<AppModel> save = AppStateDatabase().changeApp(std::move(change));
    if (ctx)
        AppRouter::open(ctx, new OnboardPage);
    co_await std::move(save);
    ProviderContainer& c = OrderTaking::container();
    // Invalidated only after the save, since a provider that loaded earlier could still read the
    // old address.
    c.invalidate(appStateProvider);
    c.invalidate(employeeProvider);
}
