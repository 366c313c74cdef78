/*
 * Both pickers make an editor widget and hand it to runPicker, which frames it with the help text
 * and buttons, pushes the dialog and suspends until its route gives a result. OK closes the route
 * with the value read from the editor; the other ways out leave an invalid QVariant, which the
 * public functions turn into an empty optional. The editor is reached through guarded pointers,
 * because the dialog can go away while the coroutine waits.
 */
#include "ui/widgets/date_pickers.h"

#include "core/config/app_colors.h"
#include "core/config/app_text.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/box.h"

#include <QCalendarWidget>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace {

// The dialog frame: an optional help text above `content`, the two
// buttons below. `onOk` gives the value the dialog closes with.
QCoro::Task<QVariant> runPicker(QWidget* context, const QString& name, const QString& objectName,
                                const QString& helpText, QWidget* content, std::function<QVariant()> onOk)
{
    // runPicker takes over `content`, which has no parent yet. Without a navigator no dialog will
    // ever own it, so it is deleted here before the empty result is returned.
    AppNavigator* nav = AppNavigator::of(context);
    if (!nav) {
        delete content;
        co_return QVariant();
    }
    const AppColors colors = AppStateSource::currentColors();
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    if (!helpText.isEmpty()) {
        auto* help = new QLabel(helpText);
        help->setObjectName(QStringLiteral("pickerHelp"));
        help->setFont(AppFonts::weighted(600, 15));
        QPalette p = help->palette();
        p.setColor(QPalette::WindowText, colors.textColor());
        help->setPalette(p);
        column->addWidget(help);
    }
    column->addWidget(content, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    const QString buttonStyle = QStringLiteral("QPushButton { border: none; padding: 8px 18px; color: %1; "
                                               "font-weight: 600; background: transparent; }")
                                    .arg(AppColors::primary().name());
    auto* cancel = new QPushButton(appText(QStringLiteral("cancel")));
    cancel->setObjectName(QStringLiteral("pickerCancelButton"));
    cancel->setStyleSheet(buttonStyle);
    auto* ok = new QPushButton(QStringLiteral("OK"));
    ok->setObjectName(QStringLiteral("pickerOkButton"));
    ok->setStyleSheet(buttonStyle);
    row->addWidget(cancel);
    row->addWidget(ok);
    column->addLayout(row);

    auto* dialog = new Box(body);
    dialog->setObjectName(objectName);
    dialog->setFill(colors.cardColor());
    dialog->setRadius(16);
    dialog->setPadding(QMargins(20, 20, 20, 12));

    Route* route = pushAppDialog(dialog, nav, name, true, 340);
    QPointer<Route> guard(route);
    QPointer<AppNavigator> navGuard(nav);
    // The dialog is the context object, so the connection ends with it. The guards turn a click
    // into nothing once the route or the navigator is gone.
    QObject::connect(cancel, &QPushButton::clicked, dialog, [navGuard, guard] {
        if (navGuard && guard)
            navGuard->remove(guard);
    });
    QObject::connect(ok, &QPushButton::clicked, dialog, [navGuard, guard, onOk] {
        // onOk() is an argument of remove(), so it is evaluated before the call and reads the
        // editor while the dialog is still open.
        if (navGuard && guard)
            navGuard->remove(guard, onOk());
    });
    const QVariant result = co_await route->result();
    co_return result;
}

// The picker's calendar: month and day names in the language of the
// screens, and the days outside the span that can be picked drawn faded on
// the plain ground, so that none of them looks offered (the stock calendar
// draws them in full ink on a grey ground).
class PickerCalendar : public QCalendarWidget {
public:
    explicit PickerCalendar(QColor faded) : _faded(faded)
    {
        // The process's locale follows the chosen language; a widget keeps
        // the one it was made with, so it is set here.
        setLocale(QLocale());
    }

protected:
    void paintCell(QPainter* painter, const QRect& rect, QDate date) const override
    {
        // Both ends of the span count as inside: with a span of 10 to 20 May, the 10th and the
        // 20th get the stock drawing and the 9th and the 21st the faded one.
        if (date >= minimumDate() && date <= maximumDate()) {
            QCalendarWidget::paintCell(painter, rect, date);
            return;
        }
        // The painter is shared with the calendar's other cells, so the faded pen must not stay
        // set. The day number goes through the widget's locale to get that language's digits.
        painter->save();
        painter->setPen(_faded);
        painter->drawText(rect, Qt::AlignCenter, locale().toString(date.day()));
        painter->restore();
    }

private:
    QColor _faded;
};

} // namespace

QCoro::Task<std::optional<QDate>> showAppDatePicker(QWidget* context, QDate first, QDate last,
                                                    std::optional<QDate> initial, QString helpText)
{
    QColor faded = AppStateSource::currentColors().secondaryColor();
    faded.setAlphaF(0.35);
    auto* calendar = new PickerCalendar(faded);
    calendar->setObjectName(QStringLiteral("datePickerCalendar"));
    calendar->setMinimumDate(first);
    calendar->setMaximumDate(last);
    calendar->setGridVisible(false);
    calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    calendar->setMinimumSize(320, 240);
    QDate start = initial.value_or(QDate::currentDate());
    // Pulls the start day into the span: with 1 to 31 March allowed and no `initial`, opening on 5
    // April starts at 31 March, and opening on 20 February starts at 1 March.
    if (start < first)
        start = first;
    if (start > last)
        start = last;
    calendar->setSelectedDate(start);
    QPointer<QCalendarWidget> guard(calendar);
    // `route` names the route and `name` becomes the dialog's object name. runPicker takes both by
    // reference and is a coroutine, so they are locals here, which live in this frame until the
    // co_await below is done.
    const QString route = QStringLiteral("DatePicker");
    const QString name = QStringLiteral("datePicker");
    // Run only when OK is clicked, so it reads the day selected at that moment. A calendar already
    // destroyed gives the invalid value, the same as a cancel.
    std::function<QVariant()> picked = [guard]() -> QVariant {
        if (!guard)
            return QVariant();
        return QVariant(guard->selectedDate());
    };
    const QVariant value = co_await runPicker(context, route, name, helpText, calendar, picked);
    if (!value.isValid())
        co_return std::nullopt;
    co_return value.toDate();
}

QCoro::Task<std::optional<QTime>> showAppTimePicker(QWidget* context, QTime initial, QString helpText)
{
    // Seconds are dropped because the field shows only hours and minutes: 14:35:50 starts as
    // 14:35:00.
    auto* edit = new QTimeEdit(QTime(initial.hour(), initial.minute()));
    edit->setObjectName(QStringLiteral("timePickerEdit"));
    edit->setDisplayFormat(QStringLiteral("HH:mm"));
    edit->setMinimumHeight(48);
    QFont f = edit->font();
    f.setPointSize(22);
    edit->setFont(f);
    QPointer<QTimeEdit> guard(edit);
    const QString route = QStringLiteral("TimePicker");
    const QString name = QStringLiteral("timePicker");
    std::function<QVariant()> picked = [guard]() -> QVariant {
        if (!guard)
            return QVariant();
        return QVariant(guard->time());
    };
    const QVariant value = co_await runPicker(context, route, name, helpText, edit, picked);
    if (!value.isValid())
        co_return std::nullopt;
    // Rebuilt from hour and minute, so the caller gets a time on the full minute whatever the
    // editor held.
    const QTime t = value.toTime();
    co_return QTime(t.hour(), t.minute());
}
