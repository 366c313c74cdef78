#pragma once
// The administrator's page about the cloud account: the QR code of the
// branch's web menu (which can be saved as a picture for printing) beside
// the QR code of the owner's web dashboard. Until the till is signed in to
// the cloud there is no branch, and the menu column offers the sign-in
// instead. The page keeps no state: it is rebuilt whenever the settings
// record changes (a sign-in reloads it).

#include "core/config/app_colors.h"

#include <QBoxLayout>
#include <QPointer>
#include <QWidget>

class AppModel;

// A QR code drawn black on white, filling a square.
class QrCodeView : public QWidget {
    Q_OBJECT
public:
    explicit QrCodeView(QString data, int side = 400, QWidget* parent = nullptr);
    const QString& data() const { return _data; }
    void setSide(int side) { setFixedSize(side, side); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString _data;
    QList<QList<bool>> _modules;
};

class CloudPage : public QWidget {
    Q_OBJECT
public:
    explicit CloudPage(QWidget* parent = nullptr);

    // The web menu's address for a branch.
    static QString webMenuAddress(const QString& branchId);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* build(const AppColors& colors, const AppModel* model);
    QWidget* signInForm(const AppColors& colors);
    // Side by side while both codes fit the width, else one under the other,
    // each code no wider than the page.
    void fitToWidth();

    QPointer<QBoxLayout> _columns;
    QList<QPointer<QWidget>> _codes;
};
