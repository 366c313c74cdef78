/*
 * Creates and deletes order percents. Each action packs its work into a Step of three callables
 * (store write, audit entry, provider refresh) and hands it to run or remove, which take ownership
 * of it. Store calls go through onMainTill, which turns a terminal's refusal into readable text.
 */
#include "controllers/order_percent_controller.h"

#include "core/config/app_text.h"
#include "core/database/order_percent_database.h"
#include "core/services/logger_service.h"
#include "providers/order_percent_provider.h"
#include "providers/provider.h"

#include <memory>
#include <stdexcept>

namespace {

// The store call, with the terminal's refusal as the text the toast shows.
template <typename F>
QCoro::Task<> onMainTill(F call)
{
    // The co_await has to sit inside the try, since a coroutine's exception surfaces there; other
    // exceptions pass through unchanged. `call` is taken by value so its captures outlive each
    // suspension.
    try {
        co_await call();
    } catch (const ServicePercentOnTerminal&) {
        throw std::runtime_error(appText(QStringLiteral("servicePercentOnMainTill")).toStdString());
    }
}

void refreshPercents(ProviderContainer& container)
{
    container.invalidate(orderPercentProvider);
}

} // namespace

QCoro::Task<> OrderPercentController::create(Percent percent)
{
    if (percent.name.isEmpty()) {
        error(appText(QStringLiteral("percentNameInputError")));
        co_return;
    }
    // Both checks return before showLoading, so refused input leaves no dialog open.
    if (percent.percent == 0) {
        error(appText(QStringLiteral("percentInputError")));
        co_return;
    }
    // The store gives the percent its id; the audit entry reads it afterwards.
    auto stored = std::make_shared<Percent>(std::move(percent));
    Step step;
    step.store = [stored]() -> QCoro::Task<> {
        auto set = [stored]() -> QCoro::Task<> { co_await OrderPercentDatabase().set(*stored); };
        co_await onMainTill(set);
    };
    // Shares one Percent with the store step, so the id written there is seen here; separate
    // copies would log the old one.
    step.audit = [stored]() -> QCoro::Task<> {
        LoggerService::Entry entry;
        entry.itemId = stored->id;
        entry.newValue = json::dumpString(stored->toJson());
        co_await LoggerService::save(ActionType::create, LogType::percent, entry);
    };
    step.refresh = refreshPercents;
    _context->showLoading();
    co_await run(std::move(step));
}

QCoro::Task<> OrderPercentController::delete_(QString id)
{
    Step step;
    step.store = [id]() -> QCoro::Task<> {
        auto remove = [id]() -> QCoro::Task<> { co_await OrderPercentDatabase().delete_(id); };
        co_await onMainTill(remove);
    };
    step.audit = [id]() -> QCoro::Task<> {
        LoggerService::Entry entry;
        entry.itemId = id;
        co_await LoggerService::save(ActionType::delete_, LogType::percent, entry);
    };
    step.refresh = refreshPercents;
    const QString question = QStringLiteral("deleteOrderPercentQuestion");
    // This is the member function; the lambda of the same name exists only inside the store step.
    co_await remove(question, std::move(step));
}
