/*
 * Moves the order of one place to another place picked from a grid, then leads on to that place's
 * menu. The constructor puts a header over the grid on wider screens, and a tap in the grid starts
 * select. That coroutine waits for the store, rebuilds both places' draft lines from the result,
 * sends the bot notice and navigates last. The draft and the cached place orders live in
 * OrderTaking, outside the sheet, so they are brought up to date even when the sheet is closed
 * during the wait.
 */
#include "ui/pages/order_pages/change_order_place.h"

#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/database/order_database.h"
#include "core/services/telegram/telegram_bot_service.h"
#include "core/utils/async.h"
#include "ui/config/app_router.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_theme.h"
#include "ui/pages/order_pages/menu_page.h"
#include "ui/pages/order_pages/order_page_widgets.h"
#include "ui/pages/order_pages/order_taking.h"
#include "ui/pages/order_pages/table_choose_screen.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/show_toast.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

ChangeOrderPlace::ChangeOrderPlace(Place place, QWidget* parent)
    : QWidget(parent)
    , _place(std::move(place))
{
    setObjectName(QStringLiteral("changeOrderPlace"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The grid in its choosing mode has no header of its own on a wider
    // screen (a phone's has its app bar and a back button): the sheet says
    // what it is for, and how to leave it without moving anything.
    if (screenSizesOf(this).deviceType() != DeviceType::mobile) {
        const AppColors colors = AppStateSource::currentColors();
        auto* header = new QWidget;
        header->setObjectName(QStringLiteral("changePlaceHeader"));
        // Without the auto fill the palette's Window colour set below would not be painted, as a
        // child widget is transparent by default.
        header->setAutoFillBackground(true);
        QPalette hp = header->palette();
        hp.setColor(QPalette::Window, colors.scaffoldBgColor());
        header->setPalette(hp);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(24, 16, 24, 8);
        row->setSpacing(12);
        auto* title = new QLabel(appText(QStringLiteral("movePlaceTitle")) + QStringLiteral(": ") + _place.name);
        title->setObjectName(QStringLiteral("changePlaceTitle"));
        title->setFont(AppFonts::extraBold(20));
        QPalette tp = title->palette();
        tp.setColor(QPalette::WindowText, colors.textColor());
        title->setPalette(tp);
        title->setMinimumWidth(0);
        // With the Ignored policy a long place name cannot widen the sheet or push the close
        // button out; the title takes whatever width the row leaves.
        title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        row->addWidget(title, 1);
        // Leaving this way never enters select, so selectionHandled is not emitted.
        auto* close = new RoundHoverButton({.colors = colors, .glyph = OrderGlyph::close, .diameter = 44},
                                           [this] { AppRouter::close(this); });
        close->setObjectName(QStringLiteral("changePlaceClose"));
        row->addWidget(close);
        layout->addWidget(header);
    }
    _chooser = new TableChooseScreen({.onPlaceSelected =
                                          [this](const Place& target) {
                                              Async::unawaited(select(target), QStringLiteral("ChangeOrderPlace"));
                                          },
                                      .isPage = true});
    layout->addWidget(_chooser);
}

// The price is rounded to a whole number, halves away from zero: 12499.5 reads "12500 UZS". With
// no moved order the text ends after the two names.
QString ChangeOrderPlace::noticeText(const Place& source, const Place& target, const std::optional<Order>& moved)
{
    const auto esc = &TelegramBotService::escapeHtml;
    QString text = QStringLiteral("🔄 <b>Buyurtma ko'chirildi</b>\n\n") + esc(source.name) + QStringLiteral(" → ")
                   + esc(target.name) + QStringLiteral("\n");
    if (moved)
        text += QStringLiteral("💰 ") + QString::number(std::llround(moved->price)) + QStringLiteral(" UZS");
    return text;
}

// The target is taken by value because the coroutine outlives the tap that started it; a reference
// could dangle after the first co_await.
QCoro::Task<> ChangeOrderPlace::select(Place target)
{
    QPointer<ChangeOrderPlace> self(this);
    // A local copy, since _place is gone if the sheet is destroyed during the wait.
    const Place source = _place;
    if (source.id == target.id) {
        // Moving a place onto itself changes nothing: back to its page.
        AppRouter::close(this);
        Q_EMIT selectionHandled(false);
        co_return;
    }
    showAppLoadingDialog(this);
    OrderDatabase::MoveResult moved;
    bool ok = true;
    QString error;
    try {
        moved = co_await OrderDatabase().movePlaceOrders(source, target);
    } catch (...) {
        ok = false;
        error = Async::describeCurrentException();
    }
    if (!ok) {
        qDebug().noquote() << "ChangeOrderPlace: move failed:" << error;
        // The sheet itself stays open after a failure, so another place can be tapped.
        if (self) {
            AppRouter::close(self); // the loading dialog
            ShowToast::error(self, appText(QStringLiteral("errorText")));
            Q_EMIT self->selectionHandled(false);
        }
        OrderTaking::invalidatePlaceOrder(source.id);
        OrderTaking::invalidatePlaceOrder(target.id);
        co_return;
    }

    // The lines went with their orders: each place's draft now shows what
    // is stored for it.
    OrderTaking::clearPlaceItemsCloser(source.id);
    OrderTaking::clearPlaceItemsCloser(target.id);
    // Both clears stand before both adds, so neither can take out lines that were just put in.
    // Either order may be absent, or have no products, and then adds nothing.
    if (moved.fromSource && !moved.fromSource->products.isEmpty())
        OrderTaking::addMultiple(moved.fromSource->products, self, true);
    if (moved.fromTarget && !moved.fromTarget->products.isEmpty())
        OrderTaking::addMultiple(moved.fromTarget->products, self, true);
    OrderTaking::invalidatePlaceOrder(source.id);
    OrderTaking::invalidatePlaceOrder(target.id);

    // The move is already stored here, so an error while reading the settings or sending the
    // notice is swallowed and does not count as a failed move.
    try {
        const AppModel settings = co_await AppStateDatabase().getApp();
        if (settings.telegramNotifyOrderCancel)
            TelegramBotService::instance().notify(noticeText(source, target, moved.fromSource));
    } catch (...) {
    }
    if (!self)
        co_return;
    // Fetched while the sheet still exists: the calls below close the sheet and then still need
    // the navigator.
    AppNavigator* navigator = AppNavigator::of(self);
    Q_EMIT self->selectionHandled(true);
    // The loading dialog was opened over the sheet, so the first close takes the dialog and the
    // second the sheet.
    AppRouter::close(navigator); // the loading dialog
    AppRouter::close(navigator); // this sheet
    Async::unawaited(AppRouter::go(navigator, new MenuPage(target)), QStringLiteral("ChangeOrderPlace"));
}
