#pragma once
// The category field of the ingredient editors: a read-only field (hint
// "category") showing the current category. A tap, once the stored names
// are read, opens a picker dialog: a search over the names, "-" (the empty
// choice) and the names, and a row to add a new name, which is stored and
// chosen. The field keeps no value: the editor passes the shown text and
// takes each choice.

#include "core/config/app_colors.h"

#include <QStringList>
#include <QWidget>

#include <functional>

class ProviderWatcher;
class TextController;

class IngredientCategoryField : public QWidget {
    Q_OBJECT
public:
    IngredientCategoryField(const AppColors& colors, TextController* shown, std::function<void(const QString&)> onChanged,
                            QWidget* parent = nullptr);
    // Opens the picker (what a tap does); nothing while the names load.
    void openPicker();
    // The names of a search (the text as typed, case ignored).
    static QStringList filter(const QStringList& names, const QString& text);

private:
    AppColors _colors;
    TextController* _shown;
    std::function<void(const QString&)> _onChanged;
    ProviderWatcher* _watcher;
};
