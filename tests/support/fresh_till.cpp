#include "support/fresh_till.h"

#include "core/database/app_state_database.h"
#include "core/database/box/box_store.h"

#include <QTcpServer>

namespace test {

quint16 freePortPair()
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::AnyIPv4, 0))
            continue;
        QTcpServer second;
        if (second.listen(QHostAddress::AnyIPv4, first.serverPort() + 1))
            return first.serverPort();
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
