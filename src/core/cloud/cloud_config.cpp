#include "core/cloud/cloud_config.h"

#include <QNetworkInformation>

namespace {

const QString kDefaultApi = QStringLiteral("https://api.tavrix.uz");
const QString kDefaultWebMenu = QStringLiteral("https://menu.tavrix.uz/");
const QString kDefaultDashboard = QStringLiteral("https://dashboard.tavrix.uz");

QString& apiOverride()
{
    static QString v;
    return v;
}
QString& menuOverride()
{
    static QString v;
    return v;
}
QString& dashboardOverride()
{
    static QString v;
    return v;
}
CloudConfig::ReachabilityProbe& probeOverride()
{
    static CloudConfig::ReachabilityProbe p;
    return p;
}

std::optional<bool> platformProbe()
{
    static const bool loaded = QNetworkInformation::load(QNetworkInformation::Feature::Reachability);
    QNetworkInformation* info = loaded ? QNetworkInformation::instance() : nullptr;
    if (!info)
        return std::nullopt;
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Online:
        return true;
    case QNetworkInformation::Reachability::Unknown:
        return std::nullopt;
    default:
        return false;
    }
}

} // namespace

QString CloudConfig::apiBaseUrl()
{
    return apiOverride().isEmpty() ? kDefaultApi : apiOverride();
}
void CloudConfig::setApiBaseUrl(QString url)
{
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    apiOverride() = url;
}
QString CloudConfig::webMenuBaseUrl()
{
    return menuOverride().isEmpty() ? kDefaultWebMenu : menuOverride();
}
void CloudConfig::setWebMenuBaseUrl(QString url)
{
    menuOverride() = url;
}
QString CloudConfig::dashboardUrl()
{
    return dashboardOverride().isEmpty() ? kDefaultDashboard : dashboardOverride();
}
void CloudConfig::setDashboardUrl(QString url)
{
    dashboardOverride() = url;
}
std::optional<bool> CloudConfig::probeInternet()
{
    return probeOverride() ? probeOverride()() : platformProbe();
}
void CloudConfig::setReachabilityProbe(ReachabilityProbe probe)
{
    probeOverride() = std::move(probe);
}
