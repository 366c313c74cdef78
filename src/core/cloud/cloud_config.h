#pragma once
// Where the maker's cloud lives and whether this device can reach the
// internet. The addresses are configuration values of the program; tests
// point them at a fake service on loopback and replace the probe.

#include <QString>

#include <functional>
#include <optional>

namespace CloudConfig {

// The cloud API (HTTPS, no trailing "/").
QString apiBaseUrl();
void setApiBaseUrl(QString url); // empty restores the default
// The branch web menu's base address; the branch id follows it.
QString webMenuBaseUrl();
void setWebMenuBaseUrl(QString url);
// The owner's web dashboard, the same for every branch.
QString dashboardUrl();
void setDashboardUrl(QString url);

// The platform's internet reachability: true or false when it knows, none
// when no reachability information is available on this system.
using ReachabilityProbe = std::function<std::optional<bool>()>;
std::optional<bool> probeInternet();
void setReachabilityProbe(ReachabilityProbe probe); // empty restores the platform's

} // namespace CloudConfig
