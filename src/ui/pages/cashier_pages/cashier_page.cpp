/*
 * Builds the cashier screen as one row, the sidebar and the page of the chosen tab, inside a
 * wrapper whose builder reads _index. Choosing a tab stores the index and asks the wrapper to
 * rebuild on the next turn of the event loop, so sidebar and page are both made again from that
 * one number. The employee shown in the footer is read through the same container that the logout
 * writes to. Logging out resets that shared state first and only then opens the start page.
 */
#include "ui/pages/cashier_pages/cashier_page.h"

#include "core/config/app_text.h"
#include "core/model/app_model.h"
#include "providers/catalogue_providers.h"
#include "providers/employee_provider.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/config/app_theme.h"
#include "ui/pages/onboard_page.h"
#include "ui/pages/order_pages/order_page_widgets.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/order_pages/table_choose_screen.h"
#include "ui/pages/page_routes.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/sidebar_item.h"
#include "ui/widgets/simple_button.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// fromRgba reads the value as AARRGGBB, so the leading FF makes both colours opaque.
const QColor kCashierSidebar = QColor::fromRgba(0xFF1B2728);
const QColor kBand = QColor::fromRgba(0xFF141D1E);

// A sidebar tab: the sidebar's entry, a little lighter under the pointer,
// its text dimmed until chosen.
SidebarItem* cashierTab(OrderGlyph glyph, const QString& text, bool selected, double scale, bool rail)
{
    // The glyph is captured by value because the drawing function runs at paint time, after this
    // function has returned.
    auto* tab = new SidebarItem([glyph](QPainter& p, const QRectF& box, const QColor& ink) { drawOrderGlyph(p, glyph, box, ink); },
                                text, selected,
                                {.scale = scale, .showText = !rail, .hoverAlpha = 200, .dimIdleText = true});
    // On the rail the text is not drawn, so the tooltip is what still names the tab.
    tab->setToolTip(text);
    return tab;
}

// The footer: a person glyph, the employee's name and "kassir".
class CashierFooter : public QWidget {
public:
    CashierFooter(const QString& name, double scale) : _name(name), _scale(scale)
    {
        setFixedHeight(int(64 * scale));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF r = QRectF(rect());
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 255, 255, 20));
        p.drawRoundedRect(r, 16 * _scale, 16 * _scale);
        const double icon = 28 * _scale;
        drawOrderGlyph(p, OrderGlyph::person, QRectF(16 * _scale, (r.height() - icon) / 2, icon, icon), Qt::white);
        // One rectangle serves both lines, the name aligned to its top and the role to its bottom.
        // At scale 1 it starts at 16 + 28 + 12 = 56 pixels and, in the 64 pixel high footer, spans
        // 10 to 54.
        const QRectF text = r.adjusted(16 * _scale + icon + 12 * _scale, 10 * _scale, -8, -10 * _scale);
        p.setPen(Qt::white);
        p.setFont(AppFonts::extraBold(15 * _scale));
        // The font has to be set before this call, since the width is measured with the painter's
        // current font. A name that is too long ends in an ellipsis instead of running past the
        // edge.
        p.drawText(text, Qt::AlignTop | Qt::AlignLeft,
                   QFontMetrics(p.font()).elidedText(_name, Qt::ElideRight, int(text.width())));
        p.setPen(QColor(255, 255, 255, 178));
        p.setFont(AppFonts::medium(13 * _scale));
        p.drawText(text, Qt::AlignBottom | Qt::AlignLeft, appText(QStringLiteral("kassir")));
    }

private:
    QString _name;
    double _scale;
};

} // namespace

CashierPage::CashierPage(QWidget* parent)
    : QWidget(parent)
    , _watcher(new ProviderWatcher(OrderTaking::container(), this))
{
    setObjectName(QStringLiteral("cashierPage"));
    setProperty("routeName", QStringLiteral("CashierPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The builder captures this and reads _index each time it runs, so a rebuild needs no argument
    // to show another tab.
    _wrapper = new AppStateWrapper([this](const AppColors& colors, const AppModel* model) -> QWidget* {
        auto* body = new QWidget;
        auto* row = new QHBoxLayout(body);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        const ResponsiveSizes sizes = screenSizesOf(this);
        // Sizes never shrink below three quarters: a w(1) of 0.6 still gives 0.75 and a sidebar of
        // 240 pixels, while 1.2 gives 384.
        const double scale = sizes.deviceType() == DeviceType::mobile ? 1.0 : std::max(0.75, sizes.w(1));

        auto* sidebar = new QWidget;
        sidebar->setObjectName(QStringLiteral("cashierSidebar"));
        // A plain child widget does not paint its palette's window colour by itself; without this
        // the colour set below would not show.
        sidebar->setAutoFillBackground(true);
        QPalette sp = sidebar->palette();
        sp.setColor(QPalette::Window, kCashierSidebar);
        sidebar->setPalette(sp);
        // A phone gets a narrow rail of glyphs, so the places keep the screen.
        const bool rail = sizes.deviceType() == DeviceType::mobile;
        sidebar->setFixedWidth(rail ? 64 : int(320 * scale));
        auto* col = new QVBoxLayout(sidebar);
        col->setContentsMargins(0, 0, 0, int(16 * scale));
        col->setSpacing(int(6 * scale));
        auto* band = new QWidget;
        band->setAutoFillBackground(true);
        QPalette bp = band->palette();
        bp.setColor(QPalette::Window, kBand);
        band->setPalette(bp);
        band->setFixedHeight(int(88 * scale));
        auto* bandRow = new QHBoxLayout(band);
        bandRow->setContentsMargins(int(24 * scale), 0, 0, 0);
        if (!rail)
            bandRow->addWidget(new TextLogo(30 * scale));
        col->addWidget(band);
        col->addSpacing(int(12 * scale));

        struct Tab {
            OrderGlyph glyph;
            const char* key;
        };
        // The position in this array is the tab index. The switch further down and toPlaces rely
        // on the same order, so a change here must be made there too. The key serves both as the
        // text key and as the end of the object name, for example cashierTab_places.
        const Tab tabs[] = {{OrderGlyph::orders, "orders"}, {OrderGlyph::table, "places"}, {OrderGlyph::list, "myOrders"}};
        auto* tabsBox = new QVBoxLayout;
        tabsBox->setContentsMargins(rail ? 6 : int(16 * scale), 0, rail ? 6 : int(16 * scale), 0);
        tabsBox->setSpacing(int(4 * scale));
        for (int i = 0; i < 3; ++i) {
            const QString key = QString::fromLatin1(tabs[i].key);
            auto* tab = cashierTab(tabs[i].glyph, appText(key), i == _index, scale, rail);
            tab->setObjectName(QStringLiteral("cashierTab_") + key);
            tab->setOnTap([this, i] { setTabIndex(i); });
            tabsBox->addWidget(tab);
        }
        col->addLayout(tabsBox);
        col->addStretch();

        const Employee employee = _watcher->watch(currentEmployeeProvider);
        auto* foot = new QVBoxLayout;
        foot->setContentsMargins(rail ? 6 : int(16 * scale), 0, rail ? 6 : int(16 * scale), 0);
        auto* footer = new CashierFooter(employee.fullname, scale);
        footer->setObjectName(QStringLiteral("cashierFooter"));
        footer->setVisible(!rail);
        foot->addWidget(footer);
        auto* logout = cashierTab(OrderGlyph::logout, appText(QStringLiteral("logout")), false, scale, rail);
        logout->setObjectName(QStringLiteral("cashierLogout"));
        // The class name is needed because the local variable logout hides the method of the same
        // name.
        logout->setOnTap([this] { CashierPage::logout(this); });
        foot->addWidget(logout);
        col->addLayout(foot);
        row->addWidget(sidebar);

        QWidget* page = nullptr;
        const bool terminal = model && model->alwaysWaiter();
        // The callback is handed to another page and may be called later, so it holds a guarded
        // pointer and does nothing once this page is gone.
        QPointer<CashierPage> self(this);
        auto toPlaces = [self] {
            if (self)
                self->setTabIndex(1);
        };
        // Only the first tab depends on the terminal setting, and a missing model counts as not a
        // terminal. An index outside 0 to 2 gets an empty widget, so the row still has something
        // to fill the space beside the sidebar.
        switch (_index) {
        case 0: page = terminal ? PageRoutes::orderRemotePage(toPlaces) : PageRoutes::ordersPage(toPlaces); break;
        case 1: page = new TableChooseScreen({.columnCount = 4, .isPage = false}); break;
        case 2: page = PageRoutes::employeeOrdersPage(); break;
        default: page = new QWidget; break;
        }
        _tab = page;
        row->addWidget(page, 1);
        (void)colors;
        return body;
    });
    layout->addWidget(_wrapper);
}

// tabIndex() gives the new index at once, while currentTab() stays the old page until the timer
// fires. Two changes in a row, say to 1 and then to 2, queue two rebuilds that both show 2,
// because the index is read when the builder runs.
void CashierPage::setTabIndex(int index)
{
    if (index == _index)
        return;
    _index = index;
    QPointer<CashierPage> self(this);
    // The call usually comes from a tap on a tab, and the rebuild replaces that very sidebar.
    // Waiting for the event loop lets the tap handler return first.
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->_wrapper->rebuild();
    });
}

// The order matters: employee, session PIN and draft are reset before the start page is
// constructed, so that page never starts with the previous cashier's state in place.
void CashierPage::logout(QWidget* context)
{
    ProviderContainer& c = OrderTaking::container();
    c.setState(currentEmployeeProvider, Employees::placeholder());
    Employees::setSessionPin(QString());
    OrderTaking::clearAllForLogout();
    AppRouter::open(context, new OnboardPage);
}
