/*
 * Carries an edit or a delete from its check or question through to the closing of its routes.
 * save and remove differ only in what must pass before the loading dialog opens; both then hand
 * their Step to run, which decides the result by the store call alone.
 */
#include "controllers/app_controller.h"

#include "core/config/app_text.h"
#include "core/utils/async.h"

AppController::AppController(ControllerContextPtr context) : _context(std::move(context)) {}

void AppController::error(const QString& text)
{
    _context->showError(text);
}

void AppController::closeLoading()
{
    _context->closeRoute();
}

QCoro::Task<bool> AppController::save(QString name, QString validationKey, Step step)
{
    // Checked before the loading dialog opens, so stopping here leaves no route to close. An empty
    // key lets an empty name through.
    if (!validationKey.isEmpty() && name.isEmpty()) {
        error(appText(validationKey));
        co_return false;
    }
    _context->showLoading();
    co_return co_await run(std::move(step));
}

QCoro::Task<bool> AppController::remove(QString questionKey, Step step)
{
    const QString question = appText(questionKey);
    const auto confirmed = co_await _context->confirm(question);
    if (!confirmed)
        co_return false;
    _context->showLoading();
    co_return co_await run(std::move(step));
}

QCoro::Task<bool> AppController::run(Step step)
{
    try {
        co_await step.store();
    } catch (const std::exception& e) {
        closeLoading();
        error(QString::fromUtf8(e.what()));
        co_return false;
    }
    if (step.audit) {
        try {
            co_await step.audit();
        } catch (...) {
            Async::reportError(QStringLiteral("audit"), Async::describeCurrentException());
        }
    }
    if (step.then) {
        try {
            co_await step.then();
        } catch (...) {
            Async::reportError(QStringLiteral("controller"), Async::describeCurrentException());
        }
    }
    // Catches its own failures, so the routes below are still closed when a refresh throws.
    const auto refresh = [&] {
        if (!step.refresh)
            return;
        try {
            step.refresh(_context->providers());
        } catch (...) {
            Async::reportError(QStringLiteral("refresh"), Async::describeCurrentException());
        }
    };
    if (!step.refreshAfterClose)
        refresh();
    // With closes at 2, the first pass takes the loading dialog and the second the screen under
    // it.
    for (int i = 0; i < step.closes; ++i)
        closeLoading();
    if (step.refreshAfterClose)
        refresh();
    co_return true;
}
