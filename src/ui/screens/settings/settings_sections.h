#pragma once
// The settings sections that the settings page opens. Each is built anew
// when its sheet opens, from the settings record held at that moment.

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class SettingsCard;
class TextController;

// The administrator's PIN: the current one and a new one of four digits.
class AdminSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit AdminSettingsSection(QWidget* parent = nullptr);

private:
    void save();
    TextController* _old;
    TextController* _new;
    bool _saving = false;
};

// The colours of free and busy places on the table choice screens.
class TableSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit TableSettingsSection(QWidget* parent = nullptr);

    static inline const QColor defaultFree = QColor(0x4C, 0xAF, 0x50);
    static inline const QColor defaultBusy = QColor(0x9E, 0x9E, 0x9E);
    // A stored colour text: exactly six hexadecimal digits, else the default.
    static QColor parse(const std::optional<QString>& text, const QColor& fallback);
    // The colour as six upper-case hexadecimal digits, without alpha.
    static QString toHex(const QColor& colour);

    QColor freeColor() const { return _free; }
    QColor busyColor() const { return _busy; }
    // What the colour dialog's "save" does for one of the two rows.
    void setHeld(bool busy, const QColor& colour);

private:
    void refresh();
    void save();
    QColor _free;
    QColor _busy;
    QList<std::function<void()>> _refreshers;
};

// The ready-made cancel reasons and item comments of the order screens.
class QuickPresetsScreen : public QWidget {
    Q_OBJECT
public:
    explicit QuickPresetsScreen(QWidget* parent = nullptr);

private:
    void rebuildLists();
    void add(int list, const QString& text);
    void remove(int list, int position);
    void save();
    QStringList _lists[2];
    TextController* _inputs[2];
    QWidget* _chips[2];
};
