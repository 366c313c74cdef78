/*
 * Shows how much was paid by each payment type on one day and exports the same sums to a workbook.
 * setDay stores the day, labels the chip and calls refresh, which watches that day's provider and
 * switches the stack between loading, content and error. When the provider answers, the watcher's
 * signal leads back into refresh, which fills the model and keeps the sums in _sums. The export
 * works from that stored copy and doesn't read the data again.
 */
#include "ui/pages/monitoring_pages/monitoring_payments_page.h"

#include "core/config/app_text.h"
#include "core/extensions/double_formatter.h"
#include "core/model/excel_models/payments_excel_model.h"
#include "core/model/transaction_model/transaction_model.h"
#include "core/utils/async.h"
#include "providers/order_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/config/app_router.h"
#include "ui/pages/monitoring_pages/monitoring_month_page.h"
#include "ui/services/save_file_dialog.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/date_pickers.h"
#include "ui/widgets/filter_chip.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/state_views.h"

#include <QHBoxLayout>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

using PaymentRow = std::pair<QString, double>;

class PaymentRowDelegate : public QStyledItemDelegate {
public:
    PaymentRowDelegate(const AppColors& colors, QObject* parent) : QStyledItemDelegate(parent), _colors(colors) {}

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override
    {
        // The width comes from the view and the height is fixed, so rows needn't be measured by
        // their text.
        return QSize(option.rect.width(), 60);
    }

    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        // The cast is unchecked: the view must use the RecordListModel directly. With a proxy
        // model in between, index.model() would be another type and this read would be invalid.
        const auto* model = static_cast<const RecordListModel<PaymentRow>*>(index.model());
        const PaymentRow& row = model->record(index.row());
        p->save();
        const QRectF box = MonitoringParts::paintRowCard(p, option.rect, _colors.cardColor());
        // Name and amount share one rectangle and are told apart only by alignment, left and
        // right.
        const QRectF text = box.adjusted(20, 0, -20, 0);
        p->setPen(_colors.textColor());
        p->setFont(AppFonts::medium(16));
        p->drawText(text, Qt::AlignLeft | Qt::AlignVCenter, MonitoringTexts::capitalized(appText(row.first)));
        p->setFont(AppFonts::extraBold(16));
        p->drawText(text, Qt::AlignRight | Qt::AlignVCenter, DoubleFormatter::price(row.second) + QStringLiteral(" UZS"));
        p->restore();
    }

private:
    AppColors _colors;
};

} // namespace

MonitoringPaymentsPage::MonitoringPaymentsPage(const AppColors& colors, QWidget* parent)
    : QWidget(parent), _colors(colors), _day(QDate::currentDate()), _watcher(new ProviderWatcher(globalContainer(), this))
{
    setObjectName(QStringLiteral("MonitoringPaymentsPage"));
    setProperty("routeName", QStringLiteral("MonitoringPaymentsPage"));
    ListPageParts::paintPageBackground(this, _colors);
    // The roles give the same texts the delegate paints from the record itself, so a change of
    // wording has to be made in both. The key role returns the untranslated key.
    _model = new RecordListModel<PaymentRow>(
        [](const PaymentRow& r, int, int role) -> QVariant {
            if (role == RecordRoles::Title)
                return MonitoringTexts::capitalized(appText(r.first));
            if (role == RecordRoles::Subtitle)
                return DoubleFormatter::price(r.second) + QStringLiteral(" UZS");
            if (role == RecordRoles::Key)
                return r.first;
            return {};
        },
        {}, this);

    // The whole page waits for the day's sums: loading, the page, the error.
    _stack = new QStackedLayout(this);
    // The order of the addWidget calls fixes the indexes refresh uses: 0 is loading and 1 the
    // content.
    _stack->addWidget(RefLoadingScreen());
    auto* content = new QWidget;
    QHBoxLayout* head = MonitoringParts::pageFrame(content, _colors, QStringLiteral("payments")).header;
    auto* exportButton =
        MonitoringParts::button(QStringLiteral("exportButton"), appText(QStringLiteral("export")), AppColors::primary());
    connect(exportButton, &QPushButton::clicked, this, &MonitoringPaymentsPage::exportWorkbook);
    head->addWidget(exportButton);
    _dayChip = new FilterChip(_colors, QString(), true, FilterChip::Look::filter, [this] { pickDay(); });
    _dayChip->setIcon(AppIcon::picker);
    _dayChip->setObjectName(QStringLiteral("dayChip"));
    head->addWidget(_dayChip);
    auto* list = MonitoringParts::rowList(QStringLiteral("paymentList"), _model, new PaymentRowDelegate(_colors, nullptr));
    // Relies on pageFrame having given the content a vertical layout; the cast doesn't check it.
    static_cast<QVBoxLayout*>(content->layout())->addWidget(list, 1);
    _stack->addWidget(content);
    _stack->addWidget(new QWidget);

    connect(_watcher, &ProviderWatcher::changed, this, &MonitoringPaymentsPage::refresh);
    // Has to come last: it sets the chip's label and runs the first refresh, which needs the model
    // and the stack.
    setDay(_day);
}

void MonitoringPaymentsPage::setDay(QDate day)
{
    _day = day;
    _dayChip->setLabel(QLocale().toString(day, QStringLiteral("d-MMMM")));
    refresh();
}

void MonitoringPaymentsPage::refresh()
{
    // Only the shown day is watched: a day left while it loads is dropped.
    const AsyncValue<QMap<QString, double>> sums =
        _watcher->watch(dayPaymentsProvider(DateTime::local(_day.year(), _day.month(), _day.day())));
    // The error is tested first, so it wins even if an older value is still present.
    if (sums.hasError()) {
        _status = 2;
        MonitoringParts::showErrorView(_stack, _colors, sums.errorText());
    } else if (!sums.hasValue()) {
        // Returns before the signal: rowsShown is sent only for a finished answer, whether sums or
        // an error.
        _status = 0;
        _stack->setCurrentIndex(0);
        return;
    } else {
        _status = 1;
        _sums = *sums.value();
        QList<PaymentRow> rows;
        // The rows follow Transaction::values, not the map, so their order is fixed and a type
        // without payments still gets a row with 0.
        for (const QString& key : Transaction::values)
            rows.append({key, _sums.value(key, 0.0)});
        _model->setRecords(rows);
        _stack->setCurrentIndex(1);
    }
    Q_EMIT rowsShown();
}

// Same order and zero filling as the rows, but the name is the capitalized key itself, not passed
// through appText.
QList<std::pair<QString, double>> MonitoringPaymentsPage::exportSums(const QMap<QString, double>& sums)
{
    QList<std::pair<QString, double>> out;
    for (const QString& key : Transaction::values)
        out.append({MonitoringTexts::capitalized(key), sums.value(key, 0.0)});
    return out;
}

void MonitoringPaymentsPage::pickDay()
{
    QPointer<MonitoringPaymentsPage> self(this);
    // The shown day is passed in as the picker's starting date. Cancelling, or closing the page
    // meanwhile, leaves everything as it was.
    Async::unawaited(
        [](QPointer<MonitoringPaymentsPage> self, QDate current) -> QCoro::Task<> {
            const std::optional<QDate> picked =
                co_await showAppDatePicker(self, QDate(2025, 1, 1), QDate::currentDate(), current);
            if (self && picked)
                self->setDay(*picked);
        }(self, _day),
        QStringLiteral("payments report day"));
}

void MonitoringPaymentsPage::exportWorkbook()
{
    // Period and sums are copied before the coroutine starts, so choosing another day during the
    // export can't mix two days in one workbook.
    const QString period = QLocale().toString(_day, QStringLiteral("d-MMMM"));
    const PaymentsExcelModel::Sums sums = exportSums(_sums);
    QPointer<MonitoringPaymentsPage> self(this);
    Async::unawaited(
        [](QPointer<MonitoringPaymentsPage> self, QString period, PaymentsExcelModel::Sums sums) -> QCoro::Task<> {
            // The loading dialog covers the page until the export ends, in
            // every outcome.
            QPointer<Route> loading = showAppLoadingDialog(self);
            try {
                // The callback may capture by reference because period and sums live in this
                // coroutine's frame, which stays suspended until saveWorkbook is done.
                co_await SaveFileDialog::saveWorkbook(self, PaymentsExcelModel::fileName(period),
                                                      [&] { return PaymentsExcelModel::workbook(period, sums); });
            } catch (...) {
                MonitoringParts::closeLoading(self, loading.data());
                // Rethrown after the dialog is closed, so the failure still reaches
                // Async::unawaited under this task's name.
                throw;
            }
            MonitoringParts::closeLoading(self, loading.data());
        }(self, period, sums),
        QStringLiteral("payments report export"));
}
