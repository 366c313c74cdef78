#pragma once
// The settings sections that the settings page opens. Each is built anew
// when its sheet opens, from the settings record held at that moment.

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class AppModel;
class ProviderWatcher;
class SettingsCard;
struct QposFiscalInfo;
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

// The named service percents added to orders, and the two fiscal codes of
// the service fee.
class ServicePercentsSection : public QWidget {
    Q_OBJECT
public:
    explicit ServicePercentsSection(QWidget* parent = nullptr);
    // The codes picked in this sheet (not stored until a package is picked).
    const std::optional<QString>& chosenMxik() const { return _mxik; }
    void setChosenMxik(const QString& code);
    void setChosenPackage(const QString& code);

private:
    void add();
    void pickMxik();
    void pickPackage();
    void refreshCodes();
    TextController* _name;
    TextController* _percent;
    std::optional<QString> _mxik;
    std::optional<QString> _package;
    QWidget* _mxikTile = nullptr;
    QWidget* _packageTile = nullptr;
};

// What is printed and how big: four switches saved at once, the kitchen,
// badge and receipt sizes saved by the button.
class ReceiptSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit ReceiptSettingsSection(QWidget* parent = nullptr);
    ~ReceiptSettingsSection() override;

private:
    void save();
    struct SizeField;
    QList<SizeField>* _fields;
};

// The till's addresses with the server port, and the port's editor.
class NetworkInterfaceScreen : public QWidget {
    Q_OBJECT
public:
    explicit NetworkInterfaceScreen(QWidget* parent = nullptr);
    // The text a copy or a QR code carries for one address entry.
    static QString addressText(const QString& entry, qint64 port);
    // The port typed, when it is one the server can take with its WebSocket
    // on the next port.
    static std::optional<int> readPort(const QString& text);
    static constexpr int maxPort = 65534;

private:
    void save();
    TextController* _port;
    QWidget* _list = nullptr;
    bool _saving = false;
};

// Whether the maker's service, or else the internet, can be reached.
class NetworkConnection : public QWidget {
    Q_OBJECT
public:
    explicit NetworkConnection(QWidget* parent = nullptr);
    // Where the check looks (tests point them at loopback); empty: the
    // maker's service and a public host name.
    static void setCheckTargets(const QString& serviceUrl, const QString& hostName);
};

// The three languages of the till; a choice is applied and stored.
class AppLanguageBar : public QWidget {
    Q_OBJECT
public:
    explicit AppLanguageBar(QWidget* parent = nullptr);

private:
    void rebuild();
    void choose(const QString& language, const QString& country);
    QWidget* _row = nullptr;
};

// The order rules: five switches and the largest discount in per cent.
class OrderSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit OrderSettingsSection(QWidget* parent = nullptr);
    // 50 -> "50", 12.5 -> "12.5".
    static QString formatPercent(double value);
    // The typed discount: trimmed, commas read as full stops; none when it
    // is not a number.
    static std::optional<double> readPercent(const QString& text);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void saveDiscount();
    TextController* _discount;
    QWidget* _discountEditor = nullptr;
};

// Online payment, the fiscal module and its type, the shop's tax data and
// the module's service actions.
class OnlinePaymentTaxSection : public QWidget {
    Q_OBJECT
public:
    explicit OnlinePaymentTaxSection(QWidget* parent = nullptr);
    ~OnlinePaymentTaxSection() override;
    // The default address of a module type ("qpos" for any unknown one).
    static QString defaultUrl(const QString& fiscalType);
    // The VAT field's first text: 12 -> "12", 12.5 -> "12.5", 0 or less -> "".
    static QString vatText(double value);
    // The status toast of a module's answer.
    static QString statusText(const QposFiscalInfo& info);

private:
    void save();
    void checkStatus();
    void sync();
    void closeDay();
    void detect();
    void lock();
    struct Fields;
    Fields* _fields;
};

// The shop's texts, its logo and the receipt and general printers.
class GeneralSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit GeneralSettingsSection(QWidget* parent = nullptr);
    ~GeneralSettingsSection() override;
    // The record as the audit log keeps it: every secret blanked.
    static QString auditText(const AppModel& model);

private:
    void save();
    void pickLogo();
    struct Fields;
    Fields* _fields;
};

// The offline switch, the cache screen and the crash log's folder.
class OthersSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit OthersSettingsSection(QWidget* parent = nullptr);
    // Starts the file manager on the crash log's folder, without a shell.
    // Test hook: what starts it (given the program and its arguments);
    // answers the error text, empty on success.
    using Opener = std::function<QString(const QString& program, const QStringList& arguments)>;
    static void setFolderOpener(Opener opener);

private:
    void openLogs();
};

// The chips of the local stores to empty, and the clear button.
class CacheSettingsScreen : public QWidget {
    Q_OBJECT
public:
    explicit CacheSettingsScreen(QWidget* parent = nullptr);
    static const QStringList& keys();
    const QStringList& selection() const { return _selection; }
    void toggle(const QString& key);

private:
    void rebuildChips();

private:
    QStringList _selection;
};

// The owner's Telegram bot: token, allowed users, notification switches.
class TelegramSettingsSection : public QWidget {
    Q_OBJECT
public:
    explicit TelegramSettingsSection(QWidget* parent = nullptr);
    ~TelegramSettingsSection() override;
    // "123, 456,,789 " -> 123, 456, 789.
    static QStringList readIds(const QString& text);

private:
    void save();
    void test();
    struct Fields;
    Fields* _fields;
};
