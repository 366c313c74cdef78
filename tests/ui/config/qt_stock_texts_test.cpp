// Qt's own menus of a text field speak our texts, not Qt's English, and
// every language has a text for each of them.

#include "ui/config/qt_stock_texts.h"

#include "core/config/app_text.h"
#include "core/config/asset_paths.h"
#include "core/config/localization.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The titles of a menu's actions, without their shortcuts.
QStringList titles(QMenu* menu)
{
    QStringList out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            out << a->text().section(QLatin1Char('\t'), 0, 0);
    return out;
}

QStringList texts(const QStringList& keys)
{
    QStringList out;
    for (const QString& k : keys)
        out << appText(k);
    return out;
}

TEST(QtStockTexts, TheEditMenusOfTextFieldsShowOurTexts)
{
    QtStockTexts::install();
    QLineEdit line(QStringLiteral("text"));
    std::unique_ptr<QMenu> lineMenu(line.createStandardContextMenu());
    EXPECT_EQ(titles(lineMenu.get()),
              texts({"qtUndo", "qtRedo", "qtCut", "qtCopy", "qtPaste", "qtDelete", "qtSelectAll"}));

    QPlainTextEdit area(QStringLiteral("text"));
    std::unique_ptr<QMenu> areaMenu(area.createStandardContextMenu());
    EXPECT_EQ(titles(areaMenu.get()),
              texts({"qtUndo", "qtRedo", "qtCut", "qtCopy", "qtPaste", "qtDelete", "qtSelectAll"}));

    // A text it does not know stays Qt's.
    EXPECT_EQ(QCoreApplication::translate("QLineEdit", "Something else"), QStringLiteral("Something else"));
    EXPECT_EQ(QtStockTexts::keyFor("QScrollBar", "Scroll here"), QStringLiteral("qtScrollHere"));
}

TEST(QtStockTexts, EveryLanguageHasATextForEachKey)
{
    Localization tables;
    tables.setTranslationsFolder(AssetPaths::file(QStringLiteral("translations")));
    tables.initialize();
    for (const AppLocale& locale : Localization::supportedLocales()) {
        QStringList missing;
        for (const QString& key : QtStockTexts::keys())
            if (tables.text(key, locale) == key)
                missing << key;
        EXPECT_TRUE(missing.isEmpty()) << locale.tag().toStdString() << " lacks " << missing.join(", ").toStdString();
    }
    EXPECT_EQ(tables.text(QStringLiteral("qtCopy"), AppLocale{QStringLiteral("ru"), QStringLiteral("RU")}),
              QStringLiteral("Копировать"));
}

} // namespace
