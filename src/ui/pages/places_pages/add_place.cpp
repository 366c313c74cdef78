/*
 * Shows the editor for a place or for a child of a place and saves what was entered. Typed text
 * lives in text controllers owned by the editor, while the colour, the four codes and the percent
 * switch live in its fields. Because of this the visible body can be thrown away and built again
 * whenever a colour or code changes. On confirm, save() copies all of it into a Place through
 * applyForm(). Whether `_place` and `_parent` are set then decides between creating and updating,
 * and a child is saved by updating its whole parent.
 */
#include "ui/pages/places_pages/places_page.h"

#include "controllers/catalogue_controllers.h"
#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/async.h"
#include "core/utils/uuid.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/places_pages/place_color_dialog.h"
#include "ui/screens/products_screens/product_mxik_screen.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/widget_controller_context.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The round colour swatch; light grey without a colour.
class PlaceColorSwatch : public SimpleButton {
public:
    // The colour is fixed for the life of the swatch; a new choice shows because the editor
    // rebuilds its body with a new swatch.
    explicit PlaceColorSwatch(const std::optional<QColor>& color) : _color(color)
    {
        setFixedSize(44, 44);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xC8, 0xCC, 0xD2), 1));
        p.setBrush(_color.value_or(QColor(0xE5, 0xE7, 0xEB)));
        // The circle is drawn one pixel inside the widget so that its outline is not cut off: in
        // the 44 pixel square it spans 1 to 43, and the pen reaches half a pixel further.
        p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
    }

private:
    std::optional<QColor> _color;
};

// Turns the success flag and output value of readDecimal() into an optional, so text it refuses
// means "no number" instead of 0.
std::optional<double> placeNumber(const QString& text)
{
    double v = 0;
    if (!ListPageParts::readDecimal(text, &v))
        return std::nullopt;
    return v;
}

} // namespace

AddPlace::AddPlace(const AppColors& colors, std::optional<Place> place, std::optional<Place> parent,
                   std::function<void()> afterChildrenAdded, QWidget* parentWidget)
    : QWidget(parentWidget)
    , _colors(colors)
    , _place(std::move(place))
    , _parent(std::move(parent))
    , _afterChildrenAdded(std::move(afterChildrenAdded))
    , _name(new TextController({}, this))
    , _price(new TextController({}, this))
    , _percent(new TextController({}, this))
    , _count(new TextController({}, this))
{
    setObjectName(QStringLiteral("AddPlace"));
    // An existing place fills the form; for a new one the fields stay blank. The count is left
    // empty in both cases, as it is not a property of a place.
    if (_place) {
        _name->setText(_place->name);
        _price->setText(_place->price ? DoubleFormatter::toMeasure(*_place->price) : QString());
        _percent->setText(_place->percent ? DoubleFormatter::toMeasure(*_place->percent) : QString());
        _percentNull = _place->percentNull;
        _color = PlaceColors::parseColor(_place->freeColor);
        _codes[0] = _place->percentMxik;
        _codes[1] = _place->percentPackage;
        _codes[2] = _place->priceMxik;
        _codes[3] = _place->pricePackage;
    }
    // The layout has to exist before rebuild(), which adds the body to it, and the fields above
    // must be filled by then because build() reads them.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

// Replaces the whole body. The old one is hidden at once, so it takes no room in the layout, but
// deleted later: the call may come from a button inside it, such as the colour clear button, whose
// handler is still running. Typed text survives, since the controllers belong to the editor.
void AddPlace::rebuild()
{
    if (_body) {
        _body->hide();
        _body->deleteLater();
    }
    _body = build();
    layout()->addWidget(_body);
}

void AddPlace::setFreeColor(const std::optional<QColor>& color)
{
    _color = color;
    rebuild();
}

// Only stores the value and does not rebuild. A call from anywhere but the switch itself is not
// shown by the tile until the next rebuild.
void AddPlace::setPercentNull(bool on)
{
    _percentNull = on;
}

// `which` must be 0 to 3 and is not checked. The order is percent MXIK, percent package, price
// MXIK, price package, the same as in the constructor, applyForm() and the button names in
// build(). The rebuild puts the new code on its button.
void AddPlace::setCode(int which, const QString& code)
{
    _codes[which] = code;
    rebuild();
}

void AddPlace::openCodePicker(int which)
{
    // The picker calls back later, when the editor may already be gone, so the callback holds a
    // guarded pointer and then does nothing.
    QPointer<AddPlace> self(this);
    const auto take = [self, which](const QString& code) {
        if (self)
            self->setCode(which, code);
    };
    // Even slots hold an MXIK code and open the code search; odd slots hold the package belonging
    // to the slot just before.
    if (which % 2 == 0) {
        pushDesktopModal(new ProductMxikScreen(_colors, take, QStringLiteral("xizmat")), this, ListPageParts::sheetWidth(this));
        return;
    }
    // A package is chosen for a given MXIK code, so slot 1 needs slot 0 and slot 3 needs slot 2.
    // If that code is unset or empty, the user gets a message and no sheet opens.
    const std::optional<QString>& mxik = _codes[which - 1];
    if (!mxik || mxik->isEmpty()) {
        ShowToast::error(this, appText(QStringLiteral("firstSelectMXIKCode")));
        return;
    }
    pushDesktopModal(new ProductPackageScreen(_colors, *mxik, take), this, ListPageParts::sheetWidth(this));
}

void AddPlace::openColorDialog()
{
    // "cancel" keeps the colour; "save" takes the dialog's.
    QPointer<AddPlace> self(this);
    // The green is just the dialog's starting colour when none is set; `_color` stays empty unless
    // the dialog calls back.
    openPlaceColorDialog(this, appText(QStringLiteral("freeTableColor")), _color.value_or(QColor(0x4C, 0xAF, 0x50)),
                         [self](const QColor& color) {
        if (self)
            self->setFreeColor(color);
    });
}

// Works on a copy and overwrites only what the form edits, so the id, index and children of the
// given place are kept. `trimName` decides whether spaces around the name are removed.
Place AddPlace::applyForm(Place place, bool trimName) const
{
    place.name = trimName ? _name->text().trimmed() : _name->text();
    place.price = placeNumber(_price->text());
    place.percent = placeNumber(_percent->text());
    place.percentNull = _percentNull;
    place.percentMxik = _codes[0];
    place.percentPackage = _codes[1];
    place.priceMxik = _codes[2];
    place.pricePackage = _codes[3];
    // Without a chosen colour the stored one is removed, which the form shows as the global colour
    // being used.
    place.freeColor = _color ? std::optional<QString>(PlaceColors::colorText(*_color)) : std::nullopt;
    return place;
}

// Checks the name, then takes one of four ways: update a top place, create top places, update a
// child, or create children. The last two change a copy of the parent and send it as a whole.
QCoro::Task<> AddPlace::save()
{
    if (_name->text().trimmed().isEmpty()) {
        ShowToast::error(this, appText(QStringLiteral("placeNameInputError")));
        co_return;
    }
    bool countOk = false;
    const int count = _count->text().trimmed().toInt(&countOk);
    // Text that is not a whole number, including an empty field or "1,5", counts as no count, and
    // one place with an unnumbered name is made.
    const std::optional<int> n = countOk ? std::optional<int>(count) : std::nullopt;
    auto context = std::make_shared<WidgetControllerContext>(this);

    if (_place && !_parent) {
        co_await PlaceController(context).update(applyForm(*_place, false));
        co_return;
    }
    if (!_parent) {
        Place fresh;
        fresh.index = 9999;
        fresh = applyForm(fresh, false);
        fresh.id.clear();
        fresh.updatedDate.clear();
        if (!n) {
            co_await PlaceController(context).create(fresh);
            co_return;
        }
        QList<Place> places;
        for (int i = 1; i <= *n; ++i) {
            Place numbered = fresh;
            // Copies differ by name alone: count 3 with "Table" gives "1 - Table", "2 - Table" and
            // "3 - Table".
            numbered.name = QString::number(i) + QStringLiteral(" - ") + fresh.name;
            places.append(numbered);
        }
        // One after the other under one loading dialog; the editor stays.
        co_await PlaceController(context).createMany(places);
        co_return;
    }

    Place parent = *_parent;
    if (_place) {
        const Place child = applyForm(*_place, true);
        // The edited child goes first and its old version is left out by id, so editing B in A, B,
        // C gives B, A, C.
        QList<Place> children{child};
        for (const Place& c : parent.children.value_or(QList<Place>())) {
            if (c.id != child.id)
                children.append(c);
        }
        parent.children = children;
        // Listeners get the changed parent before the update is awaited, so the signal does not
        // mean that it was stored.
        Q_EMIT parentChanged(parent);
        co_await PlaceController(context).update(parent);
        co_return;
    }
    // The limit is checked before any child is made, so a count above it changes nothing and the
    // editor stays as it was.
    if (n && *n > PlaceController::maxCount) {
        ShowToast::error(this, appText(QStringLiteral("placesCountLimit")).arg(PlaceController::maxCount));
        co_return;
    }
    QList<Place> children = parent.children.value_or(QList<Place>());
    const QString childName = _name->text();
    // Makes one child from the form. Unlike a new top place, which is sent with an empty id, a
    // child gets its id here, because it travels inside its parent and is told apart by that id.
    const auto newChild = [&](const QString& name) {
        Place c;
        c = applyForm(c, false);
        c.name = name;
        c.id = Uuid::v1();
        c.updatedDate.clear();
        c.index = 9999;
        return c;
    };
    if (!n) {
        children.append(newChild(childName));
    } else {
        // Numbering starts at 1 whatever children exist already. Count 2 with "Seat" appends "1 -
        // Seat" and "2 - Seat"; without a count the name is plain "Seat".
        for (int i = 1; i <= *n; ++i)
            children.append(newChild(QString::number(i) + QStringLiteral(" - ") + childName));
    }
    parent.children = children;
    Q_EMIT parentChanged(parent);
    // Copied into the coroutine before the wait, because the editor and its fields may be gone
    // when it resumes.
    const std::function<void()> after = _afterChildrenAdded;
    // A save that went through closed this editor; then the child page
    // beneath closes too.
    const auto updated = co_await PlaceController(context).update(parent);
    // An empty function must not be called, so the action is tested along with the result.
    if (updated && after)
        after();
}

// Builds the form from the present field values. Nothing here follows later changes, so a change
// of colour or code has to go through rebuild() to be seen.
QWidget* AddPlace::build()
{
    const AppColors& c = _colors;
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* form = new QWidget;
    auto* f = new QVBoxLayout(form);
    f->setContentsMargins(24, 24, 24, 24);
    f->setSpacing(10);
    scroll->setWidget(form);

    // Makes one text field bound to a controller of the editor. The number filter limits
    // characters, not form: "1.2.3" can be typed, and it is left to the parsing in save() and
    // applyForm() to accept or refuse it.
    const auto field = [&](TextController* controller, const char* hint, const char* name, bool number) {
        AppTextField::Options o;
        o.controller = controller;
        o.colors = c;
        o.fillColor = c.scaffoldBgColor();
        o.hint = appText(QString::fromLatin1(hint));
        o.maxLines = 1;
        if (number)
            o.keyboardType = AppTextField::KeyboardType::number;
        auto* w = new AppTextField(o);
        // A price, a percent or a count is never negative: no minus sign.
        if (auto* line = qobject_cast<QLineEdit*>(w->editor()); number && line)
            line->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9 .,]*")), line));
        w->setObjectName(QString::fromLatin1(name));
        return w;
    };
    f->addWidget(ListPageParts::formLabel(c, appText(QStringLiteral("placeNameLabel"))));
    f->addWidget(field(_name, "placeNameHint", "placeNameField", false));
    f->addWidget(ListPageParts::formLabel(c, appText(QStringLiteral("placePrice"))));
    auto* prices = new QHBoxLayout;
    prices->addWidget(field(_price, "placePriceHint", "placePriceField", true));
    prices->addWidget(field(_percent, "enterPlacePercent", "placePercentField", true));
    f->addLayout(prices);
    f->addWidget(ListPageParts::formLabel(c, appText(QStringLiteral("placesCount"))));
    // The count is used for new places only; save() ignores it when an existing one is edited.
    f->addWidget(field(_count, "placesCount", "placeCountField", true));

    f->addWidget(ListPageParts::formLabel(c, appText(QStringLiteral("fiscalDataTitle"))));
    auto* fiscal = new QWidget;
    fiscal->setObjectName(QStringLiteral("placeFiscalBox"));
    fiscal->setStyleSheet(QStringLiteral("#placeFiscalBox { border: 1px solid %1; border-radius: 12px; }")
                              .arg(c.dividerColor().name()));
    auto* fb = new QVBoxLayout(fiscal);
    const char* const names[4] = {"percentMxikButton", "percentPackageButton", "priceMxikButton",
                                  "pricePackageButton"};
    for (int group = 0; group < 2; ++group) {
        auto* label = new QLabel(appText(group == 0 ? QStringLiteral("enterPlacePercent") : QStringLiteral("placePrice")));
        label->setFont(AppFonts::medium(14));
        QPalette lp = label->palette();
        lp.setColor(QPalette::WindowText, c.secondaryColor());
        label->setPalette(lp);
        fb->addWidget(label);
        auto* row = new QHBoxLayout;
        for (int k = 0; k < 2; ++k) {
            // Maps the two rows of two buttons to the code slots: group 1 with k 0 gives slot 2,
            // the price MXIK. The names array follows the same order.
            const int which = group * 2 + k;
            const std::optional<QString>& code = _codes[which];
            AppPrimaryButton::Options b;
            b.colors = c;
            // An empty code is treated like a missing one and shows the prompt, matching the test
            // in openCodePicker().
            b.title = code && !code->isEmpty()
                ? *code
                : appText(k == 0 ? QStringLiteral("selectMXIKProduct") : QStringLiteral("selectMXIKPackage"));
            b.color = Qt::transparent;
            b.textColor = c.textColor();
            b.borderColor = c.dividerColor();
            b.onTap = [this, which] { openCodePicker(which); };
            auto* button = new AppPrimaryButton(b);
            button->setObjectName(QString::fromLatin1(names[which]));
            row->addWidget(button, 1);
        }
        fb->addLayout(row);
    }
    f->addWidget(fiscal);

    auto* percentNull = new SwitchTile(c, appText(QStringLiteral("percentIsNullLabel")), QString(), _percentNull,
                                       [this](bool on) { setPercentNull(on); });
    percentNull->setObjectName(QStringLiteral("percentNullSwitch"));
    f->addWidget(percentNull);

    f->addWidget(ListPageParts::formLabel(c, appText(QStringLiteral("freeTableColor"))));
    auto* colorRow = new QHBoxLayout;
    auto* swatch = new PlaceColorSwatch(_color);
    swatch->setObjectName(QStringLiteral("colorSwatch"));
    swatch->setOnTap([this] { openColorDialog(); });
    colorRow->addWidget(swatch);
    // The "#" is added for display only; applyForm() stores the colour text without it.
    auto* colorLabel = new QLabel(_color ? QStringLiteral("#") + PlaceColors::colorText(*_color)
                                         : appText(QStringLiteral("usedGlobalColor")));
    colorLabel->setObjectName(QStringLiteral("colorText"));
    colorLabel->setFont(AppFonts::medium(15));
    QPalette cp = colorLabel->palette();
    cp.setColor(QPalette::WindowText, c.textColor());
    colorLabel->setPalette(cp);
    colorRow->addWidget(colorLabel);
    // Clearing makes sense only with a colour set. The click rebuilds the body, which removes this
    // button too.
    if (_color) {
        auto* clear = new RowIconButton(c, AppIcon::close, AppColors::warning(), [this] { setFreeColor(std::nullopt); });
        clear->setObjectName(QStringLiteral("colorClearButton"));
        colorRow->addWidget(clear);
    }
    colorRow->addStretch(1);
    f->addLayout(colorRow);
    f->addStretch(1);

    ConfirmCancelButton::Options buttons;
    buttons.colors = c;
    // A click handler cannot wait for a coroutine, so the save is started here and runs on after
    // the handler returns.
    buttons.onConfirm = [this] { Async::unawaited(save(), QStringLiteral("place")); };
    f->addWidget(new ConfirmCancelButton(buttons));
    return scroll;
}
