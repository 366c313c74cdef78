/*
 * Compares canonical paths, with links and ".." already resolved, so the prefix test sees where
 * the file really lies.
 */
#include "core/utils/folder_paths.h"

#include <QDir>
#include <QFileInfo>

std::optional<QString> resolveInsideFolder(const QString& folder, const QString& path)
{
    if (folder.isEmpty() || path.isEmpty())
        return std::nullopt;
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (root.isEmpty())
        return std::nullopt;
    const QFileInfo file(QDir::isAbsolutePath(path) ? path : QDir(root).filePath(path));
    const QString canonical = file.canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isFile())
        return std::nullopt;
    // The added slash keeps siblings out: /data/ab/x begins with /data/a but not with /data/a/.
    if (!canonical.startsWith(root + QLatin1Char('/')))
        return std::nullopt;
    return canonical;
}
