// The shop's own texts, its logo and the two printers chosen by hand. Its
// save button is the one settings save that writes an audit entry; the
// entry holds the whole record with every secret (the PIN, the bot token)
// blanked.

#include "ui/screens/settings/settings_layout.h"
#include "ui/screens/settings/settings_sections.h"

#include "core/config/app_text.h"
#include "core/database/app_state_database.h"
#include "core/services/logger_service.h"
#include "core/services/printing/print_service.h"
#include "core/utils/async.h"
#include "providers/printer_devices_provider.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/custom_popup_menu.h"
#include "providers/app_state_provider.h"
#include "ui/widgets/provider_views.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The logo box: the picture scaled to cover it, or an icon and a text.
class GeneralLogoBox : public SimpleButton {
public:
    // The picture is loaded once, here, and the path is kept beside it. An empty path gives a null
    // picture and so does a file that cannot be read; the kept path lets paintEvent tell the two
    // cases apart.
    GeneralLogoBox(const AppColors& colors, const QString& path)
        : _colors(colors)
        , _path(path)
        , _picture(path.isEmpty() ? QImage() : QImage(path))
    {
        setObjectName(QStringLiteral("shopLogoBox"));
        setFixedHeight(160);
        setCursor(Qt::PointingHandCursor);
    }

    // The delete button, kept in the upper right corner.
    void setCorner(QWidget* corner)
    {
        // Stores the button without placing it: the move happens in resizeEvent, so the corner has
        // to be set before the box gets its size. raise() puts it above the box's other children.
        _corner = corner;
        _corner->adjustSize();
        _corner->raise();
    }

protected:
    // Lets the base class handle the new size, then keeps the button 10 pixels from the top and
    // right edges: in a box 400 wide, a button 30 wide goes to x = 400 - 30 - 10 = 360. Without a
    // logo no corner is set and the pointer stays null.
    void resizeEvent(QResizeEvent* event) override
    {
        SimpleButton::resizeEvent(event);
        if (_corner)
            _corner->move(width() - _corner->sizeHint().width() - 10, 10);
    }
    // Draws the whole box without calling the base class. After the frame comes one of three
    // contents: the picture, nothing when a path is set but its file gave no picture, or the
    // upload icon and text when no logo is chosen.
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath clip;
        clip.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
        p.setPen(QPen(_colors.dividerColor(), 1));
        p.setBrush(_colors.scaffoldBgColor());
        p.drawPath(clip);
        if (!_picture.isNull()) {
            // The scaled picture may be larger than the box, so it is clipped to the rounded
            // frame. A 200 x 100 picture in a 400 x 160 box is scaled by 2, the larger of 2 and
            // 1.6, to 400 x 200; drawn at y = (160 - 200) / 2 = -20, it loses 20 pixels at the top
            // and at the bottom.
            p.setClipPath(clip);
            const QImage scaled = _picture.scaled(size(), Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
            p.drawImage(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled);
            return;
        }
        if (!_path.isEmpty())
            return;
        // At the fixed height of 160 the icon takes y = 46 to 82 and the text starts at 88, so the
        // pair sits around the middle.
        const QRect icon(width() / 2 - 18, height() / 2 - 34, 36, 36);
        p.drawPixmap(icon, appIconPixmap(AppIcon::upload, 36, _colors.secondaryColor(), devicePixelRatioF()));
        p.setPen(_colors.secondaryColor());
        p.setFont(AppFonts::medium(14));
        p.drawText(QRect(0, height() / 2 + 8, width(), 24), Qt::AlignCenter, appText(QStringLiteral("uploadImage")));
    }

private:
    AppColors _colors;
    QString _path;
    QImage _picture;
    QWidget* _corner = nullptr;
};

// A read-only field in a pop-up menu: the printer icon, the chosen name (or
// "print" as hint) and a tick while a name is chosen.
QWidget* generalPrinterMenu(const AppColors& colors, const QString& name, TextController* text,
                            const QList<PrinterInfo>& printers, std::function<void(std::optional<PrinterInfo>)> onPick)
{
    AppTextField::Options o;
    o.maxLines = 1;
    o.controller = text;
    o.colors = colors;
    o.hint = name.isEmpty() ? appText(QStringLiteral("print")) : name;
    o.pickerMode = true;
    o.prefixIcon = AppIcon::printer;
    o.borderColor = colors.dividerColor();
    auto* field = new AppTextField(o);
    // Clicks pass through the field to the menu around it; the text field would otherwise take
    // them first.
    field->setAttribute(Qt::WA_TransparentForMouseEvents);
    QList<CustomPopupItem> items;
    // This entry calls onPick with no value, so "cancel" means "no printer" and not just "close
    // the menu". The entries hold onPick and the printer by value, as they are used after this
    // call has returned.
    items.append({appText(QStringLiteral("cancel")), AppIcon::cancel, [onPick] { onPick(std::nullopt); }, {}});
    for (const PrinterInfo& printer : printers)
        items.append({printer.name, AppIcon::printer, [onPick, printer] { onPick(printer); }, {}});
    return new CustomPopupMenu(field, colors, items);
}

} // namespace

// Holds what the sheet edits, apart from the widgets, so that typed text and picked printers
// outlast a rebuild of the page. The controllers are children of the section; deleting this struct
// frees none of them.
struct GeneralSettingsSection::Fields {
    TextController* shopName;
    TextController* address;
    TextController* phone;
    TextController* bye;
    TextController* receiptPrinter;
    TextController* generalPrinter;
    // The picks as url and name. save() reads these, not the two printer controllers, whose text
    // carries no url.
    PrinterInfo receipt;
    PrinterInfo general;
};

// Works on a Json copy, so the record itself keeps its secrets. The PIN is overwritten outright,
// while the bot token is blanked only where one is present and not null: the entry still tells a
// record with a token from one without. A further secret added to AppModel::toJson() would reach
// the audit entry unless it is blanked here as well.
QString GeneralSettingsSection::auditText(const AppModel& model)
{
    Json j = model.toJson();
    j["pincode"] = "";
    if (j.contains("telegramBotToken") && !j["telegramBotToken"].is_null())
        j["telegramBotToken"] = "";
    return json::dumpString(j);
}

GeneralSettingsSection::GeneralSettingsSection(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("GeneralSettingsSection"));
    const AppModel record = SettingsParts::currentRecord();
    // Filled by position, so the order has to match the members of Fields. Two controllers swapped
    // by mistake would still compile, since all six have the same type.
    _fields = new Fields{
        new TextController(record.shopName.value_or(QString()), this),
        new TextController(record.shopAddress.value_or(QString()), this),
        new TextController(record.printPhone.value_or(QString()), this),
        new TextController(record.byeText.value_or(QString()), this),
        new TextController(record.refresh, this),
        new TextController(record.generalPrintName.value_or(QString()), this),
        PrinterInfo{},
        PrinterInfo{},
    };
    // The record keeps the receipt printer's url in token and its name in refresh; save() writes
    // them back the same way.
    _fields->receipt.url = record.token;
    _fields->receipt.name = record.refresh;
    _fields->general.url = record.generalPrintUrl.value_or(QString());
    _fields->general.name = record.generalPrintName.value_or(QString());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(SettingsParts::rebuilt([this](const AppColors& colors) -> QWidget* {
        // Read again on each build, unlike the record above, because the logo path has to be the
        // one stored now. The text controllers are not refilled here, so a rebuild leaves typed
        // text alone.
        const AppModel record = SettingsParts::currentRecord();
        const auto t = [](const char* key) { return appText(QString::fromLatin1(key)); };
        struct TextRow {
            const char* label;
            const char* hint;
            TextController* text;
            const char* name;
        };
        // A further text needs a row here, a controller in Fields and a line in save().
        const QList<TextRow> rows = {
            {"shopName", "shopNameHint", _fields->shopName, "shopNameField"},
            {"shopAddressLabel", "shopAddressHint", _fields->address, "shopAddressField"},
            {"phoneForPrintLabel", "enterPhoneNumber", _fields->phone, "printPhoneField"},
            {"orderCheckByeText", "orderCheckByeTextHint", _fields->bye, "byeTextField"},
        };
        QList<QWidget*> texts;
        for (const TextRow& r : rows)
            texts << SettingsParts::labelled(colors, t(r.label),
                                             SettingsParts::field(colors, r.text, t(r.hint), QString::fromLatin1(r.name)));

        const QString path = record.imagePath.value_or(QString());
        auto* logo = new GeneralLogoBox(colors, path);
        logo->setOnTap([this] { pickLogo(); });
        if (!path.isEmpty()) {
            auto* remove = new SimpleButton(logo);
            remove->setObjectName(QStringLiteral("shopLogoDelete"));
            remove->setCursor(Qt::PointingHandCursor);
            auto* icon = new QLabel;
            icon->setPixmap(appIconPixmap(AppIcon::trash, 22, QColor(0xF4, 0x43, 0x36), icon->devicePixelRatioF()));
            icon->setStyleSheet(QStringLiteral("background: white; border-radius: 8px; padding: 4px;"));
            remove->setChild(icon);
            // Takes effect at once, without the save button. The handler captures nothing, so it
            // depends on neither the box nor the section.
            remove->setOnTap([] {
                SettingsParts::storeNow([](AppModel& r) { r.imagePath = std::nullopt; }, QStringLiteral("shop-logo"));
            });
            logo->setCorner(remove);
        }

        // The two menus over the system's printers. When the printers cannot
        // be listed (no print service on this till) the menus still offer
        // "cancel", and a line says why no printer is offered.
        const auto menus = [this, colors, t](const QList<PrinterInfo>& devices,
                                             const std::optional<QString>& listError) -> QWidget* {
                // Runs again when the printer list changes, so the names come from _fields, where
                // a pick not yet saved lives on. colors and t are captured by value because the
                // builder has returned by then.
                auto* w = new QWidget;
                auto* v = new QVBoxLayout(w);
                v->setContentsMargins(0, 0, 0, 0);
                v->setSpacing(8);
                auto* receipt = generalPrinterMenu(colors, _fields->receipt.name, _fields->receiptPrinter, devices,
                                                   [this](std::optional<PrinterInfo> printer) {
                                                       // A picked receipt printer waits in _fields until
                                                       // save() stores it, while clearing it is stored at
                                                       // once. The general printer below is stored at once
                                                       // in both cases.
                                                       if (printer) {
                                                           _fields->receipt = *printer;
                                                           _fields->receiptPrinter->setText(printer->name);
                                                           return;
                                                       }
                                                       // The pick is emptied along with the stored record;
                                                       // otherwise a later save() would write the old
                                                       // printer back.
                                                       _fields->receipt = PrinterInfo{};
                                                       _fields->receiptPrinter->clear();
                                                       SettingsParts::storeNow(
                                                           [](AppModel& r) {
                                                               r.token.clear();
                                                               r.refresh.clear();
                                                           },
                                                           QStringLiteral("receipt-printer"));
                                                   });
                receipt->setObjectName(QStringLiteral("receiptPrinterMenu"));
                auto* general = generalPrinterMenu(colors, _fields->general.name, _fields->generalPrinter, devices,
                                                   [this](std::optional<PrinterInfo> printer) {
                                                       _fields->general = printer.value_or(PrinterInfo{});
                                                       _fields->generalPrinter->setText(_fields->general.name);
                                                       SettingsParts::storeNow(
                                                           [printer](AppModel& r) {
                                                               // Url and name are set or unset together, and "no
                                                               // printer" is stored as no value, not as an empty
                                                               // text.
                                                               r.generalPrintUrl = printer ? std::optional(printer->url)
                                                                                           : std::nullopt;
                                                               r.generalPrintName = printer ? std::optional(printer->name)
                                                                                            : std::nullopt;
                                                           },
                                                           QStringLiteral("general-printer"));
                                                   });
                general->setObjectName(QStringLiteral("generalPrinterMenu"));
                v->addWidget(SettingsParts::label(colors, t("printing")));
                v->addWidget(receipt);
                v->addWidget(SettingsParts::label(colors, t("generalPrint")));
                v->addWidget(general);
                if (listError) {
                    auto* why = new QLabel(t("printersUnavailable"));
                    why->setObjectName(QStringLiteral("printersUnavailable"));
                    why->setWordWrap(true);
                    why->setFont(AppFonts::regular(13));
                    why->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::warning().name()));
                    v->addWidget(why);
                    // The printing system's own words, beneath ours.
                    auto* said = new QLabel(*listError);
                    said->setObjectName(QStringLiteral("printersUnavailableDetail"));
                    said->setWordWrap(true);
                    said->setFont(AppFonts::regular(11));
                    said->setTextInteractionFlags(Qt::TextSelectableByMouse);
                    said->setStyleSheet(QStringLiteral("color: #5F6368;"));
                    v->addWidget(said);
                }
                return w;
        };
        auto* printers = new ProviderDataView(globalContainer(), ProviderDataView::Form::view,
                                              printerDevicesProvider.name());
        // A list that is there wins over an error, and the loading view shows when there is
        // neither. The captures are copies, since this runs again after the builder has returned.
        const auto showPrinters = [printers, menus] {
            const AsyncValue<QList<PrinterInfo>> value = printers->watcher()->watch(printerDevicesProvider);
            if (value.hasValue())
                printers->showValue(menus(*value.value(), std::nullopt));
            else if (value.hasError())
                printers->showValue(menus({}, value.errorText()));
            else
                printers->showLoading();
        };
        // With printers as the context object the connection ends together with the view. The
        // direct call after it shows the present state without waiting for a signal.
        QObject::connect(printers->watcher(), &ProviderWatcher::changed, printers, showPrinters);
        showPrinters();

        QList<QWidget*> children;
        children << new SettingsCard(colors, texts);
        children << new SettingsCard(colors, {SettingsParts::label(colors, t("shopLogoLabel")), logo});
        children << new SettingsCard(colors, {printers});
        children << SettingsParts::saveButton(colors, [this] { save(); });
        // The cast picks out the cards and passes over the save button.
        for (QWidget* card : children)
            if (auto* c = qobject_cast<SettingsCard*>(card))
                c->column()->setAlignment(Qt::AlignTop);
        return new SettingsSectionWrapper(colors, t("generalSettings"), AppIcon::receipt, QColor(0x60, 0x7D, 0x8B),
                                          children);
    }));
}

GeneralSettingsSection::~GeneralSettingsSection()
{
    // Runs before the base class deletes the section's children. The struct holds the controllers
    // as plain pointers, so they are freed once, by Qt.
    delete _fields;
}

void GeneralSettingsSection::pickLogo()
{
    // Opened without a nested event loop: the choice arrives as a signal.
    auto* dialog = new QFileDialog(this);
    dialog->setObjectName(QStringLiteral("shopLogoChooser"));
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this, [](const QString& file) {
        if (file.isEmpty())
            return;
        // Stores the path alone, without copying the picture. The file is read from its place
        // whenever the logo box is built; if it has been moved or deleted, the box shows an empty
        // frame with the delete button.
        SettingsParts::storeNow([file](AppModel& r) { r.imagePath = file; }, QStringLiteral("shop-logo"));
    });
    dialog->open();
}

void GeneralSettingsSection::save()
{
    // The values are copied out of _fields first, because the change may be applied after the
    // sheet has closed and _fields is deleted.
    const QString shopName = _fields->shopName->text().trimmed();
    const QString phone = _fields->phone->text().trimmed();
    const QString address = _fields->address->text().trimmed();
    const QString bye = _fields->bye->text().trimmed();
    const auto receipt = _fields->receipt;
    const auto general = _fields->general;
    SettingsParts::Change change = [=](AppModel& record) {
        // An emptied field is stored as an empty text, not as an unset value.
        record.shopName = shopName;
        record.printPhone = phone;
        record.shopAddress = address;
        record.byeText = bye;
        record.token = receipt.url;
        record.refresh = receipt.name;
        // An empty name means that no general printer is chosen, and "cancel" in the menu has
        // stored that already. Writing it here would turn unset values into empty texts.
        if (!general.name.isEmpty()) {
            record.generalPrintUrl = general.url;
            record.generalPrintName = general.name;
        }
    };
    // The coroutine gets its data as parameters, not as captures: the lambda object is gone soon
    // after the call, while parameters live in the coroutine's frame and stay valid across each
    // co_await.
    Async::unawaited(
        [](QPointer<GeneralSettingsSection> self, SettingsParts::Change change) -> QCoro::Task<> {
            const AppModel record = co_await AppStateDatabase().changeApp(std::move(change));
            LoggerService::Entry entry;
            entry.itemId = QStringLiteral("app_settings");
            entry.newValue = auditText(record);
            co_await LoggerService::save(ActionType::update, LogType::app, std::move(entry));
            // Comes after the store, so that screens reading the provider again find the new
            // record. The container may be gone after the waits, hence the check.
            if (hasGlobalContainer())
                globalContainer().invalidate(appStateProvider);
            // The sheet may have been closed meanwhile; the store and the audit entry stand, and
            // just the message is left out.
            if (self)
                ShowToast::success(self, appText(QStringLiteral("savedSuccessfully")));
        }(QPointer<GeneralSettingsSection>(this), std::move(change)),
        QStringLiteral("general-settings"));
}
