/*
 * Builds a scrolling column of tiles and opens the tapped tile's section as a modal. A list of
 * specs gives the icon, texts and widget factory of the tiles; rebuild() turns it into widgets,
 * and a tap runs the factory and hands the new section to openSection(). The builder given to
 * AppStateWrapper makes the scroll area and sets _body, the widget that rebuild() empties and
 * fills again. The watcher's changed signal leads to the same rebuild(), so _body has to be set
 * before the page can show anything. Tiles paint their own texts and derive their height from
 * their width.
 */
#include "ui/screens/settings/settings_page_screen.h"

#include "core/config/app_text.h"
#include "providers/app_updater_provider.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/page_routes.h"
#include "ui/screens/settings/app_updater_screen.h"
#include "ui/screens/settings/settings_layout.h"
#include "ui/screens/settings/settings_sections.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/config/app_theme.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/provider_views.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The section is held as a factory, not as a widget, so its constructor runs at the tap and not
// when the page is built.
struct SettingsTileSpec {
    const char* name; // object name of the tile: "settingsTile_" + name
    QString title;
    QString subtitle;
    AppIcon icon;
    QColor color;
    std::function<QWidget*()> section; // none: the section is not on this till yet
};

// The order of the appends is the order of the tiles on the page. Titles are looked up on each
// call, so a new call takes the texts that appText() gives at that time. The network tile, when
// wanted, stands second: twelve tiles with it, eleven without.
QList<SettingsTileSpec> settingsTileSpecs(bool withNetwork)
{
    const auto t = [](const char* key) { return appText(QString::fromLatin1(key)); };
    QList<SettingsTileSpec> tiles;
    tiles.append({"general", t("generalSettings"), t("generalSettingsDesc"), AppIcon::receipt, QColor(0x21, 0x96, 0xF3),
                  [] { return new GeneralSettingsSection; }});
    if (withNetwork)
        tiles.append({"network", t("localNetwork"), t("localNetworkDesc"), AppIcon::sync, QColor(0x00, 0x96, 0x88),
                      [] { return new NetworkInterfaceScreen; }});
    tiles.append({"admin", t("adminSettings"), t("adminSettingsDesc"), AppIcon::keyboard, QColor(0xF4, 0x43, 0x36),
                  [] { return new AdminSettingsSection; }});
    tiles.append({"percents", t("percentsForOrder"), t("servicePercentsDesc"), AppIcon::percent, QColor(0x9C, 0x27, 0xB0),
                  [] { return new ServicePercentsSection; }});
    tiles.append({"order", t("orderSettings"), t("orderSettingsDesc"), AppIcon::note, QColor(0x3F, 0x51, 0xB5),
                  [] { return new OrderSettingsSection; }});
    tiles.append({"payment", t("onlinePaymentAndTax"), t("onlinePaymentAndTaxDesc"), AppIcon::payments,
                  QColor(0x4C, 0xAF, 0x50), [] { return new OnlinePaymentTaxSection; }});
    tiles.append({"receipt", t("receiptSettings"), t("receiptSettingsDesc"), AppIcon::printer, QColor(0x79, 0x55, 0x48),
                  [] { return new ReceiptSettingsSection; }});
    tiles.append({"language", t("changeLanguage"), t("languageSettingsDesc"), AppIcon::globe, QColor(0xFF, 0x57, 0x22),
                  [] { return new AppLanguageBar; }});
    tiles.append({"presets", t("quickPresets"), t("quickPresetsDescription"), AppIcon::pencil, QColor(0xFF, 0x98, 0x00),
                  [] { return new QuickPresetsScreen; }});
    tiles.append({"tables", t("tableColorSettings"), t("tableColorSettingsDesc"), AppIcon::diningTable,
                  QColor(0x00, 0x96, 0x88), [] { return new TableSettingsSection; }});
    tiles.append({"telegram", QStringLiteral("Telegram Bot"), QStringLiteral("Bot sozlamalari va bildirishnomalar"),
                  AppIcon::upload, QColor(0x21, 0x96, 0xF3), [] { return new TelegramSettingsSection; }});
    tiles.append({"others", t("othersTitle"), t("othersDesc"), AppIcon::gridView, QColor(0x9E, 0x9E, 0x9E),
                  [] { return new OthersSettingsSection; }});
    return tiles;
}

// A tile's parts: the icon's square and the room of its texts.
constexpr int kTileMinHeight = 76;
// Added twice in heightFor(), above the title and below the subtitle.
constexpr int kTileTextTop = 12;
constexpr int kTileTextGap = 2;

// Takes off the left margin (16), the icon's square (44), the gap after it (16) and 48 at the
// right for the chevron: a tile 400 wide leaves 276. The floor of 40 keeps the width positive for
// a tile that is very narrow or not laid out yet.
int tileTextWidth(int tileWidth)
{
    return std::max(40, tileWidth - 16 - 44 - 16 - 48);
}

// The rectangle is 10000 high so that only the width limits the text and the result is its full
// wrapped height. heightFor() and paintEvent() must measure with the same fonts and width, or the
// painted text would no longer fit the tile.
QRect wrappedTextRect(const QFont& font, int width, const QString& text)
{
    return QFontMetrics(font).boundingRect(QRect(0, 0, width, 10000), Qt::TextWordWrap | Qt::AlignLeft, text);
}

// QLabel draws plain text with the WindowText role; starting from a copy of the widget's palette
// leaves the other roles as they were.
void setSettingsTextColour(QWidget* w, const QColor& colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

} // namespace

SettingsTile::SettingsTile(AppIcon icon, const QColor& color, const QString& title, const QString& subtitle,
                           QWidget* parent)
    : SimpleButton(parent)
    , _icon(icon)
    , _color(color)
    , _title(title)
    , _subtitle(subtitle)
{
    // A starting height only; resizeEvent() corrects it once the width is known.
    setFixedHeight(kTileMinHeight);
    setCursor(Qt::PointingHandCursor);
    // The texts are painted and not held in child labels, so assistive tools can get them only
    // from here.
    setAccessibleName(title);
    setAccessibleDescription(subtitle);
}

// With a title 22 high and a subtitle of 17 the sum is 12 + 22 + 2 + 17 + 12 = 65, so the minimum
// of 76 holds; a subtitle wrapped to 34 gives 82 and the tile grows.
int SettingsTile::heightFor(int width) const
{
    const int text = tileTextWidth(width);
    const int title = wrappedTextRect(AppFonts::extraBold(17), text, _title).height();
    const int subtitle = wrappedTextRect(AppFonts::regular(14), text, _subtitle).height();
    return std::max(kTileMinHeight, kTileTextTop + title + kTileTextGap + subtitle + kTileTextTop);
}

void SettingsTile::resizeEvent(QResizeEvent* event)
{
    SimpleButton::resizeEvent(event);
    // The height follows the width it is given (the texts wrap).
    const int height = heightFor(width());
    // Setting the height causes another resize event. The result depends on the width alone, so
    // that second pass finds the height already right and the chain ends.
    if (height != this->height())
        setFixedHeight(height);
}

void SettingsTile::paintEvent(QPaintEvent*)
{
    const AppColors colors = AppStateSource::currentColors();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards on each side, so that the border, one pixel wide, lies wholly inside
    // the widget and is not cut at its edge.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(colors.dividerColor(), 1));
    p.setBrush(colors.cardColor());
    p.drawRoundedRect(r, 16, 16);

    const QRectF square(r.left() + 16, r.center().y() - 22, 44, 44);
    QColor tint = _color;
    tint.setAlpha(36);
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(square, 12, 12);
    // Ten off each side of the 44 square leaves 24, the size the pixmap is asked for, so the icon
    // is not scaled.
    p.drawPixmap(square.adjusted(10, 10, -10, -10).toRect(), appIconPixmap(_icon, 24, _color, devicePixelRatioF()));

    // The texts whole, wrapped at word ends, in the middle of the tile.
    const int textWidth = tileTextWidth(width());
    const QFont titleFont = AppFonts::extraBold(17);
    const QFont subtitleFont = AppFonts::regular(14);
    const int titleHeight = wrappedTextRect(titleFont, textWidth, _title).height();
    const int subtitleHeight = wrappedTextRect(subtitleFont, textWidth, _subtitle).height();
    // Title, gap and subtitle are centred as one block, so the title moves up when the subtitle
    // takes more lines.
    const double top = r.center().y() - (titleHeight + kTileTextGap + subtitleHeight) / 2.0;
    const double left = square.right() + 16;
    p.setPen(colors.textColor());
    p.setFont(titleFont);
    p.drawText(QRectF(left, top, textWidth, titleHeight), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, _title);
    p.setPen(colors.secondaryColor());
    p.setFont(subtitleFont);
    p.drawText(QRectF(left, top + titleHeight + kTileTextGap, textWidth, subtitleHeight),
               Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, _subtitle);

    const QRectF chevron(r.right() - 36, r.center().y() - 10, 20, 20);
    p.drawPixmap(chevron.toRect(), appIconPixmap(AppIcon::arrowForward, 20, colors.secondaryColor(), devicePixelRatioF()));
}

SettingsPageScreen::SettingsPageScreen(QWidget* parent)
    : QWidget(parent)
    , _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("SettingsPageScreen"));
    setProperty("routeName", objectName());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // _body must be set before rebuild() runs, as rebuild() fills whatever _body points to. Each
    // run of this builder makes a new body.
    layout->addWidget(new AppStateWrapper([this](const AppColors& colors, const AppModel*) -> QWidget* {
        QWidget* body = nullptr;
        QScrollArea* scroll = SettingsParts::scrollingBody(colors, body);
        _body = body;
        rebuild();
        return scroll;
    }));
    connect(_watcher, &ProviderWatcher::changed, this, &SettingsPageScreen::rebuild);
}

void SettingsPageScreen::rebuild()
{
    // No body exists until the wrapper's builder has run; a change reported before that has
    // nothing to fill.
    if (!_body)
        return;
    const AppColors colors = AppStateSource::currentColors();
    // The old layout goes first: a widget holds one layout at a time, and deleting a layout does
    // not delete the widgets in it. Those are deleted next, direct children only, because each
    // takes its own descendants with it and a recursive list would delete these twice.
    delete _body->layout();
    qDeleteAll(_body->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    auto* column = new QVBoxLayout(_body);
    // Narrower margins on a phone, where every pixel of the tiles counts.
    const int side = screenSizesOf(this).deviceType() == DeviceType::mobile ? 16 : 32;
    column->setContentsMargins(side, 28, side, 28);
    column->setSpacing(12);

    auto* title = new QLabel(appText(QStringLiteral("settings")));
    title->setObjectName(QStringLiteral("settingsTitle"));
    title->setFont(AppFonts::extraBold(28));
    setSettingsTextColour(title, colors.textColor());
    // A tap offers the update; a long press checks the connection to the
    // maker's service. Beside the title, or under it on a phone.
    auto* badge = appVersionBadge(this, colors, [this] { pushDesktopModal(new NetworkConnection, this); });
    badge->setObjectName(QStringLiteral("settingsVersionBadge"));
    WrappingHeadRow::Options head;
    head.lead = title;
    head.movable = badge;
    column->addWidget(new WrappingHeadRow(head));
    column->addSpacing(12);

    const AsyncValue<QStringList> addresses = _watcher->watch(networkInterfaceProvider);
    // value() is read only once hasValue() is true. With no value yet, or an empty address list,
    // the network tile is left out; a later change reported by the watcher builds the page again.
    const bool withNetwork = addresses.hasValue() && !addresses.value()->isEmpty();
    for (const SettingsTileSpec& spec : settingsTileSpecs(withNetwork)) {
        auto* tile = new SettingsTile(spec.icon, spec.color, spec.title, spec.subtitle);
        tile->setObjectName(QStringLiteral("settingsTile_") + QString::fromLatin1(spec.name));
        // The factory is copied into the action because the list of specs is gone after the loop.
        // Each tap makes a new section.
        if (spec.section)
            tile->setOnTap([this, make = spec.section] { openSection(this, make()); });
        column->addWidget(tile);
    }
    // Takes up the spare height, so the tiles stay together at the top of a tall window.
    column->addStretch();
}

// The width is worked out from the window as it is at the call: 1280 gives a sheet of 768.
void SettingsPageScreen::openSection(QWidget* context, QWidget* section)
{
    const double width = context->window()->width() * sheetShare;
    pushDesktopModal(section, context, width);
}
