/*
 * Finds the asset folder and builds paths under it. A root set through setRoot wins without a
 * search; otherwise root() searches again on each call.
 */
#include "core/config/asset_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {
QString g_root;
}

QString AssetPaths::root()
{
    if (!g_root.isEmpty())
        return g_root;
    QStringList candidates;
    if (QCoreApplication::instance()) {
        const QString appDir = QCoreApplication::applicationDirPath();
        candidates << appDir + QStringLiteral("/assets") << appDir + QStringLiteral("/../assets");
    }
#ifdef TILL_SOURCE_DIR
    candidates << QStringLiteral(TILL_SOURCE_DIR "/assets");
#endif
    for (const QString& c : candidates) {
        if (QFileInfo(c).isDir())
            return QDir::cleanPath(c);
    }
    // With no folder found the path is relative, so it then depends on the working directory.
    return QStringLiteral("assets");
}

QString AssetPaths::file(const QString& relative)
{
    return root() + QLatin1Char('/') + relative;
}

void AssetPaths::setRoot(const QString& folder)
{
    g_root = folder;
}
