// The printing sheet: four switches that save at once, then the kitchen,
// badge and receipt sizes that the save button stores (a text that is not
// a number stores the size's default; a badge size only a number above 0).

#include "ui/screens/settings/settings_layout.h"
#include "ui/screens/settings/settings_sections.h"

#include "core/config/app_text.h"
#include "core/services/printer_multiple_services.h"
#include "core/utils/async.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/app_text_field.h"

#include <QPointer>
#include <QVBoxLayout>

// Exactly one of member and badge is set, and save() tells the two kinds of size apart by that.
// The fallback counts for member sizes only; badge entries carry 0 there.
struct ReceiptSettingsSection::SizeField {
    QString key; // label key, also the field's object name
    double AppModel::*member = nullptr;
    std::optional<double> AppModel::*badge = nullptr; // the badge sizes
    double fallback = 0;
    TextController* text = nullptr;
};

ReceiptSettingsSection::ReceiptSettingsSection(QWidget* parent)
    : QWidget(parent)
    , _fields(new QList<SizeField>)
{
    setObjectName(QStringLiteral("ReceiptSettingsSection"));
    const AppModel record = SettingsParts::currentRecord();
    // The input starts with the stored value. The fallback is not shown: save() uses it for a text
    // that is not a number, so an emptied receipt width is stored as 72.
    const auto add = [&](const char* key, double AppModel::*member, double fallback) {
        _fields->append({QString::fromLatin1(key), member, nullptr, fallback,
                         new TextController(SettingsParts::decimalText(record.*member), this)});
    };
    // A badge size can be missing from the record. The shown value then only fills the input, for
    // example 60 as "60.0", and reaches the record only through save().
    const auto addBadge = [&](const char* key, std::optional<double> AppModel::*member, double shown) {
        _fields->append({QString::fromLatin1(key), nullptr, member, 0,
                         new TextController(SettingsParts::decimalText((record.*member).value_or(shown)), this)});
    };
    // The sheet below picks these entries by index: 0 and 1 for the kitchen, 2 and 3 for the
    // badge, 4 to 11 for the receipt. An entry put in between shifts all later ones, so the
    // sizeField numbers must change with it.
    add("kitchenFontSize", &AppModel::kitchenFontSize, 10);
    add("kitchenBoldSize", &AppModel::kitchenBoldSize, 12);
    addBadge("badgeWidth", &AppModel::badgeWidth, 60);
    addBadge("badgeHeight", &AppModel::badgeHeight, 40);
    add("receiptMainText", &AppModel::receiptFontSize, 9);
    add("receiptBoldText", &AppModel::receiptBoldSize, 9);
    add("receiptHeader", &AppModel::receiptHeaderSize, 16);
    add("receiptSmallText", &AppModel::receiptSmallSize, 7.5);
    add("receiptTotalSum", &AppModel::receiptTotalSize, 18);
    add("receiptOrderNumber", &AppModel::receiptOrderNumSize, 12);
    add("receiptLineSpacing", &AppModel::receiptRowSpacing, 4);
    add("receiptWidth", &AppModel::receiptWidth, 72);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // This function builds the sheet anew on a rebuild, which lets the badge card come and go with
    // its switch. The text controllers are made outside it, so sizes that are typed but not yet
    // saved outlast a rebuild.
    layout->addWidget(SettingsParts::rebuilt([this](const AppColors& colors) -> QWidget* {
        // The record is read again for each build; the one from the constructor would bring back
        // old switch positions.
        const AppModel record = SettingsParts::currentRecord();
        const auto t = [](const char* key) { return appText(QString::fromLatin1(key)); };
        // It holds colors by reference, so it must not be kept or called after this build has
        // returned.
        const auto sizeField = [this, &colors](int index) -> QWidget* {
            const SizeField& f = (*_fields)[index];
            return SettingsParts::labelled(colors, appText(f.key),
                                           SettingsParts::field(colors, f.text, QString(), f.key, true));
        };

        struct Switch {
            const char* title;
            const char* subtitle;
            bool AppModel::*member;
        };
        // Each entry names its flag by a member pointer, so a single handler serves all the
        // switches and a new one needs just another entry here.
        const QList<Switch> switches = {
            {"showMxikOnReceipt", "showMxikOnReceiptDesc", &AppModel::printMxik},
            {"badgePrint", "badgePrintDesc", &AppModel::badgePrint},
            {"noCutCategoryPrint", "noCutCategoryPrintDesc", &AppModel::noCutCategoryPrint},
            {"kitchenShowPrice", "kitchenShowPriceDesc", &AppModel::kitchenShowPrice},
        };
        QList<QWidget*> switchRows;
        for (const Switch& s : switches) {
            if (!switchRows.isEmpty())
                switchRows << SettingsParts::divider(colors);
            auto* tile = new SwitchTile(colors, t(s.title), t(s.subtitle), record.*(s.member),
                                        [member = s.member](bool on) {
                                            // The change touches this one flag, so flipping a
                                            // switch does not store the sizes typed so far. The
                                            // member pointer is copied into the handler because
                                            // the table is gone when the switch is flipped.
                                            SettingsParts::storeNow([member, on](AppModel& r) { r.*member = on; },
                                                                    QStringLiteral("receipt-switch"));
                                        });
            // The object name is built from the title key: "badgePrint" gives "badgePrintSwitch".
            tile->setObjectName(QString::fromLatin1(s.title) + QStringLiteral("Switch"));
            switchRows << tile;
        }
        QList<QWidget*> children;
        children << new SettingsCard(colors, switchRows);
        // The null entry keeps the third column free, so these two fields are as wide as those in
        // the rows of three.
        children << new SettingsCard(colors, {SettingsParts::label(colors, t("kitchenReceiptSettings"), true),
                                              SettingsParts::row({sizeField(0), sizeField(1), nullptr})});
        // Fields 2 and 3 stay in _fields while the card is hidden; the change in save() leaves
        // them out by the same flag.
        if (record.badgePrint) {
            AppPrimaryButton::Options o;
            o.colors = colors;
            o.title = t("badgeTest");
            o.onTap = [] {
                // The coroutine lambda must stay without captures: its closure is destroyed at the
                // end of this statement, while the coroutine may still be waiting for the printer
                // service.
                Async::unawaited(
                    []() -> QCoro::Task<> { co_await PrinterMultipleServices().testBadgePreview(); }(),
                    QStringLiteral("badge-test"));
            };
            auto* test = new AppPrimaryButton(o);
            test->setObjectName(QStringLiteral("badgeTestButton"));
            test->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
            auto* badge = new SettingsCard(colors, {SettingsParts::label(colors, QStringLiteral("Badge"), true),
                                                    SettingsParts::row({sizeField(2), sizeField(3), test})});
            badge->setObjectName(QStringLiteral("badgeCard"));
            children << badge;
        }
        children << new SettingsCard(colors, {SettingsParts::label(colors, t("receiptSettings"), true),
                                              SettingsParts::row({sizeField(4), sizeField(5), sizeField(6)}),
                                              SettingsParts::row({sizeField(7), sizeField(8), sizeField(9)}),
                                              SettingsParts::row({sizeField(10), sizeField(11), nullptr})});
        children << SettingsParts::saveButton(colors, [this] { save(); });
        return new SettingsSectionWrapper(colors, t("receiptSettings"), AppIcon::printer, QColor(0x79, 0x55, 0x48),
                                          children);
    }));
}

// SizeField is only defined in this source file, so the list has to be deleted here, where the
// type is complete.
ReceiptSettingsSection::~ReceiptSettingsSection()
{
    delete _fields;
}

// The inputs are turned into plain values first and only those go to the store. The change runs
// later, when the section and its controllers may be gone, so it must not read the fields itself.
void ReceiptSettingsSection::save()
{
    // The sizes as typed now; the badge sizes count while badges print.
    struct Typed {
        double AppModel::*member;
        std::optional<double> AppModel::*badge;
        double value;
    };
    QList<Typed> typed;
    for (const SizeField& f : *_fields) {
        const std::optional<double> value = SettingsParts::readNumber(f.text->text());
        // A plain size always gives an entry: "7.5" is taken as typed, while "abc" or an empty
        // text in the receipt header becomes 16.
        if (f.member)
            typed.append({f.member, nullptr, value.value_or(f.fallback)});
        else if (value && *value > 0)
            typed.append({nullptr, f.badge, *value});
    }
    SettingsParts::storeAndConfirm(
        this,
        [typed](AppModel& record) {
            for (const Typed& t : typed) {
                // The flag is read from the record being changed, not from the one the sheet was
                // built with, so a switch flipped in the meantime counts.
                if (t.member)
                    record.*(t.member) = t.value;
                else if (record.badgePrint)
                    record.*(t.badge) = t.value;
            }
        },
        appText(QStringLiteral("save")), QStringLiteral("receipt-settings"));
}
