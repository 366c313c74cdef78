/*
 * Builds the sheet that offers a newer version, and the version badge that opens it. The badge is
 * built from the updater provider's state, and its tap hands the offered version and any check
 * failure to showAppUpdaterSheet, which puts a new AppUpdaterScreen in a modal. The constructor
 * lays out one of two views: the offer with an update button, or a message with a close button.
 * The update button makes a controller, through the shared factory when one is set, and starts its
 * work without waiting; progress() then reads from that controller.
 */
#include "ui/screens/settings/app_updater_screen.h"

#include "core/config/app_text.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"
#include "providers/app_updater_provider.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_icons.h"
#include "ui/config/app_router.h"
#include "ui/pages/shell_common.h"
#include "ui/screens/settings/updater_dialog_screen.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/provider_views.h"
#include "ui/widgets/simple_button.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

AppUpdaterScreen::ControllerFactory& updaterControllerFactory()
{
    // One factory for the whole process, made on the first call and empty until
    // setControllerFactory fills it. It is returned by reference so that the setter can assign to
    // it.
    static AppUpdaterScreen::ControllerFactory factory;
    return factory;
}

// The channel chip: amber "test" or green "stable".
QLabel* updaterChannelChip(bool demo)
{
    const QColor ink = demo ? QColor(0xFF, 0x8F, 0x00) : QColor(0x2E, 0x7D, 0x32);
    const QColor fill = demo ? QColor(0xFF, 0xF8, 0xE1) : QColor(0xE8, 0xF5, 0xE9);
    const QString text = demo ? appText(QStringLiteral("test")) : QStringLiteral("✓ ") + appText(QStringLiteral("stable"));
    auto* chip = new QLabel(text);
    chip->setObjectName(QStringLiteral("updaterChannel"));
    chip->setProperty("channelColour", ink.name());
    chip->setFont(AppFonts::medium(13));
    // %1 stands twice in the sheet and both places take the ink, so text and border keep the same
    // colour; %2 takes the fill.
    chip->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %1; border-radius: 10px; "
                                       "padding: 2px 10px; }")
                            .arg(ink.name(), fill.name()));
    return chip;
}

} // namespace

QString AppUpdaterScreen::updateTitle(double sizeMb)
{
    // 'f' with 2 writes exactly two decimals, and QString::number keeps the point whatever the
    // locale: 12.5 gives " (12.50 MB)" after the translated word.
    return appText(QStringLiteral("update")) + QStringLiteral(" (") + QString::number(sizeMb, 'f', 2) + QStringLiteral(" MB)");
}

void AppUpdaterScreen::setControllerFactory(ControllerFactory factory)
{
    // The setting holds for all screens and is read at each startUpdate(), so it must be set
    // before the update starts. An empty function brings back the standard controller.
    updaterControllerFactory() = std::move(factory);
}

// checkFailure matters only when there is no version; with one, the offer is shown and the failure
// is ignored.
AppUpdaterScreen::AppUpdaterScreen(std::optional<AppVersion> version, const AppColors& colors,
                                   std::optional<QString> checkFailure, QWidget* parent)
    : QWidget(parent), _version(std::move(version))
{
    setObjectName(QStringLiteral("AppUpdaterScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(16);

    // This view ends with its own return, so it has no update button. The stretches around its
    // widgets keep them at mid-height.
    if (!_version) {
        outer->addStretch(1);
        // No answer is no news: only a check that was made may say the
        // installed version is the latest.
        const QString headline = checkFailure ? appText(QStringLiteral("updateCheckFailed"))
                                              : appText(QStringLiteral("alreadyLastVersion"));
        auto* latest = Shell::label(headline, AppFonts::weighted(700, 18), colors.textColor());
        latest->setObjectName(checkFailure ? QStringLiteral("updaterCheckFailed") : QStringLiteral("updaterLatest"));
        latest->setAlignment(Qt::AlignCenter);
        latest->setWordWrap(true);
        outer->addWidget(latest);
        if (checkFailure) {
            auto* cause = Shell::label(*checkFailure, AppFonts::regular(15), colors.secondaryColor());
            cause->setObjectName(QStringLiteral("updaterCheckCause"));
            cause->setAlignment(Qt::AlignCenter);
            cause->setWordWrap(true);
            outer->addWidget(cause);
        }
        AppPrimaryButton::Options o{.colors = colors};
        o.title = appText(QStringLiteral("close"));
        o.onTap = [this] { AppRouter::close(this); };
        auto* close = new AppPrimaryButton(o);
        close->setObjectName(QStringLiteral("updaterCloseButton"));
        close->setFixedWidth(200);
        outer->addWidget(close, 0, Qt::AlignHCenter);
        outer->addStretch(1);
        return;
    }

    const Shell::ScrollColumn scrolled = Shell::scrollColumn(QMargins(0, 0, 0, 0), 14, true);
    QScrollArea* scroll = scrolled.scroll;
    QVBoxLayout* col = scrolled.column;
    auto* head = new QHBoxLayout;
    head->setSpacing(12);
    auto* v = Shell::label(QStringLiteral("v") + _version->version, AppFonts::weighted(700, 22), colors.textColor());
    v->setObjectName(QStringLiteral("updaterVersion"));
    // The version and the notes come from the update service: shown as they
    // are written, never read as markup.
    v->setTextFormat(Qt::PlainText);
    head->addWidget(v);
    head->addWidget(updaterChannelChip(_version->demo));
    head->addStretch(1);
    col->addLayout(head);
    // Notes of blanks alone count as none. Trimming serves the test only; the label gets the text
    // with its own spacing.
    if (_version->text && !_version->text->trimmed().isEmpty()) {
        auto* notes = Shell::label(*_version->text, AppFonts::regular(15), colors.textColor());
        notes->setObjectName(QStringLiteral("updaterNotes"));
        notes->setTextFormat(Qt::PlainText);
        notes->setWordWrap(true);
        col->addWidget(notes);
    }
    // A date that does not read is left out rather than shown garbled.
    QString created = _version->created;
    // The parser is given the form with 'T' between date and time: "yyyy-MM-dd HH:mm:ss" becomes
    // "yyyy-MM-ddTHH:mm:ss". Text that already has a 'T' is left as it is.
    if (!created.contains(QLatin1Char('T')))
        created.replace(QLatin1Char(' '), QLatin1Char('T'));
    if (const std::optional<DateTime> when = DateTime::tryParse(created)) {
        auto* date = Shell::label(appText(QStringLiteral("createdDate")) + QStringLiteral(": ") +
                                      when->toLocal().toQDateTime().toString(QStringLiteral("yyyy.MM.dd")),
                                  AppFonts::regular(14), colors.secondaryColor());
        date->setObjectName(QStringLiteral("updaterCreated"));
        col->addWidget(date);
    }
    col->addStretch(1);
    // With stretch 1 the scroll area takes the spare height, so long notes scroll inside it and
    // the update button below stays in view.
    outer->addWidget(scroll, 1);

    auto* inner = new QWidget;
    auto* row = new QHBoxLayout(inner);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addStretch(1);
    auto* glyph = new QLabel;
    // The upload icon turned by half a circle points down, as for a download. It is drawn for the
    // screen's pixel ratio to stay sharp.
    glyph->setPixmap(appIconPixmap(AppIcon::upload, 20, Qt::white, devicePixelRatioF()).transformed(QTransform().rotate(180)));
    row->addWidget(glyph);
    auto* title = Shell::label(updateTitle(_version->size), AppFonts::medium(16), Qt::white);
    title->setObjectName(QStringLiteral("updaterButtonTitle"));
    row->addWidget(title);
    row->addStretch(1);
    AppPrimaryButton::Options o{.colors = colors};
    o.child = inner;
    o.onTap = [this] { startUpdate(); };
    auto* button = new AppPrimaryButton(o);
    button->setObjectName(QStringLiteral("updaterUpdateButton"));
    outer->addWidget(button);
}

AppUpdaterScreen::~AppUpdaterScreen() = default;

UpdateProgress* AppUpdaterScreen::progress() const
{
    // Null until startUpdate() has made a controller, so callers must test it.
    return _controller ? _controller->progress() : nullptr;
}

void AppUpdaterScreen::startUpdate()
{
    if (!_version)
        return;
    AppUpdaterController::Screen screen = updaterScreenFor(this);
    const auto& factory = updaterControllerFactory();
    // Kept in the member, not in a local, so that progress() can reach the update after this
    // method returns.
    _controller = factory ? factory(screen, *_version) : std::make_shared<AppUpdaterController>(screen, *_version);
    Async::unawaited(_controller->updateApp(), QStringLiteral("app update"));
}

void showAppUpdaterSheet(QWidget* context, const std::optional<AppVersion>& version,
                         const std::optional<QString>& checkFailure)
{
    pushDesktopModal(new AppUpdaterScreen(version, AppStateSource::currentColors(), checkFailure), context);
}

QWidget* appVersionBadge(QWidget* context, const AppColors& colors, std::function<void()> onLongPress)
{
    // The builder and the tap can run later than this call, when the context may already be
    // destroyed; the QPointer then reads null.
    QPointer<QWidget> guard(context);
    return AppModelUi::whenProviderData(
        [guard, colors, onLongPress](const AppUpdateState& state) -> QWidget* {
            auto* inner = new QWidget;
            auto* row = new QHBoxLayout(inner);
            row->setContentsMargins(0, 0, 0, 0);
            row->setSpacing(6);
            row->addWidget(Shell::label(appText(QStringLiteral("appVersions")) + QStringLiteral(": v") + state.current,
                                        AppFonts::medium(14), colors.textColor()));
            auto* icon = new QLabel;
            icon->setPixmap(appIconPixmap(AppIcon::sync, 18, colors.textColor(), icon->devicePixelRatioF()));
            row->addWidget(icon);
            auto* badge = new SimpleButton(inner);
            badge->setObjectName(QStringLiteral("versionBadge"));
            badge->setInsets(QMargins(10, 6, 10, 6));
            // The selector names the object, so the border stays off the labels inside; it must
            // match the object name set above.
            badge->setStyleSheet(QStringLiteral("#versionBadge { border: 1px solid %1; border-radius: 10px; }")
                                     .arg(colors.dividerColor().name()));
            // Copies for the tap handler, which runs after this builder has returned. A tap opens
            // the sheet with the offer this badge was built from.
            const std::optional<AppVersion> offered = state.version;
            const std::optional<QString> failure = state.checkFailure;
            badge->setOnTap([guard, offered, failure] {
                if (guard)
                    showAppUpdaterSheet(guard, offered, failure);
            });
            if (onLongPress)
                badge->setOnLongPress(onLongPress);
            return badge;
        },
        appUpdaterProvider);
}
