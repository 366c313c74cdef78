// Online payment and the fiscal module: two switches, the module type, the
// shop's tax data, and the module's actions (status, synchronisation, the
// Z-report, and for the FDS drive finding it and locking it to this till).
//
// The POS-lock key is made anew on every lock, is never shown or logged,
// and is stored as soon as the drive accepted it, also when the sheet was
// closed in the meantime: the drive is then locked with that key, and a
// lost key would leave the till unable to use it.
//
// The module's actions store what the module told (its serial number, the
// terminal id): the sheet shows it at once in the fields nobody typed into,
// and "Saqlash" writes only the fields typed into since, never what the
// sheet showed over what an action stored.

#include "ui/screens/settings/settings_layout.h"
#include "ui/screens/settings/settings_sections.h"

#include "controllers/payment_controller.h"
#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/tax/fds_secret_db.h"
#include "core/tax/fds_service.h"
#include "core/tax/qpos_models.h"
#include "core/utils/async.h"
#include "providers/app_state_provider.h"
#include "providers/provider.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/fiscal_screen_widget.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <array>
#include <cmath>

namespace {

// key is the value the record keeps in fiscalType, port goes into the default url, and hint is the
// text for the url field. The FDS card and its actions test for "fds" themselves, so a changed key
// has to be changed there too.
struct FiscalTypeRow {
    const char* title;
    const char* key;
    int port;
    const char* hint;
};

const QList<FiscalTypeRow>& fiscalTypeRows()
{
    // Built once and kept for the process, so fiscalTypeRow() can hand out references into it. The
    // first row is also the fallback, which makes the order matter.
    static const QList<FiscalTypeRow> rows = {
        {"QPOS", "qpos", 2040, "QPOS URL"},
        {"FiscalDrive v10", "fds", 3449, "FDS URL"},
        {"RahmatPOS", "rahmat", 12346, "RahmatPOS URL"},
    };
    return rows;
}

const FiscalTypeRow& fiscalTypeRow(const QString& type)
{
    // An unknown or empty type gets the first row, QPOS, so there is a port and a hint for any
    // record.
    for (const FiscalTypeRow& row : fiscalTypeRows())
        if (type == QLatin1String(row.key))
            return row;
    return fiscalTypeRows().first();
}

// A rounded box with its title centred; filled when selected.
SimpleButton* fiscalTypeButton(const AppColors& colors, const QString& title, bool selected, const QColor& accent,
                               SimpleButton::Action onTap)
{
    auto* button = new SimpleButton;
    button->setCursor(Qt::PointingHandCursor);
    auto* label = new QLabel(title);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(AppFonts::extraBold(15));
    label->setContentsMargins(8, 12, 8, 12);
    label->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 10px; }")
                             .arg(selected ? accent.name() : (colors.isDark() ? QStringLiteral("#3A3A3A")
                                                                               : QStringLiteral("#EEEEEE")),
                                  selected ? QStringLiteral("#FFFFFF") : colors.textColor().name()));
    button->setChild(label);
    button->setOnTap(std::move(onTap));
    button->setProperty("selected", selected);
    return button;
}

// A lightly tinted box with a border and its title in `colour`.
SimpleButton* fiscalActionButton(const QString& title, const QColor& colour, const QString& name,
                                 SimpleButton::Action onTap)
{
    auto* button = new SimpleButton;
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    auto* label = new QLabel(title);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    label->setFont(AppFonts::extraBold(14));
    label->setContentsMargins(8, 12, 8, 12);
    QColor tint = colour;
    // An alpha of 28 out of 255 is about 11 percent, so the card behind shows through and the tint
    // suits both dark and light themes.
    tint.setAlpha(28);
    // %5 stands twice, for the text and for the border, and the fifth arg() fills both.
    label->setStyleSheet(QStringLiteral("QLabel { background: rgba(%1,%2,%3,%4); color: %5; border: 1px solid %5;"
                                        " border-radius: 10px; }")
                             .arg(tint.red())
                             .arg(tint.green())
                             .arg(tint.blue())
                             .arg(tint.alpha())
                             .arg(colour.name()));
    button->setChild(label);
    button->setOnTap(std::move(onTap));
    return button;
}

// Every screen reads the settings record again (an action's controller
// stored a field of it).
void reloadRecord()
{
    // The actions call this after their controller has finished, because the controller works on
    // its own copy of the record and the screens still hold the former one. Without a container
    // there is nothing to refresh.
    if (hasGlobalContainer())
        globalContainer().invalidate(appStateProvider);
}

} // namespace

// Six controllers and the texts they last showed, which together tell typed text from stored text.
// The order inn, url, serial, latitude, longitude, vat is shared by all(), texts(), shown and the
// indices used in save(); a change to one has to be made in the others.
struct OnlinePaymentTaxSection::Fields {
    TextController* inn;
    TextController* url;
    TextController* serial;
    TextController* latitude;
    TextController* longitude;
    TextController* vat;
    // What each field showed of the stored record, in the order of all().
    std::array<QString, 6> shown;

    std::array<TextController*, 6> all() const { return {inn, url, serial, latitude, longitude, vat}; }
    // The field's text differs from what it showed of the record.
    bool typedInto(int i) const { return all()[i]->text().trimmed() != shown[i].trimmed(); }

    // The texts the fields show of `record`.
    static std::array<QString, 6> texts(const AppModel& record)
    {
        // A missing value becomes an empty text, except for the url, which shows the default of
        // the module type. That default counts as shown and not as typed, so save() does not store
        // it by itself.
        const auto number = [](const std::optional<double>& v) {
            return v ? SettingsParts::decimalText(*v) : QString();
        };
        return {record.shopInn.value_or(QString()), record.fiscalDriveUrl.value_or(defaultUrl(record.fiscalType)),
                record.fiscalSerialNumber.value_or(QString()), number(record.latitude), number(record.longitude),
                vatText(record.vatValue)};
    }

    // The record as stored now: the fields nobody typed into show it.
    void follow(const AppModel& record)
    {
        // An untouched field takes the new value and a typed one keeps its text. With "A" shown
        // and "B" typed, a stored "C" leaves "B" in the field and makes "C" the shown text, so
        // save() still writes "B". Had nobody typed, the field would go from "A" to "C".
        const std::array<QString, 6> now = texts(record);
        const std::array<TextController*, 6> controllers = all();
        for (int i = 0; i < 6; ++i) {
            // This test has to come before shown[i] is replaced: compared with the new value, an
            // untouched field would look typed into and keep its old text.
            if (!typedInto(i) && controllers[i]->text() != now[i])
                controllers[i]->setText(now[i]);
            shown[i] = now[i];
        }
    }
};

QString OnlinePaymentTaxSection::defaultUrl(const QString& fiscalType)
{
    // The module is expected on this machine: "fds" gives port 3449, and an unknown type gets the
    // first row's port, 2040.
    return QStringLiteral("http://127.0.0.1:%1").arg(fiscalTypeRow(fiscalType).port);
}

QString OnlinePaymentTaxSection::vatText(double value)
{
    // Zero, negative values and NaN fail the test and show as an empty field. 12 gives "12", 12.5
    // gives "12.5" and 12.34 gives "12.3". The shortened text does not reach the record by itself:
    // save() skips an untouched field, so the stored 12.34 stays.
    if (!(value > 0))
        return QString();
    if (value == std::trunc(value))
        return QString::number(qint64(value));
    return QString::number(value, 'f', 1);
}

QString OnlinePaymentTaxSection::statusText(const QposFiscalInfo& info)
{
    // With terminal T1, serial S1 and 5 of 100 receipts the text reads "FM: T1 | S/R: S1 |
    // Cheklar: 5/100".
    return QStringLiteral("FM: ") + info.terminalId + QStringLiteral(" | S/R: ") + info.serialNumber
        + QStringLiteral(" | Cheklar: ") + QString::number(info.receiptCount) + QLatin1Char('/')
        + QString::number(info.receiptMaxCount);
}

OnlinePaymentTaxSection::OnlinePaymentTaxSection(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("OnlinePaymentTaxSection"));
    // The same texts fill the controllers and shown, so no field counts as typed into at the
    // start.
    const std::array<QString, 6> texts = Fields::texts(SettingsParts::currentRecord());
    _fields = new Fields{
        new TextController(texts[0], this), new TextController(texts[1], this), new TextController(texts[2], this),
        new TextController(texts[3], this), new TextController(texts[4], this), new TextController(texts[5], this),
        texts,
    };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(SettingsParts::rebuilt([this](const AppColors& colors) -> QWidget* {
        const AppModel record = SettingsParts::currentRecord();
        // Runs on each build and brings in what was stored since the last one. The controllers
        // belong to the section and not to the widgets made here, so typed text also survives
        // while the fiscal cards are hidden.
        _fields->follow(record);
        const QColor accent(0x4C, 0xAF, 0x50);
        const auto t = [](const char* key) { return appText(QString::fromLatin1(key)); };
        QList<QWidget*> children;

        // Both switches store their value at once; save() does not touch them.
        auto* useTax = new SwitchTile(colors, t("useTax"), QString(), record.useTax, [](bool on) {
            SettingsParts::storeNow([on](AppModel& r) { r.useTax = on; }, QStringLiteral("use-tax"));
        });
        useTax->setObjectName(QStringLiteral("useTaxSwitch"));
        auto* useFiscal = new SwitchTile(colors, t("fiscalModule"), t("fiscalModuleDesc"), record.useFiscal, [](bool on) {
            SettingsParts::storeNow([on](AppModel& r) { r.useFiscal = on; }, QStringLiteral("use-fiscal"));
        });
        useFiscal->setObjectName(QStringLiteral("useFiscalSwitch"));
        children << new SettingsCard(colors, {useTax, SettingsParts::divider(colors), useFiscal});

        // The module's cards, with the save button among them, are made only while the module is
        // switched on. The switch stores its value, and the next build adds or drops them.
        if (record.useFiscal) {
            QList<QWidget*> types;
            for (const FiscalTypeRow& row : fiscalTypeRows()) {
                const QString key = QString::fromLatin1(row.key);
                auto* button = fiscalTypeButton(colors, QString::fromLatin1(row.title), record.fiscalType == key, accent,
                                                [this, key] {
                                                    const QString url = defaultUrl(key);
                                                    // Set before the store, because an url typed for the
                                                    // former type would count as typed into and stay in
                                                    // the field. Once the record holds the same url,
                                                    // follow() sees the field as untouched again.
                                                    _fields->url->setText(url);
                                                    SettingsParts::storeNow(
                                                        [key, url](AppModel& r) {
                                                            // Type and url change in one store, so that no
                                                            // stored record pairs the new module with the former
                                                            // one's port.
                                                            r.fiscalType = key;
                                                            r.fiscalDriveUrl = url;
                                                        },
                                                        QStringLiteral("fiscal-type"));
                                                });
                button->setObjectName(QStringLiteral("fiscalType_") + key);
                types << button;
            }
            children << new SettingsCard(colors, {SettingsParts::label(colors, t("fiscalModuleType"), true),
                                                  SettingsParts::row(types)});

            const QString hint = QString::fromLatin1(fiscalTypeRow(record.fiscalType).hint);
            children << new SettingsCard(
                colors, {SettingsParts::label(colors, t("fiscalModuleSettings"), true),
                         SettingsParts::field(colors, _fields->inn, t("stirInn"), QStringLiteral("shopInnField"), true),
                         SettingsParts::field(colors, _fields->url, hint, QStringLiteral("fiscalUrlField")),
                         SettingsParts::field(colors, _fields->serial, t("virtualCashRegister"),
                                              QStringLiteral("fiscalSerialField")),
                         SettingsParts::row({SettingsParts::field(colors, _fields->latitude, QStringLiteral("Latitude"),
                                                                  QStringLiteral("latitudeField"), true),
                                             SettingsParts::field(colors, _fields->longitude, QStringLiteral("Longitude"),
                                                                  QStringLiteral("longitudeField"), true)}),
                         SettingsParts::field(colors, _fields->vat, t("vatPercent"), QStringLiteral("vatField"), true)});
            children << SettingsParts::saveButton(colors, [this] { save(); });
            children << new SettingsCard(
                colors, {SettingsParts::row({fiscalActionButton(t("fmStatus"), QColor(0x60, 0x7D, 0x8B),
                                                                QStringLiteral("fmStatusButton"), [this] { checkStatus(); }),
                                             fiscalActionButton(t("fmSync"), QColor(0x60, 0x7D, 0x8B),
                                                                QStringLiteral("fmSyncButton"), [this] { sync(); }),
                                             fiscalActionButton(t("closeZReport"), QColor(0xF4, 0x43, 0x36),
                                                                QStringLiteral("closeZReportButton"),
                                                                [this] { closeDay(); })})});
            // Finding and locking are offered for the FDS drive alone. Finding comes first, as
            // lock() needs the factory id that detect() stores.
            if (record.fiscalType == QStringLiteral("fds")) {
                auto* factory = new QLabel;
                factory->setObjectName(QStringLiteral("fdsFactoryIdLabel"));
                factory->setFont(AppFonts::medium(14));
                factory->setStyleSheet(QStringLiteral("color: %1;").arg(colors.secondaryColor().name()));
                // The id is read while the card is already on screen, and a rebuild may delete the
                // label in the meantime; the QPointer is then null and the text is dropped.
                // Without an id the label stays empty.
                Async::unawaited(
                    [](QPointer<QLabel> label) -> QCoro::Task<> {
                        const std::optional<QString> id = co_await FdsSecretDB().getFactoryId();
                        if (!label || !id || id->isEmpty())
                            co_return;
                        // An id of up to 20 characters is shown whole; one of 24 is cut to its
                        // first 20 with dots after them.
                        label->setText(QStringLiteral("FM: ")
                                       + (id->size() > 20 ? id->left(20) + QStringLiteral("...") : *id));
                    }(QPointer<QLabel>(factory)),
                    QStringLiteral("fds-factory-id"));
                children << new SettingsCard(
                    colors, {SettingsParts::row({fiscalActionButton(t("fdsAutoDetect"), QColor(0x3F, 0x51, 0xB5),
                                                                    QStringLiteral("fdsDetectButton"), [this] { detect(); }),
                                                 fiscalActionButton(t("fdsPosLock"), QColor(0xFF, 0x57, 0x22),
                                                                    QStringLiteral("fdsLockButton"), [this] { lock(); })}),
                             factory});
            }
        }
        return new SettingsSectionWrapper(colors, t("onlinePaymentAndTax"), AppIcon::payments, accent, children);
    }));
    // The record the screens hold was read at the start; a sale or a shift
    // close since may have stored the module's serial and terminal id in it.
    // The fields follow the stored record once it is read again.
    reloadRecord();
}

OnlinePaymentTaxSection::~OnlinePaymentTaxSection()
{
    // Frees the struct alone; the controllers it points to are children of the section and are
    // deleted by Qt afterwards.
    delete _fields;
}

void OnlinePaymentTaxSection::save()
{
    const QString vatTyped = _fields->vat->text().trimmed();
    // A text that readNumber() cannot read counts as 0, which vatText() shows as an empty field.
    const double vat = SettingsParts::readNumber(vatTyped).value_or(0);
    // A VAT share is p / (p + 100) of a price: -100 and below give no share.
    if (vat <= -100) {
        ShowToast::error(this, appText(QStringLiteral("vatPercentInvalid")));
        return;
    }
    // Only what was typed goes on top of the stored record (D56): what an
    // action stored meanwhile stays.
    const Fields& f = *_fields;
    // No value here means "not typed into". A typed field carries its text even when that is
    // empty, so clearing it stores an empty text instead of leaving the former one.
    const std::optional<QString> inn = f.typedInto(0) ? std::optional(f.inn->text().trimmed()) : std::nullopt;
    const std::optional<QString> url = f.typedInto(1) ? std::optional(f.url->text().trimmed()) : std::nullopt;
    const std::optional<QString> serial = f.typedInto(2) ? std::optional(f.serial->text().trimmed()) : std::nullopt;
    // The coordinates need flags of their own, because "no value" is a result for them: a typed
    // text that gives no number removes the stored coordinate. Without the flag this would look
    // the same as an untouched field.
    const bool latitudeTyped = f.typedInto(3);
    const bool longitudeTyped = f.typedInto(4);
    const bool vatTypedInto = f.typedInto(5);
    const std::optional<double> latitude = SettingsParts::readNumber(f.latitude->text());
    const std::optional<double> longitude = SettingsParts::readNumber(f.longitude->text());
    SettingsParts::storeAndConfirm(
        this,
        [=](AppModel& record) {
            // The change works on copies and uses neither the section nor f, so it does not need
            // the sheet to be open when it is applied. It starts from the record handed to it, and
            // fields not typed into keep what that record holds.
            if (inn)
                record.shopInn = *inn;
            if (url)
                record.fiscalDriveUrl = *url;
            if (serial)
                record.fiscalSerialNumber = *serial;
            if (latitudeTyped)
                record.latitude = latitude;
            if (longitudeTyped)
                record.longitude = longitude;
            if (vatTypedInto)
                record.vatValue = vat;
        },
        appText(QStringLiteral("save")), QStringLiteral("payment-tax"));
}

void OnlinePaymentTaxSection::checkStatus()
{
    Async::unawaited(
        [](QPointer<OnlinePaymentTaxSection> self) -> QCoro::Task<> {
            // The controller gets a copy of the record as it is when the button is tapped, and
            // text typed but not saved is not part of it.
            PaymentController controller(fiscalScreenOf(self), std::make_shared<AppModel>(SettingsParts::currentRecord()));
            const std::optional<QposFiscalInfo> info = co_await controller.checkFiscalStatus();
            // Comes before the test of self, so that the other screens follow the record also when
            // this sheet was closed during the call.
            reloadRecord(); // the module's terminal id may have been stored
            if (!self)
                co_return;
            if (!info) {
                ShowToast::error(self, appText(QStringLiteral("fmNoConnection")));
                co_return;
            }
            // A module that reports no serial number must not wipe the stored one.
            if (!info->serialNumber.isEmpty()) {
                const QString serial = info->serialNumber;
                SettingsParts::Change change = [serial](AppModel& r) { r.fiscalSerialNumber = serial; };
                co_await SettingsParts::storeRecord(std::move(change));
            }
            // Tested a second time, because storing the serial was another wait during which the
            // sheet may have closed.
            if (self)
                ShowToast::success(self, statusText(*info));
        }(QPointer<OnlinePaymentTaxSection>(this)),
        QStringLiteral("fiscal-status"));
}

void OnlinePaymentTaxSection::sync()
{
    Async::unawaited(
        [](QPointer<OnlinePaymentTaxSection> self) -> QCoro::Task<> {
            PaymentController controller(fiscalScreenOf(self), std::make_shared<AppModel>(SettingsParts::currentRecord()));
            co_await controller.syncFiscalReceipts();
            // Done without asking for self: the record is shared by the screens, so it is read
            // again whether or not this sheet is still open.
            reloadRecord();
        }(QPointer<OnlinePaymentTaxSection>(this)),
        QStringLiteral("fiscal-sync"));
}

void OnlinePaymentTaxSection::closeDay()
{
    // The work has two steps: the dialog, and from its confirm handler the call to the module. The
    // pointer is taken before the dialog opens, and if the sheet is gone when the answer comes,
    // the day is not closed.
    QPointer<OnlinePaymentTaxSection> self(this);
    Async::unawaited(showConfirmDialog(
                         this,
                         [self] {
                             if (!self)
                                 return;
                             Async::unawaited(
                                 [](QPointer<OnlinePaymentTaxSection> self) -> QCoro::Task<> {
                                     // The record is read here, after the answer, so the
                                     // controller does not work with one from before the dialog.
                                     PaymentController controller(
                                         fiscalScreenOf(self), std::make_shared<AppModel>(SettingsParts::currentRecord()));
                                     co_await controller.closeFiscalDay();
                                     reloadRecord();
                                 }(self),
                                 QStringLiteral("fiscal-z-report"));
                         },
                         appText(QStringLiteral("closeZReportConfirm"))),
                     QStringLiteral("fiscal-z-report-confirm"));
}

void OnlinePaymentTaxSection::detect()
{
    const AppModel record = SettingsParts::currentRecord();
    // Takes the stored url, not a text still unsaved in the field; a record without one gets the
    // FDS default. The value is read before the coroutine starts and passed in, so the section is
    // not needed for it later.
    const QString url = record.fiscalDriveUrl.value_or(defaultUrl(QStringLiteral("fds")));
    Async::unawaited(
        [](QPointer<OnlinePaymentTaxSection> self, QString url) -> QCoro::Task<> {
            FdsService service(url);
            const auto listed = co_await service.listDevices();
            if (!self)
                co_return;
            // A failed call, missing data and an empty list share one message. The test also
            // guards first() below, which must not be called on an empty list.
            if (!listed.success || !listed.data || listed.data->isEmpty()) {
                ShowToast::error(self, QStringLiteral("FM topilmadi"));
                co_return;
            }
            // With several drives connected the first one listed is taken.
            const FdsDeviceInfo device = listed.data->first();
            // lock() and the label on the FDS card read this id back through getFactoryId().
            co_await FdsSecretDB().saveFactoryId(device.factoryId);
            if (self)
                ShowToast::success(self, QStringLiteral("FM topildi: ") + device.factoryId.left(12)
                                             + QStringLiteral("... (") + device.appletVersion + QLatin1Char(')'));
        }(QPointer<OnlinePaymentTaxSection>(this), url),
        QStringLiteral("fds-detect"));
}

void OnlinePaymentTaxSection::lock()
{
    const AppModel record = SettingsParts::currentRecord();
    const QString url = record.fiscalDriveUrl.value_or(defaultUrl(QStringLiteral("fds")));
    Async::unawaited(
        [](QPointer<OnlinePaymentTaxSection> self, QString url) -> QCoro::Task<> {
            FdsSecretDB secrets;
            const std::optional<QString> factoryId = co_await secrets.getFactoryId();
            // The id is stored by detect(). Without it there is no drive to name in the lock call,
            // so the user is sent to that step first and nothing is changed.
            if (!factoryId || factoryId->isEmpty()) {
                if (self)
                    ShowToast::error(self, QStringLiteral("Avval FM ni aniqlang"));
                co_return;
            }
            const QString key = FdsSecretDB::generateLockKey();
            // The service is made with the factory id here, unlike in detect(), where the id is
            // not known yet.
            FdsService service(url, *factoryId);
            const auto locked = co_await service.lockPos(*factoryId, key);
            // A refused lock returns before the new key is stored, so a key kept from an earlier
            // lock is not replaced by one the drive never accepted.
            if (!locked.success) {
                if (self)
                    ShowToast::error(self, QStringLiteral("POS Lock xato: ") + locked.errorText());
                co_return;
            }
            co_await secrets.saveSecretKey(key);
            if (self)
                ShowToast::success(self, QStringLiteral("POS Lock muvaffaqiyatli"));
        }(QPointer<OnlinePaymentTaxSection>(this), url),
        QStringLiteral("fds-lock"));
}
