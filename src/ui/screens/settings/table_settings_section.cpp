// The colours of free and busy places: two rows with a swatch, the colour's
// hexadecimal text and a reset, a preview of both, and a save button that
// writes both as six hexadecimal digits.

#include "ui/screens/settings/settings_layout.h"
#include "ui/screens/settings/settings_sections.h"

#include "core/config/app_text.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/pages/places_pages/place_color_dialog.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/show_toast.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <cctype>

namespace {

// A filled rounded square showing a held colour.
class TableColourSwatch : public QWidget {
public:
    TableColourSwatch(const QColor& colour, int size) : _colour(colour) { setFixedSize(size, size); }
    // Only stores the colour and asks for a repaint; the section's refreshers call it whenever a
    // held colour changes.
    void setColour(const QColor& colour)
    {
        _colour = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(0xE0, 0xE0, 0xE0), 1));
        p.setBrush(_colour);
        p.drawRoundedRect(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), 8, 8);
    }

private:
    QColor _colour;
};

// The preview box of one colour at 80 % opacity with its word in white.
class TablePreviewBox : public QWidget {
public:
    // The colour is not given here: the box has none until the first setColour(), which comes from
    // the refresh() at the end of the section's constructor.
    TablePreviewBox(const QString& text)
        : _text(text)
    {
        setFixedHeight(96);
    }
    void setColour(const QColor& colour)
    {
        _colour = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The opacity is set on a copy, so the held colour stays as it was given.
        QColor fill = _colour;
        fill.setAlphaF(0.8);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        p.drawRoundedRect(QRectF(rect()), 14, 14);
        // The pen was switched off for the box and has to be set again, since text is drawn with
        // the pen.
        p.setPen(Qt::white);
        p.setFont(AppFonts::extraBold(18));
        p.drawText(rect(), Qt::AlignCenter, _text);
    }

private:
    QString _text;
    QColor _colour;
};

} // namespace

// "4CAF50" gives 76, 175, 80. A missing text, one of another length such as "#4CAF50" with its
// seven characters, or one with a character that is no hexadecimal digit gives the fallback as a
// whole; no part of a bad text is used.
QColor TableSettingsSection::parse(const std::optional<QString>& text, const QColor& fallback)
{
    if (!text || text->size() != 6)
        return fallback;
    for (const QChar c : *text) {
        if (!isxdigit(c.toLatin1()) || c.unicode() > 0x7F)
            return fallback;
    }
    // The digits are checked by now, so the conversion of a pair cannot fail and yields 0 to 255.
    int parts[3];
    for (int i = 0; i < 3; ++i)
        parts[i] = text->mid(i * 2, 2).toInt(nullptr, 16);
    return QColor(parts[0] & 0xFF, parts[1] & 0xFF, parts[2] & 0xFF);
}

// The counterpart of parse(): QColor(0, 150, 136) becomes "009688". Padding to two digits matters,
// since a 0 written as one digit would make the text shorter than the six characters parse()
// insists on.
QString TableSettingsSection::toHex(const QColor& colour)
{
    const auto two = [](int v) { return QStringLiteral("%1").arg(v & 0xFF, 2, 16, QLatin1Char('0')); };
    return (two(colour.red()) + two(colour.green()) + two(colour.blue())).toUpper();
}

// Reads the stored colours into _free and _busy, then builds the rows and the preview. Each part
// that shows a colour adds a function to _refreshers, and the widgets take their colours from
// those two fields through it.
TableSettingsSection::TableSettingsSection(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("TableSettingsSection"));
    const AppModel record = SettingsParts::currentRecord();
    // A colour that is absent or unreadable in the record shows as its default.
    _free = parse(record.freeTableColor, defaultFree);
    _busy = parse(record.busyTableColor, defaultBusy);
    const AppColors colors = AppStateSource::currentColors();
    const auto t = [](const char* key) { return appText(QString::fromLatin1(key)); };

    // Builds one row and registers its refresher. `colors` is taken by reference, which holds
    // because the function is called only inside this constructor; the actions made in it outlive
    // the call and so capture their values by copy.
    const auto colourRow = [this, &colors](const QString& label, bool busy, const QColor& fallback) {
        auto* row = new QWidget;
        row->setObjectName(busy ? QStringLiteral("busyColourRow") : QStringLiteral("freeColourRow"));
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        auto* text = SettingsParts::label(colors, label, true);
        h->addWidget(text, 1);
        auto* group = new SimpleButton;
        group->setObjectName(busy ? QStringLiteral("busyColourPick") : QStringLiteral("freeColourPick"));
        auto* inner = new QWidget;
        auto* g = new QHBoxLayout(inner);
        g->setContentsMargins(0, 0, 0, 0);
        g->setSpacing(10);
        auto* swatch = new TableColourSwatch(busy ? _busy : _free, 36);
        // Lets a press on the swatch through to the button around it, so the swatch opens the
        // dialog as well.
        swatch->setAttribute(Qt::WA_TransparentForMouseEvents);
        g->addWidget(swatch);
        auto* hex = new QLabel;
        hex->setObjectName(busy ? QStringLiteral("busyColourHex") : QStringLiteral("freeColourHex"));
        hex->setFont(AppFonts::extraBold(16));
        hex->setStyleSheet(QStringLiteral("color: %1;").arg(AppColors::primary().name()));
        g->addWidget(hex);
        group->setChild(inner);
        h->addWidget(group);
        auto* reset = new SimpleButton;
        reset->setObjectName(busy ? QStringLiteral("busyColourReset") : QStringLiteral("freeColourReset"));
        auto* r = new QLabel;
        r->setPixmap(appIconPixmap(AppIcon::undo, 24, colors.secondaryColor(), devicePixelRatioF()));
        reset->setChild(r);
        h->addWidget(reset);
        // Reads the field when it runs, not when it is made, so one function serves for later
        // changes too. The swatch and label it points to live inside this section.
        _refreshers << [this, busy, swatch, hex] {
            const QColor c = busy ? _busy : _free;
            swatch->setColour(c);
            hex->setText(QStringLiteral("#") + toHex(c));
        };
        group->setOnTap([this, busy, label] {
            // The place editor's dialog: swatches and a colour wheel.
            openPlaceColorDialog(this, label, busy ? _busy : _free,
                                 [self = QPointer<TableSettingsSection>(this), busy](const QColor& c) {
                                     // The dialog may answer after the section is gone; the
                                     // guarded pointer is then null and the choice is dropped.
                                     if (self)
                                         self->setHeld(busy, c);
                                 });
        });
        // Puts the default back in the sheet only; the stored record keeps its colour until the
        // save button is used.
        reset->setOnTap([this, busy, fallback] { setHeld(busy, fallback); });
        return row;
    };

    auto* divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(colors.dividerColor().name()));
    auto* colours = new SettingsCard(colors, {SettingsParts::label(colors, t("tableColorDesc")),
                                              colourRow(t("freeTableColor"), false, defaultFree), divider,
                                              colourRow(t("busyTableColor"), true, defaultBusy)});
    colours->column()->setAlignment(Qt::AlignTop);

    auto* boxes = new QWidget;
    auto* b = new QHBoxLayout(boxes);
    b->setContentsMargins(0, 0, 0, 0);
    b->setSpacing(16);
    auto* freeBox = new TablePreviewBox(t("freeTable"));
    auto* busyBox = new TablePreviewBox(t("busyTable"));
    freeBox->setObjectName(QStringLiteral("freePreview"));
    busyBox->setObjectName(QStringLiteral("busyPreview"));
    b->addWidget(freeBox, 1);
    b->addWidget(busyBox, 1);
    // One function for both boxes, so a change to either colour sets both again.
    _refreshers << [this, freeBox, busyBox] {
        freeBox->setColour(_free);
        busyBox->setColour(_busy);
    };
    auto* preview = new SettingsCard(colors, {SettingsParts::label(colors, t("preview")), boxes});
    preview->column()->setAlignment(Qt::AlignTop);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsSectionWrapper(colors, t("tableColorSettings"), AppIcon::diningTable,
                                                 QColor(0x00, 0x96, 0x88),
                                                 {colours, preview, SettingsParts::saveButton(colors, [this] { save(); })}));
    // Has to follow the building of the rows and the preview: the hexadecimal labels and the
    // preview boxes are still empty until the refreshers have run once.
    refresh();
}

// The one way a colour changes after construction, shared by the dialog and the reset. It changes
// the field and the widgets but stores nothing, so closing the sheet without saving drops the
// choice.
void TableSettingsSection::setHeld(bool busy, const QColor& colour)
{
    (busy ? _busy : _free) = colour;
    refresh();
}

void TableSettingsSection::refresh()
{
    for (const auto& r : _refreshers)
        r();
}

// Writes both colours even when only one was changed, so saving an untouched sheet whose record
// had none stores the defaults "4CAF50" and "9E9E9E".
void TableSettingsSection::save()
{
    // The texts are made before the write and copied into the change, so a colour picked while the
    // write is under way does not alter what is stored.
    const QString free = toHex(_free);
    const QString busy = toHex(_busy);
    SettingsParts::storeAndConfirm(
        this,
        [free, busy](AppModel& record) {
            // Only these two fields are set; the rest of the stored record stays as it is.
            record.freeTableColor = free;
            record.busyTableColor = busy;
        },
        appText(QStringLiteral("savedSuccessfully")), QStringLiteral("table-colours"));
}
