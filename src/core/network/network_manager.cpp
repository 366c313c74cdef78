#include "core/network/network_manager.h"

#include <QCoreApplication>
#include <QList>
#include <QNetworkAccessManager>
#include <QPointer>

namespace {

QList<QPointer<QNetworkAccessManager>>& appManagers()
{
    static QList<QPointer<QNetworkAccessManager>> managers;
    return managers;
}

// Runs from the application's destructor before it lets go of itself.
void deleteAppManagers()
{
    const auto managers = std::exchange(appManagers(), {});
    for (const auto& manager : managers)
        delete manager.data();
}

} // namespace

QNetworkAccessManager* newAppNetworkManager()
{
    auto* manager = new QNetworkAccessManager(QCoreApplication::instance());
    // The clean-up runs once per application object; register it again
    // whenever the list starts afresh.
    if (appManagers().isEmpty())
        qAddPostRoutine(deleteAppManagers);
    appManagers().append(manager);
    return manager;
}
