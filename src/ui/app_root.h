#pragma once
// The root view: the first screen, chosen from the settings record and the
// window's screen class, built again only when that choice changes.
//
//   phone-sized window (narrower than 600) or terminal  -> RemoteSyncWrapper(OnboardPage)
//   main till with an administrator PIN                  -> ActivityWrapper(OnboardPage)
//   main till without one                                -> ActivityWrapper(LoginPageHarom, administrator)
//
// While the record loads it shows the loading view, when it cannot be read
// the error view. The record's locale is applied once per process.

#include <QString>
#include <QWidget>

#include <optional>

class AppModel;
class AppNavigator;
class ProviderContainer;

enum class RootChoice { remoteOnboard, onboard, adminPin };

RootChoice chooseRoot(const std::optional<QString>& apiUrl, double windowWidth, const QString& pincode);

class AppRoot : public QWidget {
    Q_OBJECT
public:
    explicit AppRoot(QWidget* parent = nullptr);

    // The first screen's frame (a RemoteSyncWrapper or ActivityWrapper), or
    // the loading or error view.
    QWidget* content() const { return _content; }
    std::optional<RootChoice> choice() const { return _choice; }

    // The start's last step: the settings cell of `container` feeds the
    // screens, and a new root view becomes the whole of `navigator`.
    static AppRoot* showIn(AppNavigator* navigator, ProviderContainer& container);

    // Applies `locale` of the record (language_country) once per process.
    static void restoreLocale(const AppModel& model);
    static void resetLocaleRestoredForTests();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void replace(QWidget* next);

    QWidget* _content = nullptr;
    std::optional<RootChoice> _choice;
    int _status = -1;
    bool _dark = false;
};
