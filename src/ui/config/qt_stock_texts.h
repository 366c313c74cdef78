#pragma once
// The texts Qt's own widgets show (the edit menu of a text field, the menus
// of a spin box and of a scroll bar, the save dialog's places, file kinds,
// menus and questions) in the language of the screens: a
// translator that answers Qt's source texts with the texts of our keys
// ("qtUndo", "qtCopy", ...), looked up afresh each time Qt asks, so a
// change of language shows at the next menu. Texts it does not know are
// left to Qt (and to any other translator).

#include <QStringList>
#include <QTranslator>

class QtStockTexts : public QTranslator {
    Q_OBJECT
public:
    using QTranslator::QTranslator;

    // Installs the process's one instance on the application (once).
    static void install();

    QString translate(const char* context, const char* sourceText, const char* disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }

    // The key that answers `sourceText` of `context`, or an empty text.
    static QString keyFor(const char* context, const char* sourceText);
    // Every key it answers with.
    static QStringList keys();
};
