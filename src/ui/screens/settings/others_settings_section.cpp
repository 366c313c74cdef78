// The others sheet: the offline switch, the entry to the cache screen, and
// the crash log's folder opened in the file manager (a program started with
// the folder as its one argument, never through a shell).

#include "ui/screens/settings/settings_layout.h"
#include "ui/screens/settings/settings_sections.h"

#include "controllers/cache_controller.h"
#include "core/config/app_text.h"
#include "core/services/crash_log_service.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/flow_layout.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/widget_controller_context.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QVBoxLayout>

namespace {

// One slot shared by the whole process and returned by reference: setFolderOpener writes it and
// openLogs reads it. It starts out empty, which means the built-in starter is used.
OthersSettingsSection::Opener& othersFolderOpener()
{
    static OthersSettingsSection::Opener opener;
    return opener;
}

// Starts the desktop's file manager on `folder`, detached, with an argument
// list. Answers the error text, empty when it started.
QString othersStartFileManager(const QString& program, const QStringList& arguments)
{
    // The started program outlives this local object because it is detached. Success only means
    // that the launch worked; a file manager that starts and then fails by itself is not noticed.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    if (process.startDetached())
        return QString();
    return process.errorString();
}

// A tappable card row: an icon, a title over a one-line subtitle, a chevron.
SimpleButton* othersEntry(const AppColors& colors, AppIcon icon, const QString& title, const QString& subtitle,
                          const QString& name, SimpleButton::Action onTap)
{
    auto* button = new SimpleButton;
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    auto* inner = new QWidget;
    auto* h = new QHBoxLayout(inner);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(14);
    auto* i = new QLabel;
    // The label's pixel ratio goes along with the logical size of 26, so the icon can be drawn for
    // the density of the screen.
    i->setPixmap(appIconPixmap(icon, 26, colors.secondaryColor(), i->devicePixelRatioF()));
    h->addWidget(i);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(SettingsParts::label(colors, title, true));
    auto* sub = SettingsParts::label(colors, subtitle);
    // Keeps the subtitle on one line, so a long text does not make the row taller.
    sub->setWordWrap(false);
    texts->addWidget(sub);
    h->addLayout(texts, 1);
    auto* chevron = new QLabel;
    chevron->setPixmap(appIconPixmap(AppIcon::arrowForward, 20, colors.secondaryColor(), chevron->devicePixelRatioF()));
    h->addWidget(chevron);
    button->setChild(inner);
    button->setOnTap(std::move(onTap));
    return button;
}

} // namespace

// Replaces the starter for every section object, existing ones included, because openLogs looks it
// up at each tap. Passing an empty opener brings the built-in one back.
void OthersSettingsSection::setFolderOpener(Opener opener)
{
    othersFolderOpener() = std::move(opener);
}

OthersSettingsSection::OthersSettingsSection(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("OthersSettingsSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // The record is read inside the builder, so each run shows the offline value stored at that
    // moment and not the one from construction.
    layout->addWidget(SettingsParts::rebuilt([this](const AppColors& colors) -> QWidget* {
        const AppModel record = SettingsParts::currentRecord();
        const auto t = [](const char* key) { return appText(QString::fromLatin1(key)); };
        auto* offline = new SwitchTile(colors, t("offlineFormat"), QString(), record.offline, [](bool on) {
            SettingsParts::storeNow([on](AppModel& r) { r.offline = on; }, QStringLiteral("offline"));
        });
        offline->setObjectName(QStringLiteral("offlineSwitch"));
        // Each tap makes a new cache screen, so a selection from an earlier visit is not carried
        // over.
        auto* cache = othersEntry(colors, AppIcon::trash, t("clearCache"), t("clearCacheInfoText"),
                                  QStringLiteral("clearCacheEntry"), [this] { pushDesktopModal(new CacheSettingsScreen, this); });
        auto* logs = othersEntry(colors, AppIcon::upload, t("openLogs"), t("openLogsDesc"), QStringLiteral("openLogsEntry"),
                                 [this] { openLogs(); });
        return new SettingsSectionWrapper(colors, t("othersTitle"), AppIcon::gridView, QColor(0x9E, 0x9E, 0x9E),
                                          {new SettingsCard(colors, {offline}), new SettingsCard(colors, {cache}),
                                           new SettingsCard(colors, {logs})});
    }));
}

// Asks the log service for the folder, then picks the platform's program and starts it through the
// installed opener or the built-in one. Without a folder it shows a message and stops before
// anything is started.
void OthersSettingsSection::openLogs()
{
    const std::optional<QString> folder = CrashLogService::instance().logsRootPath();
    if (!folder) {
        ShowToast::error(this, appText(QStringLiteral("logsNotReady")));
        return;
    }
#ifdef Q_OS_WIN
    const QString program = QStringLiteral("explorer");
#else
    const QString program = QStringLiteral("xdg-open");
#endif
    // The path is one list element, so a folder name with spaces still arrives as a single
    // argument.
    const QStringList arguments{*folder};
    // An installed opener must keep the same contract as the built-in one: an empty text means
    // success, anything else is shown to the user as the error.
    const QString error =
        othersFolderOpener() ? othersFolderOpener()(program, arguments) : othersStartFileManager(program, arguments);
    if (error.isEmpty())
        return;
    // The clipboard is overwritten only when the start failed, so the user can paste the path into
    // a file manager by hand.
    QApplication::clipboard()->setText(*folder);
    ShowToast::error(this, appText(QStringLiteral("openLogsFailed")) + QStringLiteral(": ") + error);
}

// ---- cache screen ----

const QStringList& CacheSettingsScreen::keys()
{
    static const QStringList all = {
        QStringLiteral("all"),      QStringLiteral("orders"),      QStringLiteral("transactions"),
        QStringLiteral("shopping"), QStringLiteral("ingredientTransactions"), QStringLiteral("products"),
        QStringLiteral("ingredients"), QStringLiteral("recipe"),   QStringLiteral("employees"),
        QStringLiteral("places"),   QStringLiteral("categories"),
    };
    return all;
}

CacheSettingsScreen::CacheSettingsScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CacheSettingsScreen"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* holder = new QWidget;
    // rebuildChips finds the holder by this name and uses it without a null check, so the holder
    // must be named and placed in the layout before the first call. It stays for the life of the
    // screen; only its content is replaced.
    holder->setObjectName(QStringLiteral("cacheHolder"));
    new QVBoxLayout(holder);
    holder->layout()->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(holder);
    rebuildChips();
}

void CacheSettingsScreen::toggle(const QString& key)
{
    // Read before the list changes, since removing the key first would make it look unselected
    // every time.
    const bool selected = _selection.contains(key);
    if (key == QStringLiteral("all")) {
        // Tapping "all" swaps the whole selection: from unselected it takes all eleven keys, "all"
        // among them, and from selected it empties the list.
        _selection = selected ? QStringList() : keys();
    } else {
        _selection.removeAll(key);
        if (!selected)
            _selection.append(key);
    }
    rebuildChips();
}

// Throws away the old content and builds it again from _selection, so chip colours, check marks
// and the button row follow the selection without being updated one by one.
void CacheSettingsScreen::rebuildChips()
{
    auto* holder = findChild<QWidget*>(QStringLiteral("cacheHolder"));
    // Only direct children are deleted, as each takes its own descendants with it; a recursive
    // list would delete those a second time. On the first call the holder is empty and nothing
    // happens.
    qDeleteAll(holder->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    const AppColors colors = AppStateSource::currentColors();
    auto* body = new QWidget;
    // A plain QWidget does not paint its own background, so the palette colour set below shows
    // only with this flag on.
    body->setAutoFillBackground(true);
    QPalette bg = body->palette();
    bg.setColor(QPalette::Window, colors.scaffoldBgColor());
    body->setPalette(bg);
    auto* v = new QVBoxLayout(body);
    v->setContentsMargins(24, 20, 24, 20);
    v->setSpacing(14);

    auto* header = new QHBoxLayout;
    auto* close = new SimpleButton;
    close->setObjectName(QStringLiteral("cacheClose"));
    auto* x = new QLabel;
    x->setPixmap(appIconPixmap(AppIcon::close, 24, colors.textColor(), x->devicePixelRatioF()));
    close->setChild(x);
    close->setOnTap([this] { closeRouteOf(this); });
    header->addWidget(close);
    auto* title = SettingsParts::label(colors, appText(QStringLiteral("clearCache")), true);
    header->addWidget(title, 1);
    v->addLayout(header);
    v->addWidget(SettingsParts::label(colors, appText(QStringLiteral("clearCacheWarningText"))));
    v->addWidget(SettingsParts::label(colors, appText(QStringLiteral("selectDatabase")), true));

    auto* chips = new QWidget;
    auto* flow = new FlowLayout(chips, 8);
    for (const QString& key : keys()) {
        const bool on = _selection.contains(key);
        auto* chip = new SimpleButton;
        chip->setObjectName(QStringLiteral("cacheChip_") + key);
        // Records the state on the widget; the visible difference comes from the check mark and
        // the style sheet.
        chip->setProperty("selected", on);
        chip->setCursor(Qt::PointingHandCursor);
        auto* l = new QLabel((on ? QStringLiteral("✓ ") : QString()) + appText(key));
        l->setFont(AppFonts::medium(14));
        l->setContentsMargins(14, 8, 14, 8);
        // The first colour is the background and the second the text. A selected chip is white on
        // the primary colour; an unselected one in the dark theme gets #3A3A3A with the theme's
        // text colour.
        l->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 16px; }")
                             .arg(on ? AppColors::primary().name()
                                     : (colors.isDark() ? QStringLiteral("#3A3A3A") : QStringLiteral("#EEEEEE")),
                                  on ? QStringLiteral("#FFFFFF") : colors.textColor().name()));
        chip->setChild(l);
        chip->setOnTap([this, key] { toggle(key); });
        flow->addWidget(chip);
    }
    v->addWidget(chips);

    // The buttons exist only while something is selected. As each toggle rebuilds the content,
    // unselecting the last key removes them again, so clearing is not offered for an empty list.
    if (!_selection.isEmpty()) {
        ConfirmCancelButton::Options buttons;
        buttons.colors = colors;
        buttons.cancelText = appText(QStringLiteral("close"));
        buttons.confirmText = appText(QStringLiteral("clear"));
        buttons.onCancel = [this] { closeRouteOf(this); };
        buttons.onConfirm = [this] {
            auto context = std::make_shared<WidgetControllerContext>(this);
            // The context and the keys are passed as arguments, not captured, because a coroutine
            // keeps its by-value parameters while the lambda object itself is gone after this
            // statement. The selection is copied, so later taps do not change a clearing that is
            // under way.
            Async::unawaited(
                [](std::shared_ptr<WidgetControllerContext> context, QStringList keys) -> QCoro::Task<> {
                    // Being a local of the coroutine, the controller stays alive until the awaited
                    // clearing has finished.
                    CacheController controller(context);
                    co_await controller.onClearCollections(std::move(keys));
                }(context, _selection),
                QStringLiteral("cache-clear"));
        };
        auto* row = new ConfirmCancelButton(buttons);
        row->setObjectName(QStringLiteral("cacheButtons"));
        v->addWidget(row);
    }
    // Takes up the spare height, so the content stays at the top.
    v->addStretch();
    // This makes the body a direct child of the holder, which is how the next rebuild finds and
    // deletes it.
    holder->layout()->addWidget(body);
}
