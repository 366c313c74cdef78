#include "ui/widgets/print_failures_panel.h"

#include "ui/config/app_fonts.h"

#include "core/config/app_text.h"
#include "core/services/printing/print_failures.h"
#include "core/utils/async.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int kPanelWidth = 380;
constexpr int kPanelMargin = 16;

} // namespace

PrintFailuresPanel::PrintFailuresPanel(QWidget* window) : QFrame(window)
{
    setObjectName(QStringLiteral("printFailures"));
    setStyleSheet(QStringLiteral("#printFailures { background: #FFFFFF; border: 1px solid #E0A800;"
                                 " border-radius: 10px; }"
                                 "QPushButton { min-height: 36px; padding: 0 12px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(10);
    window->installEventFilter(this);
    connect(&PrintFailures::instance(), &PrintFailures::changed, this, &PrintFailuresPanel::rebuild);
    rebuild();
}

bool PrintFailuresPanel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QFrame::eventFilter(watched, event);
}

void PrintFailuresPanel::place()
{
    QWidget* window = parentWidget();
    if (!window)
        return;
    const int width = std::min(kPanelWidth, window->width() - 2 * kPanelMargin);
    const int height = std::min(heightForWidth(width) > 0 ? heightForWidth(width) : sizeHint().height(),
                                window->height() - 2 * kPanelMargin);
    setGeometry(window->width() - width - kPanelMargin, kPanelMargin, width, height);
    raise();
}

void PrintFailuresPanel::rebuild()
{
    // Shown anew with its rows (a row's button may be what called this,
    // so the old rows go later).
    hide();
    QLayout* layout = this->layout();
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    const QList<PrintFailure> failures = PrintFailures::instance().list();
    if (failures.isEmpty()) {
        hide();
        return;
    }
    auto* title = new QLabel(appText(QStringLiteral("printFailuresTitle")), this);
    title->setFont(AppFonts::weighted(700, 16));
    layout->addWidget(title);
    for (const PrintFailure& failure : failures) {
        auto* row = new QFrame(this);
        row->setObjectName(QStringLiteral("printFailure"));
        row->setProperty("failureId", failure.id);
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(4);
        auto* subject = new QLabel(failure.subject + QStringLiteral(" · ") + failure.at.toString(QStringLiteral("HH:mm")),
                                   row);
        subject->setObjectName(QStringLiteral("printFailureSubject"));
        subject->setFont(AppFonts::weighted(500, 14));
        subject->setWordWrap(true);
        rowLayout->addWidget(subject);
        if (!failure.detail.isEmpty()) {
            // The printing system's own words, as it gave them.
            auto* detail = new QLabel(failure.detail, row);
            detail->setObjectName(QStringLiteral("printFailureDetail"));
            detail->setFont(AppFonts::weighted(400, 11));
            detail->setWordWrap(true);
            QPalette grey = detail->palette();
            grey.setColor(QPalette::WindowText, QColor(0x5F, 0x63, 0x68));
            detail->setPalette(grey);
            rowLayout->addWidget(detail);
        }
        auto* buttons = new QHBoxLayout;
        buttons->setContentsMargins(0, 0, 0, 0);
        buttons->addStretch();
        auto* again = new QPushButton(appText(QStringLiteral("printSendAgain")), row);
        again->setObjectName(QStringLiteral("printFailureSendAgain"));
        auto* seen = new QPushButton(appText(QStringLiteral("printSeen")), row);
        seen->setObjectName(QStringLiteral("printFailureSeen"));
        buttons->addWidget(seen);
        buttons->addWidget(again);
        rowLayout->addLayout(buttons);
        const quint64 id = failure.id;
        connect(again, &QPushButton::clicked, this, [id] {
            Async::unawaited(PrintFailures::instance().sendAgain(id), QStringLiteral("printing"));
        });
        connect(seen, &QPushButton::clicked, this, [id] { PrintFailures::instance().dismiss(id); });
        layout->addWidget(row);
    }
    show();
    layout->activate();
    place();
}
