#pragma once
// The common shape of the catalogue, place, customer, measure, money and
// staff controllers: check the record, open the loading dialog, call the
// store, write the audit entry, refresh the cells that list the records, and
// close the dialog (and, after a create or update, the screen it came from).
//
// A store call that fails closes the loading dialog and shows the failure as
// an error toast; nothing after it runs. The audit entry and the refreshes
// never stop an action that has reached the store (their failures go to the
// crash log).

#include "providers/controller_context.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

class AppController {
public:
    explicit AppController(ControllerContextPtr context);
    virtual ~AppController() = default;

    // The error toast with `text`.
    void error(const QString& text);
    // Closes the top route: the loading dialog, on a second call the screen
    // or sheet below it.
    void closeLoading();

protected:
    struct Step {
        // The store call; a failure ends the action.
        std::function<QCoro::Task<>()> store;
        // The audit entry, or none.
        std::function<QCoro::Task<>()> audit;
        // Further store work after the audit entry (its failure goes to the
        // crash log), or none.
        std::function<QCoro::Task<>()> then;
        // Invalidates the cells that list the records.
        std::function<void(ProviderContainer&)> refresh;
        // Routes closed after the refresh.
        int closes = 1;
        // Refresh after the closes instead of before.
        bool refreshAfterClose = false;
    };
    // The common create or update: `name` empty shows the translation of
    // `validationKey` (none: no check) and stops.
    // True when the store call went through.
    QCoro::Task<bool> save(QString name, QString validationKey, Step step);
    // The common delete, after the user confirms the translation of
    // `questionKey`.
    QCoro::Task<bool> remove(QString questionKey, Step step);

    // Runs the steps after the loading dialog is shown; false when the
    // store call failed.
    QCoro::Task<bool> run(Step step);

    ControllerContextPtr _context;
};
