// The service percents: the stored list with a delete action per row, a
// row to add one, and the classification and package codes of the service
// fee on fiscal receipts (stored together once a package is picked).

#include "ui/screens/settings/settings_layout.h"
#include "ui/screens/settings/settings_sections.h"

#include "controllers/order_percent_controller.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "providers/order_percent_provider.h"
#include "ui/config/app_fonts.h"
#include "ui/screens/products_screens/product_mxik_screen.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/provider_views.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// One stored percent: name, "<percent> %" and the red delete action.
QWidget* servicePercentRow(const AppColors& colors, const Percent& percent, std::function<void()> onDelete)
{
    auto* row = new QWidget;
    row->setObjectName(QStringLiteral("servicePercentRow"));
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(4, 4, 4, 4);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* name = SettingsParts::label(colors, percent.name, true);
    name->setObjectName(QStringLiteral("servicePercentName"));
    auto* value = SettingsParts::label(colors, DoubleFormatter::toMeasure(percent.percent) + QStringLiteral(" %"));
    value->setObjectName(QStringLiteral("servicePercentValue"));
    texts->addWidget(name);
    texts->addWidget(value);
    // The texts take all the spare width, which keeps the delete mark at the right edge.
    h->addLayout(texts, 1);
    auto* remove = new SimpleButton;
    remove->setObjectName(QStringLiteral("servicePercentDelete"));
    remove->setCursor(Qt::PointingHandCursor);
    auto* icon = new QLabel;
    icon->setPixmap(appIconPixmap(AppIcon::trash, 24, QColor(0xF4, 0x43, 0x36), icon->devicePixelRatioF()));
    remove->setChild(icon);
    // The row just passes the tap on; asking the question and deleting are up to the caller's
    // action.
    remove->setOnTap(std::move(onDelete));
    h->addWidget(remove);
    return row;
}

// A light grey rounded box with one line of text and a forward arrow.
SimpleButton* servicePercentCodeTile(const AppColors& colors, const QString& name)
{
    auto* tile = new SimpleButton;
    tile->setObjectName(name);
    tile->setCursor(Qt::PointingHandCursor);
    auto* inner = new QWidget;
    inner->setObjectName(QStringLiteral("codeTileBox"));
    // The id selector keeps the background and the round corners on this box. A rule without a
    // selector would also apply to the labels inside it.
    inner->setStyleSheet(QStringLiteral("#codeTileBox { background: %1; border-radius: 10px; }")
                             .arg(colors.isDark() ? QStringLiteral("#3A3A3A") : QStringLiteral("#EEEEEE")));
    auto* h = new QHBoxLayout(inner);
    h->setContentsMargins(14, 12, 14, 12);
    auto* text = new QLabel;
    // The label is left empty here. refreshCodes() looks it up by this name to fill it, so the
    // name has to be the same in both places.
    text->setObjectName(QStringLiteral("codeTileText"));
    text->setFont(AppFonts::medium(15));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(colors.textColor().name()));
    // A label without word wrap asks for the width of its whole text as a minimum. The low
    // explicit minimum lets the tile shrink below that, so a long text does not push the arrow
    // out.
    text->setMinimumWidth(40);
    h->addWidget(text, 1);
    auto* arrow = new QLabel;
    arrow->setPixmap(appIconPixmap(AppIcon::arrowForward, 18, colors.secondaryColor(), arrow->devicePixelRatioF()));
    h->addWidget(arrow);
    tile->setChild(inner);
    return tile;
}

} // namespace

ServicePercentsSection::ServicePercentsSection(QWidget* parent)
    : QWidget(parent)
    , _name(new TextController(QString(), this))
    , _percent(new TextController(QString(), this))
{
    setObjectName(QStringLiteral("ServicePercentsSection"));
    const AppModel record = SettingsParts::currentRecord();
    // The tiles show these copies. A newly picked classification code changes only _mxik at first,
    // and the record follows when a package is picked.
    _mxik = record.feeMxik;
    _package = record.feePackage;
    const AppColors colors = AppStateSource::currentColors();
    const auto t = [](const char* key) { return appText(QString::fromLatin1(key)); };

    // The rows come from what orderPercentProvider delivers, so neither add() nor the delete
    // action touches a row widget. The builder can run after the constructor has returned, which
    // is why colors and t are captured by value.
    auto* list = AppModelUi::whenProviderData(
        [this, colors, t](const QList<Percent>& percents) -> QWidget* {
            auto* w = new QWidget;
            auto* v = new QVBoxLayout(w);
            v->setContentsMargins(0, 0, 0, 0);
            v->setSpacing(6);
            if (percents.isEmpty()) {
                auto* empty = SettingsParts::label(colors, t("noPresetsYet"));
                empty->setObjectName(QStringLiteral("noPresetsYet"));
                empty->setAlignment(Qt::AlignCenter);
                v->addWidget(empty);
            }
            for (const Percent& p : percents) {
                // The id is copied into the action, because the tap comes long after the loop's
                // reference to the percent has ended.
                v->addWidget(servicePercentRow(colors, p, [this, id = p.id] {
                    // Context and id go to the coroutine as parameters, which are copied into its
                    // frame. As captures they would sit in the lambda object, which is gone at the
                    // end of the statement while the question may still be open.
                    auto context = std::make_shared<WidgetControllerContext>(this);
                    // The controller asks "deleteOrderPercentQuestion" first.
                    Async::unawaited(
                        [](std::shared_ptr<WidgetControllerContext> context, QString id) -> QCoro::Task<> {
                            // The controller is a local of the coroutine, so it lives until
                            // delete_ has finished.
                            OrderPercentController controller(context);
                            co_await controller.delete_(id);
                        }(context, id),
                        QStringLiteral("service-percent-delete"));
                }));
            }
            return w;
        },
        orderPercentProvider);

    auto* nameField = SettingsParts::field(colors, _name, t("enterPercentName"), QStringLiteral("percentNameField"));
    auto* percentField =
        SettingsParts::field(colors, _percent, t("pricePercentHint"), QStringLiteral("percentValueField"), true);
    AppPrimaryButton::Options addOptions;
    addOptions.colors = colors;
    addOptions.onTap = [this] { add(); };
    addOptions.icon = AppIcon::plus;
    auto* addButton = new AppPrimaryButton(addOptions);
    addButton->setObjectName(QStringLiteral("percentAddButton"));
    addButton->setFixedWidth(56);
    auto* addRow = new QWidget;
    auto* h = new QHBoxLayout(addRow);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(10);
    // Name and percent share the spare width 3 to 1, so 400 px would split into about 300 and 100;
    // the add button keeps its fixed 56.
    h->addWidget(nameField, 3);
    auto* percentBox = new QWidget;
    auto* pb = new QHBoxLayout(percentBox);
    pb->setContentsMargins(0, 0, 0, 0);
    pb->setSpacing(4);
    pb->addWidget(percentField, 1);
    pb->addWidget(SettingsParts::label(colors, QStringLiteral("%"), true));
    h->addWidget(percentBox, 1);
    h->addWidget(addButton);
    auto* percents = new SettingsCard(colors, {list, addRow});
    // Without the card's left alignment the list and the input row stretch over the full width.
    percents->column()->setAlignment(Qt::AlignTop);

    auto* mxikTile = servicePercentCodeTile(colors, QStringLiteral("feeMxikTile"));
    auto* packageTile = servicePercentCodeTile(colors, QStringLiteral("feePackageTile"));
    mxikTile->setOnTap([this] { pickMxik(); });
    packageTile->setOnTap([this] { pickPackage(); });
    // refreshCodes() reaches the tiles through these members, so both must be set before the call
    // at the end of the constructor.
    _mxikTile = mxikTile;
    _packageTile = packageTile;
    auto* warning = SettingsParts::label(colors, t("fiscalDataWarningText"));
    auto* fiscal = new SettingsCard(colors, {SettingsParts::label(colors, t("fiscalDataTitle"), true),
                                             SettingsParts::row({mxikTile, packageTile}), warning});
    fiscal->column()->setAlignment(Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsSectionWrapper(colors, t("percentsForOrder"), AppIcon::percent,
                                                 QColor(0x9C, 0x27, 0xB0), {percents, fiscal}));
    refreshCodes();
}

// Brings both tiles in line with _mxik and _package. It has to run after each change of either, as
// nothing else writes the tile texts.
void ServicePercentsSection::refreshCodes()
{
    const auto set = [](QWidget* tile, const std::optional<QString>& code, const char* none) {
        auto* text = tile->findChild<QLabel*>(QStringLiteral("codeTileText"));
        const QString shown = code ? *code : appText(QString::fromLatin1(none));
        // The text is cut to the width the label has at this moment, but never to less than 60 px:
        // a label 45 px wide still gets a text cut for 60. The tooltip keeps the whole text.
        text->setText(QFontMetrics(text->font()).elidedText(shown, Qt::ElideRight, qMax(60, text->width())));
        text->setToolTip(shown);
    };
    set(_mxikTile, _mxik, "selectMXIKProduct");
    set(_packageTile, _package, "selectMXIKPackage");
}

// The checks run in order and stop at the first failure, so with both inputs empty only the name
// error appears. The list is not refreshed from here.
void ServicePercentsSection::add()
{
    const QString name = _name->text().trimmed();
    if (name.isEmpty()) {
        ShowToast::error(this, appText(QStringLiteral("percentNameInputError")));
        return;
    }
    const std::optional<double> value = SettingsParts::readNumber(_percent->text());
    // An empty field, "abc" and "0" all end here: the first two give no value, and a percent of
    // zero is turned down as well.
    if (!value || *value == 0) {
        ShowToast::error(this, appText(QStringLiteral("percentInputError")));
        return;
    }
    // The context is made before the coroutine starts and shared with it, so it lasts as long as
    // the controller that uses it.
    auto context = std::make_shared<WidgetControllerContext>(this);
    Async::unawaited(
        [](QPointer<ServicePercentsSection> self, std::shared_ptr<WidgetControllerContext> context,
           Percent percent) -> QCoro::Task<> {
            OrderPercentController controller(context);
            co_await controller.create(std::move(percent));
            // The section may have been closed while create() was waiting, hence the guarded
            // pointer. The inputs are cleared only after create() has returned; if it throws, the
            // typed texts stay for another try.
            if (self) {
                self->_name->clear();
                self->_percent->clear();
            }
        }(QPointer<ServicePercentsSection>(this), context, Percent(name, *value)),
        QStringLiteral("service-percent-add"));
}

// The code is kept in this section only. The record does not change until setChosenPackage()
// stores it along with a package.
void ServicePercentsSection::setChosenMxik(const QString& code)
{
    _mxik = code;
    refreshCodes();
}

void ServicePercentsSection::setChosenPackage(const QString& code)
{
    _package = code;
    refreshCodes();
    // The code is copied out because the change runs after this method has returned. The empty
    // default only covers a call with no code chosen, a case that pickPackage() turns away before
    // it opens its screen.
    const QString mxik = _mxik.value_or(QString());
    SettingsParts::storeNow(
        [mxik, code](AppModel& record) {
            record.feeMxik = mxik;
            record.feePackage = code;
        },
        QStringLiteral("service-fee-codes"));
}

void ServicePercentsSection::pickMxik()
{
    const AppColors colors = AppStateSource::currentColors();
    // The pick arrives through a callback held by another screen, so the section is reached
    // through a guarded pointer; a pick made after the section is gone does nothing.
    QPointer<ServicePercentsSection> self(this);
    auto* screen = new ProductMxikScreen(
        colors,
        [self](const QString& code) {
            if (self)
                self->setChosenMxik(code);
        },
        QStringLiteral("xizmat"));
    pushDesktopModal(screen, this);
}

void ServicePercentsSection::pickPackage()
{
    // Packages are looked up for a classification code, either the stored one or one picked just
    // now. A missing and an empty code are treated alike: a toast and no screen. The check also
    // has to come before *_mxik below, since reading an empty optional is undefined.
    if (!_mxik || _mxik->isEmpty()) {
        ShowToast::error(this, appText(QStringLiteral("firstSelectMXIKCode")));
        return;
    }
    const AppColors colors = AppStateSource::currentColors();
    QPointer<ServicePercentsSection> self(this);
    auto* screen = new ProductPackageScreen(colors, *_mxik, [self](const QString& code) {
        if (self)
            self->setChosenPackage(code);
    });
    pushDesktopModal(screen, this);
}
