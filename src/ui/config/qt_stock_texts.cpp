/*
 * Answers Qt's requests for its own widget texts from a fixed table that leads from a context and
 * source text to one of the application's keys. The first lookup folds the table into a hash;
 * after that translate() finds the key there and fetches its words through appText(), keeping no
 * translated text itself. install() hangs a single translator on the application object, so that
 * object has to exist first.
 */
#include "ui/config/qt_stock_texts.h"

#include "core/config/app_text.h"

#include <QCoreApplication>
#include <QHash>
#include <QPointer>

namespace {

// One row of the table. Several rows may lead to the same key: "&Undo" of QLineEdit and of
// QWidgetTextControl both give "qtUndo".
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
    // The save dialog: its places, its file list and its menus and questions.
    {"QFileSystemModel", "Computer", "qtComputer"},
    {"QFileSystemModel", "My Computer", "qtComputer"},
    {"QAbstractFileIconProvider", "Folder", "qtFolder"},
    {"QAbstractFileIconProvider", "File Folder", "qtFolder"},
    {"QAbstractFileIconProvider", "Drive", "qtDrive"},
    {"QAbstractFileIconProvider", "Unknown", "qtUnknown"},
    {"QFileDialog", "Show &hidden files", "qtShowHiddenFiles"},
    {"QFileDialog", "&New Folder", "fileDialogNewFolder"},
    {"QFileDialog", "New Folder", "fileDialogNewFolder"},
    {"QFileDialog", "Create New Folder", "fileDialogNewFolder"},
    {"QFileDialog", "&Rename", "qtRename"},
    {"QFileDialog", "&Delete", "qtDelete"},
    {"QFileDialog", "Delete", "qtDeleteTitle"},
    {"QFileDialog", "Are you sure you want to delete '%1'?", "qtDeleteQuestion"},
    {"QFileDialog", "'%1' is write protected.\nDo you want to delete it anyway?", "qtWriteProtected"},
    {"QFileDialog", "Could not delete directory.", "qtFolderNotDeleted"},
    {"QFileDialog", "%1\nDirectory not found.\nPlease verify the correct directory name was given.", "qtFolderNotFound"},
    {"QFileDialog", "Recent Places", "qtRecentPlaces"},
    {"QFileDialog", "Back", "fileDialogBack"},
    {"QFileDialog", "Forward", "fileDialogForward"},
    {"QFileDialog", "Parent Directory", "fileDialogParent"},
    {"QFileDialog", "List View", "fileDialogListView"},
    {"QFileDialog", "Detail View", "fileDialogDetailView"},
    // The buttons of Qt's own questions (the save dialog's delete question).
    {"QPlatformTheme", "&Yes", "yes"},
    {"QPlatformTheme", "&No", "no"},
};

// Joins context and source text with a zero byte, which neither C string can contain, so two
// different pairs never share an entry. The context matters: "Delete" is "qtDelete" for QLineEdit
// but "qtDeleteTitle" for QFileDialog.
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
    // The match is byte for byte, with ampersands and line breaks: "Cu&t" of QLineEdit is found,
    // "Cut" is not. A pair without an entry gives an empty text, like a null argument.
    return stockKeys().value(QByteArray(context) + '\0' + sourceText);
}

QStringList QtStockTexts::keys()
{
    // Keeps the order of the table and lists a key at its first row only.
    QStringList out;
    for (const StockText& t : kStockTexts)
        if (!out.contains(QLatin1String(t.key)))
            out << QString::fromLatin1(t.key);
    return out;
}

QString QtStockTexts::translate(const char* context, const char* sourceText, const char*, int) const
{
    const QString key = keyFor(context, sourceText);
    // The result for an unknown text must be a null QString, since that is what makes Qt go on to
    // the next translator.
    return key.isEmpty() ? QString() : appText(key);
}

void QtStockTexts::install()
{
    static QPointer<QtStockTexts> installed;
    // Without an application nothing is installed and the pointer stays empty, so a later call can
    // still succeed.
    if (installed || !QCoreApplication::instance())
        return;
    // The application owns the translator. The QPointer empties when it is deleted, so install()
    // works again for a new application.
    installed = new QtStockTexts(QCoreApplication::instance());
    QCoreApplication::installTranslator(installed);
}
