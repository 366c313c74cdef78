#pragma once
// Creates and deletes service percents from the settings screens: checks
// the record, shows the loading dialog, stores, writes the audit entry,
// refreshes `orderPercentProvider` and closes the dialog. The screen that
// called stays open and no success toast is shown.
//
// On a terminal the list shown is the main till's, so a change of the
// terminal's own box would show nowhere: create and delete are refused
// there with the error toast "servicePercentOnMainTill".

#include "controllers/app_controller.h"
#include "core/model/order_models/percent_model.h"

class OrderPercentController : public AppController {
public:
    using AppController::AppController;

    // An empty name shows "percentNameInputError", a percent of 0
    // "percentInputError"; any other value (negative ones too) is stored as
    // a new service percent.
    QCoro::Task<> create(Percent percent);
    // After the user confirms "deleteOrderPercentQuestion". An id that is
    // not stored changes nothing, but is still written to the audit log.
    QCoro::Task<> delete_(QString id);
};
