// The order rules: five switches that save at once and the largest discount
// in per cent, saved when its field is left or submitted (clamped to 0..100;
// a text that is not a number brings the stored value back).

#include "ui/screens/settings/settings_layout.h"
#include "ui/screens/settings/settings_sections.h"

#include "core/config/app_text.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/virtual_keyboard.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <cmath>

// Whole numbers come out without a decimal part: 15.0 equals its own truncation and gives "15",
// while 12.5 does not and goes to decimalText. The text fills the field at the start, after a save
// and after a rejected entry.
QString OrderSettingsSection::formatPercent(double value)
{
    // Infinity also equals its own truncation, so the finite test has to come first. The 1e15
    // bound keeps the value well inside the range of qint64 before the cast.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15)
        return QString::number(qint64(value));
    const QString text = SettingsParts::decimalText(value);
    return text;
}

// A comma counts as the decimal mark: " 12,5 " is trimmed and becomes "12.5" before parsing. The
// range is not checked here; saveDiscount clamps the result.
std::optional<double> OrderSettingsSection::readPercent(const QString& text)
{
    QString t = text.trimmed();
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    return SettingsParts::readNumber(t);
}

OrderSettingsSection::OrderSettingsSection(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("OrderSettingsSection"));
    const AppModel record = SettingsParts::currentRecord();
    const AppColors colors = AppStateSource::currentColors();
    const auto t = [](const char* key) { return appText(QString::fromLatin1(key)); };
    _discount = new TextController(formatPercent(record.maxDiscountPercent), this);

    // Ties a text key to the bool field it controls. The two need not share a name:
    // allowDecreaseCashier drives canCahierDecrease.
    struct Rule {
        const char* title;
        bool AppModel::*member;
    };
    const QList<Rule> rules = {
        {"firstDecrease", &AppModel::firstDecrease},
        {"allowCloseWaiter", &AppModel::allowCloseWaiter},
        {"allowDecreaseCashier", &AppModel::canCahierDecrease},
        {"allowDecreaseWaiter", &AppModel::canWaiterDecrease},
        {"showVirtualKeyboard", &AppModel::showVirtualKeyboard},
    };
    QList<QWidget*> children;
    for (const Rule& rule : rules) {
        const bool keyboard = rule.member == &AppModel::showVirtualKeyboard;
        // The handler copies the member pointer and the keyboard flag, because the rules list is
        // local and gone by the time a switch is flipped. The stored change sets just this one
        // field of the record.
        auto* tile = new SwitchTile(colors, t(rule.title), QString(), record.*(rule.member),
                                    [member = rule.member, keyboard](bool on) {
                                        // The other four switches only change the record; this one
                                        // also updates the running keyboard controller.
                                        if (keyboard)
                                            VirtualKeyboardController::instance().setEnabled(on);
                                        SettingsParts::storeNow([member, on](AppModel& r) { r.*member = on; },
                                                                QStringLiteral("order-rule"));
                                    });
        tile->setObjectName(QString::fromLatin1(rule.title) + QStringLiteral("Switch"));
        children << new SettingsCard(colors, {tile});
    }

    auto* discountRow = new QWidget;
    auto* h = new QHBoxLayout(discountRow);
    h->setContentsMargins(0, 0, 0, 0);
    auto* texts = new QVBoxLayout;
    texts->addWidget(SettingsParts::label(colors, t("maxDiscountPercent"), true));
    texts->addWidget(SettingsParts::label(colors, t("maxDiscountPercentDesc")));
    h->addLayout(texts, 1);
    AppTextField::Options o;
    o.maxLines = 1;
    o.controller = _discount;
    o.colors = colors;
    o.numberKeypad = true;
    o.textAlign = Qt::AlignCenter;
    o.borderColor = colors.dividerColor();
    // The submitted text is ignored because saveDiscount reads the controller that the field
    // shares.
    o.onSubmitted = [this](const QString&) { saveDiscount(); };
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("maxDiscountField"));
    field->setFixedWidth(110);
    // With any other kind of editor neither the validator nor the focus filter is attached, and
    // only a submit saves.
    if (auto* line = qobject_cast<QLineEdit*>(field->editor())) {
        // Digits, full stops and commas only; a minus sign cannot be typed.
        line->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9.,]*")), line));
        line->installEventFilter(this);
        _discountEditor = line;
    }
    h->addWidget(field);
    h->addWidget(SettingsParts::label(colors, QStringLiteral("%"), true));
    children << new SettingsCard(colors, {discountRow});

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new SettingsSectionWrapper(colors, t("orderSettings"), AppIcon::note, QColor(0x3F, 0x51, 0xB5), children));
}

// The event goes on to the base class after the save, so the line edit still does its own focus
// handling; returning true here would swallow it.
bool OrderSettingsSection::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == _discountEditor && event->type() == QEvent::FocusOut)
        saveDiscount();
    return QWidget::eventFilter(watched, event);
}

// Runs on submit and again on focus loss. An unreadable text stores nothing and the field falls
// back to the record as it is now, not as it was when the section was built.
void OrderSettingsSection::saveDiscount()
{
    const std::optional<double> typed = readPercent(_discount->text());
    if (!typed) {
        _discount->setText(formatPercent(SettingsParts::currentRecord().maxDiscountPercent));
        return;
    }
    // Typing 150 stores 100, and 12,5 stores 12.5.
    const double value = std::clamp(*typed, 0.0, 100.0);
    SettingsParts::storeNow([value](AppModel& r) { r.maxDiscountPercent = value; }, QStringLiteral("max-discount"));
    // Writes the clamped value back, so the field shows what was stored and not what was typed.
    _discount->setText(formatPercent(value));
}
