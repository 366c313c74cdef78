#include "ui/config/qt_stock_texts.h"

#include "core/config/app_text.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

namespace {

struct StockText {
    const char* context;
    const char* source;
    const char* key;
};

// Qt's source texts, by the class that asks.
constexpr StockText kStockTexts[] = {
    {"QLineEdit", "&Undo", "qtUndo"},
    {"QLineEdit", "&Redo", "qtRedo"},
    {"QLineEdit", "Cu&t", "qtCut"},
    {"QLineEdit", "&Copy", "qtCopy"},
    {"QLineEdit", "&Paste", "qtPaste"},
    {"QLineEdit", "Delete", "qtDelete"},
    {"QLineEdit", "Select All", "qtSelectAll"},
    {"QWidgetTextControl", "&Undo", "qtUndo"},
    {"QWidgetTextControl", "&Redo", "qtRedo"},
    {"QWidgetTextControl", "Cu&t", "qtCut"},
    {"QWidgetTextControl", "&Copy", "qtCopy"},
    {"QWidgetTextControl", "Copy &Link Location", "qtCopyLink"},
    {"QWidgetTextControl", "&Paste", "qtPaste"},
    {"QWidgetTextControl", "Delete", "qtDelete"},
    {"QWidgetTextControl", "Select All", "qtSelectAll"},
    {"QAbstractSpinBox", "&Select All", "qtSelectAll"},
    {"QAbstractSpinBox", "&Step up", "qtStepUp"},
    {"QAbstractSpinBox", "Step &down", "qtStepDown"},
    {"QScrollBar", "Scroll here", "qtScrollHere"},
    {"QScrollBar", "Left edge", "qtLeftEdge"},
    {"QScrollBar", "Top", "qtTop"},
    {"QScrollBar", "Right edge", "qtRightEdge"},
    {"QScrollBar", "Bottom", "qtBottom"},
    {"QScrollBar", "Page left", "qtPageLeft"},
    {"QScrollBar", "Page up", "qtPageUp"},
    {"QScrollBar", "Page right", "qtPageRight"},
    {"QScrollBar", "Page down", "qtPageDown"},
    {"QScrollBar", "Scroll left", "qtScrollLeft"},
    {"QScrollBar", "Scroll up", "qtScrollUp"},
    {"QScrollBar", "Scroll right", "qtScrollRight"},
    {"QScrollBar", "Scroll down", "qtScrollDown"},
};

const QHash<QByteArray, QString>& stockKeys()
{
    static const QHash<QByteArray, QString> keys = [] {
        QHash<QByteArray, QString> out;
        for (const StockText& t : kStockTexts)
            out.insert(QByteArray(t.context) + '\0' + t.source, QString::fromLatin1(t.key));
        return out;
    }();
    return keys;
}

} // namespace

QString QtStockTexts::keyFor(const char* context, const char* sourceText)
{
    if (!context || !sourceText)
        return {};
    return stockKeys().value(QByteArray(context) + '\0' + sourceText);
}

QStringList QtStockTexts::keys()
{
    QStringList out;
    for (const StockText& t : kStockTexts)
        if (!out.contains(QLatin1String(t.key)))
            out << QString::fromLatin1(t.key);
    return out;
}

QString QtStockTexts::translate(const char* context, const char* sourceText, const char*, int) const
{
    const QString key = keyFor(context, sourceText);
    return key.isEmpty() ? QString() : appText(key);
}

void QtStockTexts::install()
{
    static QPointer<QtStockTexts> installed;
    if (installed || !QCoreApplication::instance())
        return;
    installed = new QtStockTexts(QCoreApplication::instance());
    QCoreApplication::installTranslator(installed);
}
