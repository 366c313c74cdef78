#pragma once
// The update sheet: the newest version the update service offers — its
// channel (test or stable), release notes, date and size — and the button
// that downloads and starts it. Without a newer version it says that the
// installed one is the latest, or, when the service could not be asked, that
// the check could not be made and why.

#include "controllers/app_updater_controller.h"
#include "core/config/app_colors.h"
#include "core/release/app_version.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class AppUpdaterScreen : public QWidget {
    Q_OBJECT
public:
    // `checkFailure`: why the update service could not be asked.
    AppUpdaterScreen(std::optional<AppVersion> version, const AppColors& colors,
                     std::optional<QString> checkFailure = std::nullopt, QWidget* parent = nullptr);
    ~AppUpdaterScreen() override;

    // "12.50"-style size with exactly two decimals, then " MB)".
    static QString updateTitle(double sizeMb);

    // What makes the update's controller; tests point it at a fake service.
    using ControllerFactory =
        std::function<std::shared_ptr<AppUpdaterController>(AppUpdaterController::Screen screen, AppVersion version)>;
    static void setControllerFactory(ControllerFactory factory);

    // Starts the update (what the update button does).
    void startUpdate();
    UpdateProgress* progress() const;

private:
    std::optional<AppVersion> _version;
    std::shared_ptr<AppUpdaterController> _controller;
};

// Opens the update sheet at the default width over `context`, with the
// newest offered version or none.
void showAppUpdaterSheet(QWidget* context, const std::optional<AppVersion>& version,
                         const std::optional<QString>& checkFailure = std::nullopt);

// The version badge of the settings screens: "appVersions", ": v" and the
// installed version in a thin box (the loading ring while the updater reads,
// the shared error text when it fails). A tap opens the update sheet over
// `context`; `onLongPress`, when given, runs on a long press. Object name
// "versionBadge".
QWidget* appVersionBadge(QWidget* context, const AppColors& colors, std::function<void()> onLongPress = {});
