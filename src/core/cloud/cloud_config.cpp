/*
 * Answers where the cloud API, the web menu and the dashboard live, and whether the internet is
 * reachable. A value set at run time wins and is held in a function-local static; an empty one
 * falls back to the built-in default or the platform's probe. Only the API address has a step in
 * between: a loopback address taken from the environment.
 */
#include "core/cloud/cloud_config.h"

#include <QHostAddress>
#include <QNetworkInformation>
#include <QUrl>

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
    // Tried once per process: when no backend loads, later calls answer none as well.
    static const bool loaded = QNetworkInformation::loadBackendByFeatures(QNetworkInformation::Feature::Reachability);
    QNetworkInformation* info = loaded ? QNetworkInformation::instance() : nullptr;
    if (!info)
        return std::nullopt;
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Online:
        return true;
    case QNetworkInformation::Reachability::Unknown:
        return std::nullopt;
    // Disconnected, but also a link that reaches only the local network or site.
    default:
        return false;
    }
}

} // namespace

// TILL_CLOUD_BASE points the cloud and the payment service at a stand-in
// on this machine (tests from outside the program); any address that is
// not a loopback one is ignored.
static QString cloudBaseFromEnvironment()
{
    QString base = qEnvironmentVariable("TILL_CLOUD_BASE").trimmed();
    const QUrl url(base);
    if (base.isEmpty() || !url.isValid()
        || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https")))
        return {};
    // QHostAddress parses literal addresses only, so localhost is compared by name; any other host
    // name gives a null address and is refused.
    const bool loopback = url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0
                          || (!QHostAddress(url.host()).isNull() && QHostAddress(url.host()).isLoopback());
    if (!loopback)
        return {};
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString CloudConfig::apiBaseUrl()
{
    if (!apiOverride().isEmpty())
        return apiOverride();
    // Read at the first call that finds no override; a later change of the variable has no effect.
    static const QString fromEnvironment = cloudBaseFromEnvironment();
    return fromEnvironment.isEmpty() ? kDefaultApi : fromEnvironment;
}
void CloudConfig::setApiBaseUrl(QString url)
{
    // A text of slashes only ends up empty and so restores the default.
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
    // Kept as given, without trimming: the default ends in a slash, and the branch id follows it.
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
