// The administrator's PIN sheet. The current PIN must match the stored one
// (stored as a hash, or in clear by older versions) before a new one is
// taken; a new PIN is four digits and is stored hashed.

#include "ui/screens/settings/settings_layout.h"
#include "ui/screens/settings/settings_sections.h"

#include "core/config/app_text.h"
#include "core/utils/async.h"
#include "core/utils/pin_hash.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

AppTextField* adminPinField(const AppColors& colors, TextController* controller, const QString& hint,
                            const QString& name)
{
    AppTextField::Options o;
    o.maxLines = 1;
    o.controller = controller;
    o.colors = colors;
    o.hint = hint;
    o.maxLength = 4;
    o.numberKeypad = true;
    o.borderColor = colors.dividerColor();
    auto* field = new AppTextField(o);
    field->setObjectName(name);
    if (auto* line = qobject_cast<QLineEdit*>(field->editor()))
        line->setEchoMode(QLineEdit::Password);
    return field;
}

// Whether the typed current PIN is the stored one; an empty store is matched
// by an empty entry only.
bool adminPinMatches(const QString& stored, const QString& typed)
{
    if (stored.isEmpty())
        return typed.isEmpty();
    return PinHash::matches(stored, typed);
}

} // namespace

AdminSettingsSection::AdminSettingsSection(QWidget* parent)
    : QWidget(parent)
    , _old(new TextController(QString(), this))
    , _new(new TextController(QString(), this))
{
    setObjectName(QStringLiteral("AdminSettingsSection"));
    const AppColors colors = AppStateSource::currentColors();
    const auto t = [](const char* key) { return appText(QString::fromLatin1(key)); };

    auto* columns = new QWidget;
    auto* grid = new QGridLayout(columns);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->addWidget(SettingsParts::label(colors, t("oldPincodeLabel")), 0, 0);
    grid->addWidget(SettingsParts::label(colors, t("newPincodeLabel")), 0, 1);
    grid->addWidget(adminPinField(colors, _old, t("oldPincodeHint"), QStringLiteral("oldPinField")), 1, 0);
    grid->addWidget(adminPinField(colors, _new, t("enterNewPincode"), QStringLiteral("newPinField")), 1, 1);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);

    auto* card = new SettingsCard(colors, {SettingsParts::label(colors, t("employeePasswordLabel"), true), columns});
    card->column()->setAlignment(Qt::AlignTop);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsSectionWrapper(colors, t("adminSettings"), AppIcon::keyboard, QColor(0x3F, 0x51, 0xB5),
                                                 {card, SettingsParts::saveButton(colors, [this] { save(); })}));
}

void AdminSettingsSection::save()
{
    if (_saving)
        return;
    const QString oldPin = _old->text().trimmed();
    const QString newPin = _new->text().trimmed();
    const AppModel record = SettingsParts::currentRecord();
    if (!newPin.isEmpty() && !adminPinMatches(record.pincode, oldPin)) {
        ShowToast::error(this, appText(QStringLiteral("incorrectPincode")));
        return;
    }
    // A new PIN is typed on the PIN page's digit pad, so anything but four
    // digits could never be entered there again: refuse it and keep the
    // fields as typed.
    if (!newPin.isEmpty() && !PinHash::isWellFormed(newPin)) {
        ShowToast::error(this, appText(QStringLiteral("pincodeFourDigits")));
        return;
    }
    SettingsParts::Change change = [](AppModel&) {};
    if (!newPin.isEmpty()) {
        const QString hashed = PinHash::hash(newPin, {PinHash::newSalt(), PinHash::defaultIterations()});
        change = [hashed](AppModel& r) { r.pincode = hashed; };
    }
    SettingsParts::storeAndConfirm(
        this, std::move(change), appText(QStringLiteral("savedSuccessfully")), QStringLiteral("admin-pin"),
        [this] {
            _new->clear();
            _old->clear();
        },
        [this](bool busy) { _saving = busy; });
}
