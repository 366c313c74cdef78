// The owner's Telegram bot: the token (hidden while typed) and the allowed
// user ids, saved together and followed by a restart or a stop of the bot;
// a token test; six notification switches and two thresholds. The token is
// never shown in full, logged or written to the audit log.

#include "ui/screens/settings/settings_layout.h"
#include "ui/screens/settings/settings_sections.h"

#include "core/database/app_state_database.h"
#include "core/services/telegram/telegram_bot_service.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <cmath>

// Shows the bot settings and keeps what the owner types in text controllers that outlast each
// rebuild of the cards. The constructor fills the controllers from the stored record, and a
// builder lambda makes fresh widgets around them each time it runs. save() writes token and ids,
// waits for the bot to restart or stops it, then rebuilds; test() asks about the typed token
// without storing it. Switches and thresholds bypass save() and are written as they change. The
// builder reads running and testing, so either flag must be set before a rebuild that should show
// it.
struct TelegramSettingsSection::Fields {
    TextController* token;
    TextController* ids;
    TextController* lowStock;
    TextController* largeOrder;
    bool running = false;
    bool testing = false;
};

namespace {

// Cuts the fraction towards zero, so 5.9 gives "5". Going through qint64 also keeps large sums in
// plain digits: QString::number on the double 1000000 would give "1e+06".
QString telegramWhole(double value)
{
    return QString::number(qint64(std::trunc(value)));
}

// Stores the change without waiting and without having the screens read the
// record again (the thresholds, typed key by key).
void telegramStoreQuietly(const std::function<void(AppModel&)>& change)
{
    Async::unawaited(AppStateDatabase().changeApp(change), QStringLiteral("telegram-threshold"));
}

} // namespace

// Splits at commas, trims each piece and drops blank ones, so "12, ,34," gives "12" and "34".
// Order and duplicates are kept, and a piece is not checked to be a number. Blank text gives an
// empty list, which save() stores as it is.
QStringList TelegramSettingsSection::readIds(const QString& text)
{
    QStringList ids;
    for (const QString& piece : text.split(QLatin1Char(','))) {
        const QString id = piece.trimmed();
        if (!id.isEmpty())
            ids << id;
    }
    return ids;
}

TelegramSettingsSection::TelegramSettingsSection(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TelegramSettingsSection"));
    const AppModel record = SettingsParts::currentRecord();
    // The values follow the declaration order of Fields, so a member added there needs its value
    // at the same place here. The controllers are children of this widget, while the struct itself
    // belongs to the destructor.
    _fields = new Fields{
        new TextController(record.telegramBotToken.value_or(QString()), this),
        new TextController(record.telegramUserIds.join(QStringLiteral(", ")), this),
        new TextController(telegramWhole(record.telegramLowStockThreshold), this),
        new TextController(telegramWhole(record.telegramLargeOrderThreshold), this),
        TelegramBotService::instance().isRunning(),
        false,
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(SettingsParts::rebuilt([this](const AppColors& colors) -> QWidget* {
        // Read again on each run, so the switches and threshold rows follow the store. The text
        // fields take their text from the controllers instead, which is why unsaved typing
        // survives a rebuild.
        const AppModel record = SettingsParts::currentRecord();
        auto* token = SettingsParts::field(colors, _fields->token, QStringLiteral("Bot Token"),
                                           QStringLiteral("telegramTokenField"));
        // Set on each build because the field is a new widget each time. The mask changes only
        // what is displayed; the controller still holds the full text for save() and test().
        if (auto* line = qobject_cast<QLineEdit*>(token->editor()))
            line->setEchoMode(QLineEdit::Password);
        auto* ids = SettingsParts::field(colors, _fields->ids, QStringLiteral("User ID lar (vergul bilan)"),
                                         QStringLiteral("telegramIdsField"));

        AppPrimaryButton::Options s;
        s.colors = colors;
        s.title = QStringLiteral("Saqlash");
        s.onTap = [this] { save(); };
        auto* saveButton = new AppPrimaryButton(s);
        saveButton->setObjectName(QStringLiteral("telegramSave"));
        AppPrimaryButton::Options t;
        t.colors = colors;
        // test() changes the button's text directly. Taking the title from the flag as well keeps
        // the "…" when a rebuild happens in the middle of a test.
        t.title = _fields->testing ? QStringLiteral("…") : QStringLiteral("Test");
        t.color = QColor(0xFF, 0x98, 0x00);
        t.borderColor = t.color;
        t.onTap = [this] { test(); };
        auto* testButton = new AppPrimaryButton(t);
        testButton->setObjectName(QStringLiteral("telegramTest"));

        auto* status = new QLabel(_fields->running ? QStringLiteral("● Bot ishlayapti") : QStringLiteral("● Bot to'xtagan"));
        status->setObjectName(QStringLiteral("telegramStatus"));
        status->setFont(AppFonts::extraBold(15));
        status->setContentsMargins(14, 10, 14, 10);
        status->setStyleSheet(_fields->running
                                  ? QStringLiteral("QLabel { background: #E8F5E9; color: #1B5E20; border-radius: 10px; }")
                                  : QStringLiteral("QLabel { background: #EEEEEE; color: #757575; border-radius: 10px; }"));

        auto* bot = new SettingsCard(colors, {SettingsParts::label(colors, QStringLiteral("Bot sozlamalari"), true), token,
                                              ids, SettingsParts::row({saveButton, testButton}), status});

        // Ties the two texts of a switch to the AppModel flag it shows and sets, so one loop can
        // build all the tiles.
        struct Notice {
            const char* title;
            const char* subtitle;
            bool AppModel::*member;
        };
        // The order here fixes the object names: the low stock entry is fourth and becomes
        // "telegramSwitch4". Moving an entry renames the tiles after it.
        const QList<Notice> notices = {
            {"Buyurtma yopilganda", "Buyurtma muvaffaqiyatli yopilganda xabar yuboriladi",
             &AppModel::telegramNotifyOrderClose},
            {"Buyurtma bekor qilinganda", "Buyurtma yoki element bekor qilinganda xabar yuboriladi",
             &AppModel::telegramNotifyOrderCancel},
            {"Element o'chirilganda", "Mahsulot, buyurtma elementi o'chirilganda xabar yuboriladi",
             &AppModel::telegramNotifyItemDelete},
            {"Mahsulot kam qolganda", "Mahsulot miqdori belgilangan chegaradan past bo'lganda",
             &AppModel::telegramNotifyLowStock},
            {"Xodim login qilganda", "Yangi xodim tizimga kirganda xabar yuboriladi",
             &AppModel::telegramNotifyEmployeeLogin},
            {"Katta summa buyurtma", "Belgilangan summadan yuqori buyurtma berilganda",
             &AppModel::telegramNotifyLargeOrder},
        };
        QList<QWidget*> rows{SettingsParts::label(colors, QStringLiteral("Bildirishnomalar"), true)};
        int index = 0;
        for (const Notice& n : notices) {
            ++index;
            // The handler copies the member pointer rather than holding n, because the notices
            // list is gone by the time a switch is tapped.
            auto* tile = new SwitchTile(colors, QString::fromUtf8(n.title), QString::fromUtf8(n.subtitle),
                                        record.*(n.member), [member = n.member](bool on) {
                                            SettingsParts::storeNow([member, on](AppModel& r) { r.*member = on; },
                                                                    QStringLiteral("telegram-switch"));
                                        });
            tile->setObjectName(QStringLiteral("telegramSwitch%1").arg(index));
            rows << tile;
            // Adds a number field directly under the tile just appended. The outer lambda may
            // capture by reference since it runs at once, but onChanged lives on with the field
            // and so copies member and fallback.
            const auto threshold = [&](TextController* text, const char* label, const char* name,
                                       double AppModel::*member, double fallback) {
                AppTextField::Options o;
                o.maxLines = 1;
                o.controller = text;
                o.colors = colors;
                o.numberKeypad = true;
                o.borderColor = colors.dividerColor();
                o.onChanged = [member, fallback](const QString& typed) {
                    // When readNumber yields no value the fallback is stored, not the earlier
                    // threshold: 5 for low stock and 1000000 for the large order. The typed text
                    // itself is left alone.
                    const double value = SettingsParts::readNumber(typed).value_or(fallback);
                    telegramStoreQuietly([member, value](AppModel& r) { r.*member = value; });
                };
                auto* f = new AppTextField(o);
                f->setObjectName(QString::fromLatin1(name));
                rows << SettingsParts::labelled(colors, QString::fromUtf8(label), f);
            };
            // The threshold row is built only while its switch is on in the record read at the top
            // of this build.
            if (n.member == &AppModel::telegramNotifyLowStock && record.telegramNotifyLowStock)
                threshold(_fields->lowStock, "Minimal qoldiq chegarasi", "lowStockThresholdField",
                          &AppModel::telegramLowStockThreshold, 5);
            if (n.member == &AppModel::telegramNotifyLargeOrder && record.telegramNotifyLargeOrder)
                threshold(_fields->largeOrder, "Minimal summa (UZS)", "largeOrderThresholdField",
                          &AppModel::telegramLargeOrderThreshold, 1000000);
        }
        auto* notifications = new SettingsCard(colors, rows);
        return new SettingsSectionWrapper(colors, QStringLiteral("Telegram Bot"), AppIcon::upload,
                                          QColor(0x21, 0x96, 0xF3), {bot, notifications});
    }));
}

TelegramSettingsSection::~TelegramSettingsSection()
{
    // Frees only the struct. The controllers it points to are deleted afterwards by the QObject
    // base, as children of this widget.
    delete _fields;
}

// Stores the trimmed token and the ids in one change, then brings the bot in line with it. A token
// of spaces only counts as none: it is stored as an empty optional and the bot is stopped.
void TelegramSettingsSection::save()
{
    const QString token = _fields->token->text().trimmed();
    const std::optional<QString> botToken = token.isEmpty() ? std::nullopt : std::optional<QString>(token);
    const QStringList ids = readIds(_fields->ids->text());
    SettingsParts::Change change = [botToken, ids](AppModel& record) {
        record.telegramBotToken = botToken;
        record.telegramUserIds = ids;
    };
    // The lambda captures nothing and takes its values as parameters, because parameters are
    // copied into the coroutine frame. Captures would live in the temporary lambda object, which
    // is destroyed at the end of this statement while the coroutine may still be waiting.
    Async::unawaited(
        [](QPointer<TelegramSettingsSection> self, SettingsParts::Change change, bool hasToken) -> QCoro::Task<> {
            // Stored before the bot is touched: restart() is handed no token here, so the record
            // has to be up to date first.
            co_await SettingsParts::storeRecord(std::move(change));
            TelegramBotService& bot = TelegramBotService::instance();
            if (hasToken) {
                co_await bot.restart();
            } else {
                bot.stop();
            }
            // The page may be closed during the waits. The record and the bot are already dealt
            // with by then, so only the display work is skipped.
            if (!self)
                co_return;
            // Without a token the status reads as stopped whatever the service reports. The label
            // is made from this flag, hence the rebuild that follows.
            self->_fields->running = hasToken && bot.isRunning();
            if (auto* wrapper = self->findChild<AppStateWrapper*>())
                wrapper->rebuild();
            ShowToast::success(self, QStringLiteral("Saqlandi"));
        }(QPointer<TelegramSettingsSection>(this), std::move(change), !token.isEmpty()),
        QStringLiteral("telegram-save"));
}

// Checks the text now in the field, saved or not. The testing flag turns further taps into no-ops
// until the answer arrives, and a blank token is refused before the flag is set, so that path has
// nothing to undo.
void TelegramSettingsSection::test()
{
    if (_fields->testing)
        return;
    const QString token = _fields->token->text().trimmed();
    if (token.isEmpty()) {
        ShowToast::error(this, QStringLiteral("Token kiriting"));
        return;
    }
    _fields->testing = true;
    if (auto* button = findChild<AppPrimaryButton*>(QStringLiteral("telegramTest")))
        button->titleLabel()->setText(QStringLiteral("…"));
    Async::unawaited(
        [](QPointer<TelegramSettingsSection> self, QString token) -> QCoro::Task<> {
            const std::optional<QString> name = co_await TelegramBotService::testToken(token);
            if (!self)
                co_return;
            self->_fields->testing = false;
            // Looked up again instead of kept from before the wait, since a rebuild in between may
            // have deleted the earlier button.
            if (auto* button = self->findChild<AppPrimaryButton*>(QStringLiteral("telegramTest")))
                button->titleLabel()->setText(QStringLiteral("Test"));
            // An empty name is reported as a wrong token, whatever made testToken() return none.
            if (!name)
                ShowToast::error(self, QStringLiteral("Token noto'g'ri"));
            else
                ShowToast::success(self, QStringLiteral("Bot topildi: @") + *name);
        }(QPointer<TelegramSettingsSection>(this), token),
        QStringLiteral("telegram-test"));
}
