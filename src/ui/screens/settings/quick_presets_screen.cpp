// The ready-made cancel reasons and item comments: one card per list with an
// input, an add button and the texts as chips. Each addition or deletion
// stores both lists at once.

#include "ui/screens/settings/settings_layout.h"
#include "ui/screens/settings/settings_sections.h"

#include "core/config/app_text.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/layout_items.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace {

// The title and hint are keys that the constructor passes through appText, not the texts shown.
// The colour tints the heading icon, the add button and the chips alike.
struct PresetCardSpec {
    const char* title;
    const char* hint;
    QColor colour;
    AppIcon icon;
};

// The position in this table is the list index used by the whole class: 0 goes with _lists[0],
// _inputs[0], _chips[0] and the record's cancelReasons, 1 with itemComments. The constructor and
// save() map these indexes by hand, so swapping the rows would put each title over the other list.
const PresetCardSpec kPresetCards[2] = {
    {"cancelReasonPresets", "addCancelReason", QColor(0xF4, 0x43, 0x36), AppIcon::cancel},
    {"itemCommentPresets", "addItemComment", QColor(0xFF, 0x98, 0x00), AppIcon::note},
};

// One preset as a chip: the text and a small close mark, tinted with the
// card's colour. The close mark deletes it.
class PresetChip : public QWidget {
public:
    // The chip removes nothing itself: a tap on the close mark runs onDelete, and the caller
    // decides which entry that means.
    PresetChip(const AppColors& colors, const QColor& colour, const QString& text, std::function<void()> onDelete)
        : _colour(colour)
    {
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(12, 6, 8, 6);
        h->setSpacing(6);
        auto* label = new QLabel(text);
        label->setFont(AppFonts::medium(15));
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colors.textColor());
        label->setPalette(p);
        h->addWidget(label);
        auto* close = new SimpleButton;
        close->setObjectName(QStringLiteral("presetChipDelete"));
        auto* mark = new QLabel;
        mark->setPixmap(appIconPixmap(AppIcon::close, 16, colour, devicePixelRatioF()));
        close->setChild(mark);
        close->setOnTap(std::move(onDelete));
        h->addWidget(close);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // Alpha 30 of 255 is about 12 percent, which gives a pale tint of the colour that the
        // border uses in full.
        QColor fill = _colour;
        fill.setAlpha(30);
        p.setPen(QPen(_colour, 1));
        p.setBrush(fill);
        // Moving each side in by half a pixel centres the 1 px pen line inside the widget, so its
        // outer half is not clipped.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }

private:
    QColor _colour;
};

} // namespace

QuickPresetsScreen::QuickPresetsScreen(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("QuickPresetsScreen"));
    const AppModel record = SettingsParts::currentRecord();
    // These are working copies: the chips are drawn from them, add() and remove() edit them, and
    // save() writes them back whole.
    _lists[0] = record.cancelReasons;
    _lists[1] = record.itemComments;
    const AppColors colors = AppStateSource::currentColors();

    QList<QWidget*> cards;
    for (int i = 0; i < 2; ++i) {
        const PresetCardSpec& spec = kPresetCards[i];
        auto* heading = new QWidget;
        auto* hh = new QHBoxLayout(heading);
        hh->setContentsMargins(0, 0, 0, 0);
        auto* icon = new QLabel;
        icon->setPixmap(appIconPixmap(spec.icon, 24, spec.colour, devicePixelRatioF()));
        hh->addWidget(icon);
        hh->addWidget(SettingsParts::label(colors, appText(QString::fromLatin1(spec.title)), true), 1);

        _inputs[i] = new TextController(QString(), this);
        auto* input = new QWidget;
        auto* ih = new QHBoxLayout(input);
        ih->setContentsMargins(0, 0, 0, 0);
        ih->setSpacing(10);
        AppTextField::Options o;
        o.maxLines = 1;
        o.controller = _inputs[i];
        o.colors = colors;
        o.hint = appText(QString::fromLatin1(spec.hint));
        o.borderColor = colors.dividerColor();
        // Submitting the field and tapping the button both end in add(). The index is captured by
        // value because the loop variable is gone by the time either of them runs.
        o.onSubmitted = [this, i](const QString& text) { add(i, text); };
        auto* field = new AppTextField(o);
        field->setObjectName(i == 0 ? QStringLiteral("cancelReasonInput") : QStringLiteral("itemCommentInput"));
        ih->addWidget(field, 1);
        AppPrimaryButton::Options b;
        b.colors = colors;
        b.icon = AppIcon::plus;
        b.color = spec.colour;
        b.borderColor = spec.colour;
        b.onTap = [this, i] { add(i, _inputs[i]->text()); };
        auto* addButton = new AppPrimaryButton(b);
        addButton->setObjectName(i == 0 ? QStringLiteral("cancelReasonAdd") : QStringLiteral("itemCommentAdd"));
        addButton->setFixedWidth(64);
        ih->addWidget(addButton);

        // The container stays while its contents change: rebuildLists() refills this column on
        // every call, so the column has to exist before the call at the end of the constructor.
        _chips[i] = new QWidget;
        _chips[i]->setObjectName(i == 0 ? QStringLiteral("cancelReasonChips") : QStringLiteral("itemCommentChips"));
        auto* chipColumn = new QVBoxLayout(_chips[i]);
        chipColumn->setContentsMargins(0, 0, 0, 0);
        chipColumn->setSpacing(8);

        auto* card = new SettingsCard(colors, {heading, input, _chips[i]});
        // This replaces the card's top-left alignment. With no horizontal part the column takes
        // the whole width of the card instead of its size hint, and it still sits at the top.
        card->column()->setAlignment(Qt::AlignTop);
        input->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        _chips[i]->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        cards << card;
    }
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new SettingsSectionWrapper(colors, appText(QStringLiteral("quickPresets")), AppIcon::pencil,
                                                 QColor(0xFF, 0x98, 0x00), cards));
    rebuildLists();
}

void QuickPresetsScreen::rebuildLists()
{
    const AppColors colors = AppStateSource::currentColors();
    // Room for chips on one line: the sheet's width less the card's margins.
    const int room = qMax(240, (window() ? window()->width() : 1440) * 6 / 10 - 120);
    for (int i = 0; i < 2; ++i) {
        auto* column = static_cast<QVBoxLayout*>(_chips[i]->layout());
        // The column is cleared first, so that the chips can be laid out and numbered again from
        // position 0.
        discardLayoutItems(column);
        if (_lists[i].isEmpty()) {
            auto* empty = SettingsParts::label(colors, appText(QStringLiteral("noPresetsYet")));
            empty->setObjectName(QStringLiteral("noPresetsYet"));
            empty->setAlignment(Qt::AlignCenter);
            column->addWidget(empty);
            continue;
        }
        QHBoxLayout* row = nullptr;
        int used = 0;
        for (int at = 0; at < _lists[i].size(); ++at) {
            // The tap comes from inside a chip that remove() discards when it rebuilds the column,
            // so the removal is queued until the tap handler has returned. With the screen as
            // context object, Qt drops the call if the screen is destroyed first. The captured
            // position matches the list because each change rebuilds the chips.
            auto* chip = new PresetChip(colors, kPresetCards[i].colour, _lists[i][at], [this, i, at] {
                QMetaObject::invokeMethod(this, [this, i, at] { remove(i, at); }, Qt::QueuedConnection);
            });
            chip->setObjectName(QStringLiteral("presetChip"));
            const int width = chip->sizeHint().width();
            // The first chip always opens a row, so one wider than the room still gets a place.
            // Each chip counts its width plus a gap of 8. In a window 1440 wide the room is 1440 *
            // 6 / 10 - 120 = 744: with chips 300 wide, the second ends at 308 + 300 = 608 and
            // fits, the third would end at 616 + 300 = 916 and opens a new row.
            if (!row || used + width > room) {
                row = new QHBoxLayout;
                row->setSpacing(8);
                row->addStretch();
                column->addLayout(row);
                used = 0;
            }
            // The row's stretch stays its last item and chips go in just before it, which keeps
            // them in order and packed to the left.
            row->insertWidget(row->count() - 1, chip);
            used += width + 8;
        }
    }
}

// Blank text is ignored without a message; a text that is already in the list is added once more.
void QuickPresetsScreen::add(int list, const QString& text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return;
    _lists[list].append(trimmed);
    _inputs[list]->clear();
    // The chips change at once, without waiting for the store that save() starts.
    rebuildLists();
    save();
}

void QuickPresetsScreen::remove(int list, int position)
{
    // The call arrives through the event queue, and the list may have become shorter by then; a
    // position outside it is ignored.
    if (position < 0 || position >= _lists[list].size())
        return;
    _lists[list].removeAt(position);
    rebuildLists();
    save();
}

// The change runs after this method has returned, so it holds its own copies of the lists rather
// than reaching into the screen, which may be closed by then.
void QuickPresetsScreen::save()
{
    const QStringList reasons = _lists[0];
    const QStringList comments = _lists[1];
    SettingsParts::storeAndConfirm(
        this,
        [reasons, comments](AppModel& record) {
            record.cancelReasons = reasons;
            record.itemComments = comments;
        },
        appText(QStringLiteral("saved")), QStringLiteral("quick-presets"));
}
