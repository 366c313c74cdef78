#pragma once
// A controller context that records what the controller does to its
// screen ("loading", "close", "error:<text>", "success:<text>",
// "confirm:<question>") and answers confirm questions as the test says.

#include "providers/controller_context.h"
#include "providers/provider.h"

#include <QStringList>

#include <memory>

class RecordingContext : public ControllerContext {
public:
    void showLoading() override { events << QStringLiteral("loading"); }
    void closeRoute() override { events << QStringLiteral("close"); }
    void showError(const QString& message) override { events << QStringLiteral("error:") + message; }
    void showSuccess(const QString& message) override { events << QStringLiteral("success:") + message; }
    QCoro::Task<bool> confirm(QString question) override
    {
        events << QStringLiteral("confirm:") + question;
        co_return confirmAnswer;
    }
    ProviderContainer& providers() override { return container; }
    bool mounted() const override { return isMounted; }

    QStringList events;
    bool confirmAnswer = true;
    // False: the screen is gone.
    bool isMounted = true;
    ProviderContainer container;
};

inline std::shared_ptr<RecordingContext> recordingContext()
{
    return std::make_shared<RecordingContext>();
}
