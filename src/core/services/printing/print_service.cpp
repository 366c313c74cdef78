#include "core/services/printing/print_service.h"

#include "core/database/app_state_database.h"
#include "core/database/category_database.h"
#include "core/database/order_percent_database.h"
#include "core/database/recipe_database.h"
#include "core/services/logger_service.h"
#include "core/utils/async.h"
#include "core/utils/date_time.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QTimer>

#include <poppler-qt6.h>
#include <qcoro/qcorofuture.h>

namespace {

std::optional<PrintingContext>& installed()
{
    static std::optional<PrintingContext> context;
    return context;
}

// The order store's service percents: on a terminal the main till's, so
// the receipt adds what the till charges.
QCoro::Task<QList<Percent>> readServicePercents()
{
    co_return co_await OrderPercentDatabase().get();
}

} // namespace

PrintingContext PrintingContext::fromLocalStores()
{
    PrintingContext context;
    context.settings = []() -> QCoro::Task<AppModel> { co_return co_await AppStateDatabase().getApp(); };
    context.categories = []() -> QCoro::Task<QList<Category>> { co_return co_await CategoryDatabase().getAll(); };
    context.servicePercents = &readServicePercents;
    context.ingredients = []() -> QCoro::Task<QList<Ingredient>> {
        co_return co_await RecipeDatabase().getIngredients();
    };
    context.audit = [](std::optional<Employee> actor, QString itemId, QString newValue) -> QCoro::Task<> {
        co_await LoggerService::save(ActionType::create, LogType::printer,
                                     {.actor = std::move(actor), .itemId = std::move(itemId),
                                      .oldValue = std::nullopt,
                                      .newValue = std::move(newValue)});
    };
    context.openFile = [](QString path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    return context;
}

PrintingContext& PrintingContext::current()
{
    std::optional<PrintingContext>& context = installed();
    if (!context)
        context = fromLocalStores();
    return *context;
}

void PrintingContext::install(PrintingContext context)
{
    installed() = std::move(context);
}

PrintingContext::Scope::Scope(PrintingContext context) : _previous(std::make_unique<PrintingContext>(current()))
{
    install(std::move(context));
}

PrintingContext::Scope::~Scope()
{
    install(std::move(*_previous));
}

namespace Printing {

namespace {

// Runs the print and settles the promise unless the limit settled it first.
QCoro::Task<> runPrint(std::shared_ptr<PrintService> service, PrinterInfo printer, QByteArray pdf,
                       DirectPrintOptions options, std::shared_ptr<QPromise<bool>> promise,
                       std::shared_ptr<bool> settled)
{
    std::exception_ptr error;
    bool ok = false;
    try {
        ok = co_await service->directPrint(std::move(printer), std::move(pdf), options);
    } catch (...) {
        error = std::current_exception();
    }
    if (*settled)
        co_return;
    *settled = true;
    if (error)
        promise->setException(error);
    else
        promise->addResult(ok);
    promise->finish();
}

} // namespace

QCoro::Task<bool> directPrintWithLimit(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options)
{
    const PrintingContext& context = PrintingContext::current();
    std::shared_ptr<PrintService> service = context.service;
    if (!service)
        throw std::runtime_error("no printing service");
    auto promise = std::make_shared<QPromise<bool>>();
    auto settled = std::make_shared<bool>(false);
    QFuture<bool> future = promise->future();
    promise->start();
    const auto limit = context.directPrintLimit;
    QTimer::singleShot(limit, [promise, settled, limit] {
        if (*settled)
            return;
        *settled = true;
        promise->setException(std::make_exception_ptr(
            PrintTimeout("no answer from the printer within " + std::to_string(limit.count()) + " ms")));
        promise->finish();
    });
    // The print goes on after the limit; nobody waits for it then.
    Async::unawaited(runPrint(std::move(service), std::move(printer), std::move(pdf), options, promise, settled),
                     QStringLiteral("printing"));
    co_return co_await future;
}

QCoro::Task<> showDialog(QByteArray pdf, bool usePrinterSettings)
{
    std::shared_ptr<PrintDialogService> dialog = PrintingContext::current().dialog;
    if (!dialog) {
        qWarning() << "printer: no print dialog on this till";
        co_return;
    }
    co_await dialog->showPrintDialog(std::move(pdf), usePrinterSettings);
}

QCoro::Task<> printOrShowDialog(PrinterInfo printer, QByteArray pdf, DirectPrintOptions options, QString what)
{
    std::shared_ptr<PrintService> service = PrintingContext::current().service;
    QString failure;
    try {
        if (!service)
            throw std::runtime_error("no printing service");
        co_await service->directPrint(printer, pdf, options);
    } catch (...) {
        failure = Async::describeCurrentException();
    }
    if (failure.isEmpty())
        co_return;
    qWarning().noquote() << "printer[" + what + "]: direct print failed, showing the print dialog:" << failure;
    co_await showDialog(std::move(pdf), options.usePrinterSettings);
}

QImage rasterise(const QByteArray& pdf, double dpi)
{
    std::unique_ptr<Poppler::Document> document = Poppler::Document::loadFromData(pdf);
    if (!document || document->isLocked() || document->numPages() < 1)
        return {};
    document->setRenderHint(Poppler::Document::Antialiasing, true);
    document->setRenderHint(Poppler::Document::TextAntialiasing, true);
    std::unique_ptr<Poppler::Page> page = document->page(0);
    if (!page)
        return {};
    return page->renderToImage(dpi, dpi);
}

PrinterInfo receiptPrinter(const AppModel& settings)
{
    PrinterInfo printer;
    printer.url = settings.token;
    printer.name = settings.refresh;
    return printer;
}

QByteArray shopLogoBytes(const AppModel& settings)
{
    const QString path = settings.imagePath.value_or(QString());
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "printer: shop logo cannot be read:" << path;
        return {};
    }
    return file.readAll();
}

QImage decodeLogo(const QByteArray& bytes)
{
    if (bytes.isEmpty())
        return {};
    QImage logo = QImage::fromData(bytes);
    if (logo.isNull())
        qWarning() << "printer: shop logo is not a picture; printing without it";
    return logo;
}

QString formatDate(const QString& text, const QString& pattern)
{
    std::optional<DateTime> date = DateTime::tryParse(text);
    if (!date)
        return {};
    return date->toQDateTime().toLocalTime().toString(pattern);
}

} // namespace Printing
