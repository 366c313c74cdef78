// The local network sheet (addresses with the server port, and the port's
// editor), the connection check, and the language bar.
//
// The server's WebSocket channel listens on the port after the server's, so
// the highest port the server may take is 65534.

#include "ui/screens/settings/settings_layout.h"
#include "ui/screens/settings/settings_sections.h"

#include "core/config/app_text.h"
#include "core/config/localization.h"
#include "core/database/app_state_database.h"
#include "core/network/peer_http.h"
#include "core/utils/async.h"
#include "providers/app_state_provider.h"
#include "providers/catalogue_providers.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/cloud_pages/cloud_page.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/provider_views.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QHostInfo>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

QString networkPortRangeText()
{
    return appText(QStringLiteral("serverPortRange"));
}

// An icon that runs `onTap`.
SimpleButton* networkIconButton(const AppColors& colors, AppIcon icon, const QString& name, SimpleButton::Action onTap)
{
    auto* button = new SimpleButton;
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    auto* l = new QLabel;
    l->setPixmap(appIconPixmap(icon, 22, colors.secondaryColor(), l->devicePixelRatioF()));
    button->setChild(l);
    button->setOnTap(std::move(onTap));
    return button;
}

// The connection check's one result per process (algorithm of the check:
// the maker's documentation page, else a name lookup).
struct ConnectionCheckState {
    // The page is asked first; hostName is looked up when the page gives no success reply.
    QString serviceUrl = QStringLiteral("https://api.tavrix.uz/docs");
    QString hostName = QStringLiteral("google.com");
    // Set by the first start and cleared by setCheckTargets() alone, so that later screens reuse
    // the outcome.
    bool started = false;
    // Holds the text for bad outcomes as well as good ones; failed is set when the check ended
    // with no text at all. With neither, the check is still running or has not begun.
    std::optional<QString> result;
    bool failed = false;
    QList<std::function<void()>> waiting;
};

ConnectionCheckState& connectionCheck()
{
    // Created on first use and kept for the whole process, so an outcome outlives the screen that
    // asked for it.
    static ConnectionCheckState state;
    return state;
}

void finishConnectionCheck(std::optional<QString> result)
{
    // The outcome is set before the callbacks run, as they read it from this shared state and get
    // no argument.
    ConnectionCheckState& s = connectionCheck();
    s.result = std::move(result);
    s.failed = !s.result;
    // The list is moved out first: it is then empty for a later check, and a callback that added
    // to waiting could not disturb the loop.
    const auto waiting = std::exchange(s.waiting, {});
    for (const auto& w : waiting)
        w();
}

// Starts the check once; a further call returns at once, both while it runs and after it has
// ended. Each branch leads to finishConnectionCheck(), without which the screens would stay on the
// loading view.
void startConnectionCheck()
{
    ConnectionCheckState& s = connectionCheck();
    if (s.started)
        return;
    s.started = true;
    Async::unawaited(
        [](QString url, QString host) -> QCoro::Task<> {
            const PeerHttpReply reply = co_await PeerHttp().get(QUrl(url));
            // A 204 counts as success; a 301 or a 404 does not and moves on to the name lookup.
            if (reply.ok() && reply.status >= 200 && reply.status < 300) {
                finishConnectionCheck(QStringLiteral("Connected to server!"));
                co_return;
            }
            // The context is the application object and not a screen, so the result still arrives,
            // in the application's thread, when the screen that began the check has been closed.
            QHostInfo::lookupHost(host, qApp, [](const QHostInfo& info) {
                // An unknown error gives no text and so leads to the error view. Other errors,
                // such as a host not found, arrive without an address and end in the "failed" text
                // below.
                if (info.error() == QHostInfo::UnknownError) {
                    finishConnectionCheck(std::nullopt);
                    return;
                }
                const bool found = !info.addresses().isEmpty() && !info.addresses().first().isNull();
                finishConnectionCheck(found ? QStringLiteral("Internet connection success. But not connected to server")
                                            : QStringLiteral("Internet connection failed"));
            });
        }(s.serviceUrl, s.hostName),
        QStringLiteral("connection-check"));
}

} // namespace

// ---- local network sheet ----

QString NetworkInterfaceScreen::addressText(const QString& entry, qint64 port)
{
    // Drops everything up to the first colon and appends the port: "eth0: a.b.c.d" with port 8080
    // becomes "a.b.c.d:8080". An entry without a colon is used whole.
    const int colon = entry.indexOf(QLatin1Char(':'));
    const QString address = (colon < 0 ? entry : entry.mid(colon + 1)).trimmed();
    return address + QLatin1Char(':') + QString::number(port);
}

std::optional<int> NetworkInterfaceScreen::readPort(const QString& text)
{
    // The loop turns away "+80", "8 0" and the digits of other scripts, which isDigit() by itself
    // would let through. toInt() then fails on an empty text and on numbers too large for an int,
    // and the range test on 0 and on values above maxPort. Leading zeros are accepted: "0080"
    // gives 80.
    bool ok = false;
    const QString trimmed = text.trimmed();
    for (const QChar c : trimmed)
        if (!c.isDigit() || c.unicode() > 0x7F)
            return std::nullopt;
    const int port = trimmed.toInt(&ok);
    if (!ok || port < 1 || port > maxPort)
        return std::nullopt;
    return port;
}

NetworkInterfaceScreen::NetworkInterfaceScreen(QWidget* parent)
    : QWidget(parent)
    , _port(new TextController(QString::number(SettingsParts::currentRecord().localServerPort), this))
{
    setObjectName(QStringLiteral("NetworkInterfaceScreen"));
    const AppColors colors = AppStateSource::currentColors();
    // The address list is rebuilt on its own, while the port field below is made once, so digits
    // being typed survive a rebuild of the list.
    auto* addresses = SettingsParts::rebuilt([this](const AppColors& colors) -> QWidget* {
        // Read inside the builder, so that the rows show the port stored at the time of the build.
        const qint64 port = SettingsParts::currentRecord().localServerPort;
        return AppModelUi::whenProviderData(
            [this, colors, port](const QStringList& entries) -> QWidget* {
                auto* w = new QWidget;
                auto* v = new QVBoxLayout(w);
                v->setContentsMargins(0, 0, 0, 0);
                v->setSpacing(8);
                for (const QString& entry : entries) {
                    auto* row = new QWidget;
                    row->setObjectName(QStringLiteral("networkAddressRow"));
                    auto* h = new QHBoxLayout(row);
                    h->setContentsMargins(0, 0, 0, 0);
                    // The row shows the entry as given, with whatever stands before its colon; the
                    // copy and QR buttons use the bare address from addressText().
                    auto* text = SettingsParts::label(colors, entry + QLatin1Char(':') + QString::number(port), true);
                    text->setObjectName(QStringLiteral("networkAddressText"));
                    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
                    h->addWidget(text, 1);
                    // Both handlers below keep their own copy of this text, as the list that entry
                    // belongs to need not exist any more when a button is tapped.
                    const QString copied = addressText(entry, port);
                    h->addWidget(networkIconButton(colors, AppIcon::receipt, QStringLiteral("networkAddressCopy"),
                                                   [this, copied] {
                                                       QApplication::clipboard()->setText(copied);
                                                       ShowToast::success(this, appText(QStringLiteral("copied")));
                                                   }));
                    h->addWidget(networkIconButton(colors, AppIcon::qrCode, QStringLiteral("networkAddressQr"),
                                                   [this, copied] {
                                                       auto* box = new QWidget;
                                                       auto* c = new QVBoxLayout(box);
                                                       c->addStretch();
                                                       c->addWidget(new QrCodeView(copied, 320), 0, Qt::AlignCenter);
                                                       c->addStretch();
                                                       pushDesktopModal(box, this);
                                                   }));
                    v->addWidget(row);
                }
                return w;
            },
            networkInterfaceProvider);
    });

    AppTextField::Options o;

    o.maxLines = 1;
    o.controller = _port;
    o.colors = colors;
    o.hint = appText(QStringLiteral("serverPortHint"));
    // The keypad, the digit filter and the length are help for typing, not the check: five digits
    // also allow 99999, so readPort() tests the text on save.
    o.numberKeypad = true;
    o.numbersOnly = true;
    o.maxLength = 5;
    o.borderColor = colors.dividerColor();
    auto* portField = new AppTextField(o);
    portField->setObjectName(QStringLiteral("serverPortField"));
    AppPrimaryButton::Options b;
    b.colors = colors;
    b.title = appText(QStringLiteral("serverPortSave"));
    b.onTap = [this] { save(); };
    auto* saveButton = new AppPrimaryButton(b);
    saveButton->setObjectName(QStringLiteral("serverPortSave"));
    saveButton->setFixedWidth(160);
    auto* portRow = new QWidget;
    auto* h = new QHBoxLayout(portRow);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(portField, 1);
    h->addWidget(saveButton);

    auto* notice = new QLabel(appText(QStringLiteral("serverPortRestartNotice")));
    notice->setWordWrap(true);
    notice->setObjectName(QStringLiteral("serverPortNotice"));
    notice->setContentsMargins(12, 10, 12, 10);
    notice->setStyleSheet(QStringLiteral("QLabel { background: #FFF8E1; border: 1px solid #FFC107; border-radius: 10px;"
                                         " color: #8D6E00; }"));

    auto* card = new SettingsCard(colors, {SettingsParts::label(colors, appText(QStringLiteral("addresses")), true),
                                           addresses, SettingsParts::divider(colors),
                                           SettingsParts::label(colors, QStringLiteral("Server port"), true), portRow,
                                           notice});
    card->column()->setAlignment(Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsSectionWrapper(colors, appText(QStringLiteral("localNetwork")), AppIcon::sync,
                                                 QColor(0x00, 0x96, 0x88), {card}));
}

void NetworkInterfaceScreen::save()
{
    // storeAndConfirm() sets _saving through the last callback passed to it below; a second tap
    // while it is busy is dropped.
    if (_saving)
        return;
    const std::optional<int> port = readPort(_port->text());
    if (!port) {
        ShowToast::error(this, networkPortRangeText());
        return;
    }
    // Compares with the port stored now, not with the one the sheet opened with. An equal value
    // would change nothing, so no store is made.
    if (SettingsParts::currentRecord().localServerPort == *port) {
        ShowToast::error(this, appText(QStringLiteral("serverPortSame")));
        return;
    }
    // Taken out of the optional and captured by value, because the change may be applied after
    // this method has returned.
    const int chosen = *port;
    SettingsParts::storeAndConfirm(
        this, [chosen](AppModel& record) { record.localServerPort = chosen; },
        appText(QStringLiteral("serverPortSaved")), QStringLiteral("server-port"), {},
        [this](bool busy) { _saving = busy; });
}

// ---- connection check ----

void NetworkConnection::setCheckTargets(const QString& serviceUrl, const QString& hostName)
{
    // Puts the whole state back to its defaults and then replaces the targets that are not empty.
    // As started and result are cleared, the next NetworkConnection runs a new check. Call it
    // before such a screen is opened, since callbacks already waiting are dropped.
    ConnectionCheckState& s = connectionCheck();
    s = ConnectionCheckState();
    if (!serviceUrl.isEmpty())
        s.serviceUrl = serviceUrl;
    if (!hostName.isEmpty())
        s.hostName = hostName;
}

NetworkConnection::NetworkConnection(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("NetworkConnection"));
    auto* layout = new QVBoxLayout(this);
    auto* holder = new QWidget;
    auto* h = new QVBoxLayout(holder);
    h->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(holder);
    // The callback goes into the process-wide list and may outlive this widget. It therefore holds
    // the holder through a QPointer, captures no this, and does nothing once the holder is
    // deleted.
    QPointer<QWidget> guard(holder);
    const auto show = [guard] {
        if (!guard)
            return;
        const ConnectionCheckState& s = connectionCheck();
        // The former content goes first. A deleted widget also leaves its layout, so the holder
        // has a single child again after the addWidget() below.
        qDeleteAll(guard->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
        QWidget* content = nullptr;
        if (s.result) {
            auto* text = new QLabel(*s.result);
            text->setObjectName(QStringLiteral("connectionResult"));
            text->setAlignment(Qt::AlignCenter);
            text->setWordWrap(true);
            text->setFont(AppFonts::extraBold(18));
            content = text;
        } else if (s.failed) {
            content = RefErrorScreen(AppStateSource::currentColors(), QStringLiteral("Internet connection failed"));
        } else {
            content = RefLoadingScreen();
        }
        guard->layout()->addWidget(content);
    };
    show();
    if (!connectionCheck().result && !connectionCheck().failed) {
        // Added before the start, so that the callback is in the list however soon the check ends.
        // A second screen opened during the check just joins the list, as startConnectionCheck()
        // then returns at once.
        connectionCheck().waiting << show;
        startConnectionCheck();
    }
}

// ---- language bar ----

namespace {
// Language and country together tell the rows apart, as two of them share "uz"; in the Cyrillic
// one the script code "Cyrl" stands in the country's place. The label holds UTF-8 and has to be
// read with fromUtf8(), while the codes are plain ASCII.
struct LanguageOption {
    const char* label;
    const char* language;
    const char* country;
};
const QList<LanguageOption>& languageOptions()
{
    static const QList<LanguageOption> options = {
        {"O'zbekcha", "uz", "UZ"},
        {"Ўзбекча", "uz", "Cyrl"},
        {"Русский", "ru", "RU"},
    };
    return options;
}
} // namespace

AppLanguageBar::AppLanguageBar(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("AppLanguageBar"));
    const AppColors colors = AppStateSource::currentColors();
    // rebuild() fills this row, so it has to exist before the call at the end of the constructor.
    // The card around it is made once.
    _row = new QWidget;
    auto* h = new QHBoxLayout(_row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    QLabel* cardTitle = SettingsParts::label(colors, appText(QStringLiteral("changeLanguage")), true);
    cardTitle->setObjectName(QStringLiteral("languageCardTitle"));
    auto* card = new SettingsCard(colors, {cardTitle, _row});
    card->column()->setAlignment(Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsSectionWrapper(colors, appText(QStringLiteral("changeLanguage")), AppIcon::globe,
                                                 QColor(0xFF, 0x57, 0x22), {card}));
    // Every text of the sheet is in the language chosen.
    connect(&Localization::instance(), &Localization::localeChanged, this, [this] {
        // The section and its card are not rebuilt, so their two titles, which carry the same
        // text, are found by object name and set anew.
        for (const char* name : {"settingsSectionTitle", "languageCardTitle"})
            if (auto* title = findChild<QLabel*>(QString::fromLatin1(name)))
                title->setText(appText(QStringLiteral("changeLanguage")));
    });
    rebuild();
}

void AppLanguageBar::rebuild()
{
    const AppColors colors = AppStateSource::currentColors();
    // Deletes the direct children; what is inside them goes with them. Collecting deeper children
    // as well would delete those twice.
    qDeleteAll(_row->findChildren<QWidget*>(Qt::FindDirectChildrenOnly));
    const AppLocale current = Localization::instance().locale();
    for (const LanguageOption& option : languageOptions()) {
        const QString language = QString::fromLatin1(option.language);
        const QString country = QString::fromLatin1(option.country);
        // The "uz" rows need the country too, or both would be ticked. Russian has one row and is
        // matched by language alone, so "ru" with another country, or with none, still ticks it.
        const bool ticked = current.languageCode == language
            && (language == QStringLiteral("ru") || current.countryCode == country);
        auto* button = new SimpleButton;
        button->setObjectName(QStringLiteral("language_") + language + QLatin1Char('_') + country);
        button->setProperty("ticked", ticked);
        button->setCursor(Qt::PointingHandCursor);
        auto* box = new QWidget;
        box->setObjectName(QStringLiteral("languageBox"));
        box->setStyleSheet(QStringLiteral("#languageBox { border: 1px solid %1; border-radius: 12px; }")
                               .arg(ticked ? AppColors::primary().name() : colors.dividerColor().name()));
        auto* b = new QHBoxLayout(box);
        b->setContentsMargins(14, 12, 14, 12);
        auto* icon = new QLabel;
        icon->setPixmap(appIconPixmap(ticked ? AppIcon::checkCircle : AppIcon::circleOutline, 22,
                                      ticked ? AppColors::primary() : colors.secondaryColor(), icon->devicePixelRatioF()));
        b->addWidget(icon);
        b->addWidget(SettingsParts::label(colors, QString::fromUtf8(option.label), true), 1);
        button->setChild(box);
        button->setOnTap([this, language, country] { choose(language, country); });
        _row->layout()->addWidget(button);
    }
}

void AppLanguageBar::choose(const QString& language, const QString& country)
{
    Async::unawaited(
        [](QPointer<AppLanguageBar> self, AppLocale locale) -> QCoro::Task<> {
            // The locale is switched before the record is stored, so localeChanged updates the
            // titles without waiting for the database. The buttons are rebuilt after the store, if
            // the bar is still open by then.
            Localization::instance().setLocale(locale);
            // The held record follows too, so that screens built from it
            // show the language chosen.
            const QString name = locale.name();
            SettingsParts::Change change = [name](AppModel& record) { record.locale = name; };
            co_await SettingsParts::storeRecord(std::move(change));
            if (self)
                self->rebuild();
        }(QPointer<AppLanguageBar>(this), AppLocale{language, country}),
        QStringLiteral("language"));
}
