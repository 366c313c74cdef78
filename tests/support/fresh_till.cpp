#include "support/fresh_till.h"

#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"

#include <QCoreApplication>
#include <QFile>
#include <QTcpServer>

namespace test {

namespace {

// The first port the system hands out for outgoing connections and for
// port 0 ("ip_local_port_range"); 32768 where that cannot be read.
int firstEphemeralPort()
{
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int low = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt(&ok);
        if (ok && low > 12000)
            return low;
    }
    return 32768;
}

bool portFree(quint16 port)
{
    QTcpServer server;
    return server.listen(QHostAddress::AnyIPv4, port);
}

} // namespace

quint16 freePortPair()
{
    // Chosen below the system's range of ephemeral ports: there no outgoing
    // connection of a busy machine takes the second port of the pair between
    // the probe and the bind, as it does when the first port comes from
    // port 0. Each process starts at its own place, so tests running side by
    // side rarely probe the same ports, and the whole range is walked.
    constexpr int first = 10000;
    const int span = firstEphemeralPort() - first - 1;
    const int start = int((quint64(QCoreApplication::applicationPid()) * 7919u) % quint64(span));
    for (int i = 0; i < span; ++i) {
        const quint16 port = quint16(first + (start + i) % span);
        if (portFree(port) && portFree(port + 1))
            return port;
    }
    return 0;
}

bool prepareFreshTill(const QString& dataHome, const std::function<void(AppModel&)>& adjust)
{
    const quint16 port = freePortPair();
    if (port == 0)
        return false;
    BoxStore::init(dataHome + QStringLiteral("/till/database"));
    AppModel settings;
    settings.localServerPort = port;
    if (adjust)
        adjust(settings);
    QCoro::waitFor(AppStateDatabase().updateApp(settings));
    BoxStore::reset();
    return true;
}

QProcessEnvironment firstShowEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("TILL_EXIT_AFTER_FIRST_SHOW"), QStringLiteral("1"));
    return env;
}

QProcessEnvironment freshTillEnvironment(const QString& home)
{
    QProcessEnvironment env = firstShowEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    return env;
}

} // namespace test
