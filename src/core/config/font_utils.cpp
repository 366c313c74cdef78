/*
 * Loads font files into the process and hands out copies of the three document fonts. loadFontFile
 * registers a path with Qt on its first use and remembers the family, so later calls build a font
 * from that name alone. init() must have finished before the getters are used, since require()
 * throws on a font not yet set.
 */
#include "core/config/font_utils.h"

#include "core/config/asset_paths.h"

#include <QFontDatabase>
#include <QHash>

#include <stdexcept>

namespace {
// Each file is registered once per process; families by path.
QHash<QString, QString>& registered()
{
    static QHash<QString, QString> families;
    return families;
}

QFont require(const std::optional<QFont>& font, const char* name)
{
    if (!font)
        throw std::logic_error(std::string("document font '") + name + "' used before FontUtils::init");
    return *font;
}
} // namespace

QFont loadFontFile(const QString& path, QFont::Weight weight)
{
    QString family = registered().value(path);
    if (family.isEmpty()) {
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
        // Nothing has been stored at this point, so a path that failed is tried again on the next
        // call.
        if (families.isEmpty())
            throw std::runtime_error("cannot load font file " + path.toStdString());
        family = families.first();
        registered().insert(path, family);
    }
    QFont font(family);
    font.setWeight(weight);
    return font;
}

FontUtils& FontUtils::instance()
{
    static FontUtils utils;
    return utils;
}

QCoro::Task<> FontUtils::init()
{
    // A failed load leaves that font and the later ones as they were, so isReady() stays false
    // after a failed first init.
    _bold = loadFontFile(AssetPaths::file(QStringLiteral("fonts/NotoSansMono-Bold.ttf")), QFont::Bold);
    _medium = loadFontFile(AssetPaths::file(QStringLiteral("fonts/NotoSansMono-Medium.ttf")), QFont::Medium);
    _regular = loadFontFile(AssetPaths::file(QStringLiteral("fonts/NotoSansMono-Regular.ttf")), QFont::Normal);
    co_return;
}

QFont FontUtils::regular() const
{
    return require(_regular, "regular");
}

QFont FontUtils::bold() const
{
    return require(_bold, "bold");
}

QFont FontUtils::medium() const
{
    return require(_medium, "medium");
}
