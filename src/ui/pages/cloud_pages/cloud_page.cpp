/*
 * Draws a page of two columns, the branch's menu code or a sign-in form in the first and the
 * dashboard code in the second. Each build records its column layout and its code widgets in
 * _columns and _codes, and fitToWidth uses these to arrange and size them, after a build and on
 * every resize. The save button marks its code and awaits saveQrAsPng. A successful sign-in
 * invalidates the app state, and once that is read again with a branch id, the next build puts the
 * code where the form was.
 */
#include "ui/pages/cloud_pages/cloud_page.h"

#include "core/cloud/cloud_config.h"
#include "core/cloud/cloud_token_db.h"
#include "core/cloud/tavrix_cloud_services.h"
#include "core/config/app_text.h"
#include "core/model/app_model.h"
#include "core/services/printing/pdf_layout.h"
#include "core/utils/async.h"
#include "providers/app_state_provider.h"
#include "providers/provider.h"
#include "ui/config/app_fonts.h"
#include "ui/pages/cloud_pages/cloud_config.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/show_toast.h"

#include <QDebug>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// The label has no parent yet; the layout it is added to gives it one. The object name is set only
// when one is passed.
QLabel* text(const QString& value, double px, const QColor& color, const char* name = nullptr)
{
    auto* label = new QLabel(value);
    label->setFont(AppFonts::medium(px));
    label->setWordWrap(true);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    if (name)
        label->setObjectName(QString::fromLatin1(name));
    return label;
}

QPushButton* button(const QString& title, const QColor& fill, const char* name)
{
    auto* b = new QPushButton(title);
    b->setObjectName(QString::fromLatin1(name));
    b->setFont(AppFonts::medium(16));
    b->setCursor(Qt::PointingHandCursor);
    // QColor::name() gives the colour as #rrggbb, so any transparency of the fill is dropped.
    b->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: white; border: none; border-radius: 12px;"
                                    " padding: 12px 28px; } QPushButton:disabled { background: #9aa; }")
                         .arg(fill.name()));
    return b;
}

} // namespace

// ---- the QR code -----------------------------------------------------------------

QrCodeView::QrCodeView(QString data, int side, QWidget* parent)
    : QWidget(parent), _data(std::move(data)), _modules(pdf::qrMatrix(_data))
{
    // The module matrix is computed once, from the member, since the parameter has been moved from
    // by then. Repaints and size changes only scale it.
    setFixedSize(side, side);
    // This promises Qt that each paint covers the whole widget, so Qt does not clear it first. The
    // white fill in paintEvent keeps that promise and therefore has to stay ahead of the early
    // return for an empty matrix.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void QrCodeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    const int n = int(_modules.size());
    if (n == 0)
        return;
    // A quiet zone of two modules around the code.
    const double module = double(std::min(width(), height())) / (n + 4);
    // Centres the code in both directions. With a side of 400 and 21 modules, a module is 400 / 25
    // = 16 pixels, the code 336, and the margin 32 on each side, which is the two modules of quiet
    // zone.
    const double left = (width() - module * n) / 2;
    const double top = (height() - module * n) / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::black);
    // The matrix is indexed by row first, then column. Each square is half a pixel larger than its
    // module so that neighbours overlap: with 29 modules a side of 400 gives about 12.12 pixels
    // each, and exact squares could leave hairlines between them.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            if (_modules[y][x])
                painter.drawRect(QRectF(left + x * module, top + y * module, module + 0.5, module + 0.5));
}

// ---- the page ----------------------------------------------------------------------

CloudPage::CloudPage(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("CloudPage"));
    setProperty("routeName", QStringLiteral("CloudPage"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new AppStateWrapper(
        [this](const AppColors& colors, const AppModel* model) { return build(colors, model); }));
}

QString CloudPage::webMenuAddress(const QString& branchId)
{
    // The id is appended as it is, with no separator added, so the base address has to end where
    // the id begins.
    return CloudConfig::webMenuBaseUrl() + branchId;
}

namespace {
constexpr int kCloudMargin = 24;
constexpr int kCloudGap = 24;
constexpr int kCloudCodeSide = 400;
} // namespace

void CloudPage::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitToWidth();
}

// Both codes at full size need 2 * 400 + 24 = 824 pixels of room, so the columns stand side by
// side from a page width of 872 and are stacked below that. The side follows the room between 120
// and 400: a width of 300 leaves 252 and gives stacked codes of 252. Before the first build there
// are no columns and no codes, and nothing happens.
void CloudPage::fitToWidth()
{
    const int room = width() - 2 * kCloudMargin;
    if (_columns)
        _columns->setDirection(room >= 2 * kCloudCodeSide + kCloudGap ? QBoxLayout::LeftToRight
                                                                     : QBoxLayout::TopToBottom);
    const int side = std::clamp(room, 120, kCloudCodeSide);
    for (const QPointer<QWidget>& code : std::as_const(_codes)) {
        if (auto* view = qobject_cast<QrCodeView*>(code.data()))
            view->setSide(side);
        else if (code)
            code->setFixedWidth(side); // the sign-in form in the code's place
    }
}

QWidget* CloudPage::build(const AppColors& colors, const AppModel* model)
{
    auto* scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("cloudPageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The body takes the width of the viewport. With the horizontal bar switched off, it is
    // fitToWidth that keeps the codes within that width, and stacked columns scroll vertically.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget;
    body->setAutoFillBackground(true);
    QPalette bg = body->palette();
    bg.setColor(QPalette::Window, colors.scaffoldBgColor());
    body->setPalette(bg);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(true);
    scroll->viewport()->setPalette(bg);
    auto* page = new QVBoxLayout(body);
    page->setContentsMargins(kCloudMargin, 20, kCloudMargin, 20);
    page->setSpacing(20);
    page->addWidget(text(appText(QStringLiteral("cloudData")), 24, colors.textColor(), "pageTitle"));

    auto* row = new QBoxLayout(QBoxLayout::LeftToRight);
    row->setSpacing(kCloudGap);
    // From here on fitToWidth works on this build's widgets; clearing the list drops the entries
    // of the previous one.
    _columns = row;
    _codes.clear();
    auto* menuColumn = new QVBoxLayout;
    menuColumn->setSpacing(16);
    menuColumn->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    auto* dashboardColumn = new QVBoxLayout;
    dashboardColumn->setSpacing(16);
    dashboardColumn->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    menuColumn->addWidget(text(appText(QStringLiteral("qrMenuAbout")), 18, colors.textColor(), "qrMenuAbout"));
    // A missing model, a missing token and an empty branch id all end as an empty string and lead
    // to the sign-in form.
    const QString branchId = model && model->cloudToken ? model->cloudToken->branchId : QString();
    if (branchId.isEmpty()) {
        QWidget* form = signInForm(colors);
        _codes << form;
        menuColumn->addWidget(form);
    } else {
        auto* menuCode = new QrCodeView(webMenuAddress(branchId));
        menuCode->setObjectName(QStringLiteral("menuQr"));
        CloudQr::qrKey() = menuCode;
        _codes << menuCode;
        menuColumn->addWidget(menuCode);
        auto* save = button(QStringLiteral("⤓  ") + appText(QStringLiteral("save")), AppColors::primary(), "saveQrButton");
        // Both pointers are guarded because the page or this particular code may be destroyed
        // before the click or while the save is awaited.
        QPointer<QWidget> self(this);
        QPointer<QrCodeView> shown(menuCode);
        connect(save, &QPushButton::clicked, this, [self, shown] {
            // The code on this page is the one saved, whichever page was
            // built last (a rebuild after a sign-in makes a new one).
            if (shown)
                CloudQr::qrKey() = shown.data();
            // The page goes in as a parameter, which the coroutine frame keeps. A capture of the
            // inner lambda would not outlive the statement.
            Async::unawaited(
                [](QPointer<QWidget> page) -> QCoro::Task<> {
                    // Worked out before the save, so that the failure message can name the place
                    // that was tried.
                    const QString target = CloudQr::targetPath();
                    bool saved = true;
                    // Every exception ends here and becomes a flag, so both outcomes continue to
                    // the same page check and toast. The reason goes to the log, while the user
                    // sees the path.
                    try {
                        co_await saveQrAsPng();
                    } catch (const std::exception& e) {
                        qWarning().noquote() << "QR code not saved:" << e.what();
                        saved = false;
                    } catch (...) {
                        saved = false;
                    }
                    if (!page)
                        co_return;
                    if (saved)
                        ShowToast::success(page, appText(QStringLiteral("savedSuccessfully"))
                                                     + QStringLiteral(": \nUser/Documents/qr_code.png"));
                    else
                        ShowToast::error(page, appText(QStringLiteral("qrSaveFailed")).arg(QDir::toNativeSeparators(target)));
                }(self),
                QStringLiteral("cloud-page"));
        });
        menuColumn->addWidget(save, 0, Qt::AlignLeft);
    }

    dashboardColumn->addWidget(text(appText(QStringLiteral("dashboardAbout")), 18, colors.textColor(), "dashboardAbout"));
    // The dashboard code does not depend on the branch and is shown before a sign-in as well.
    auto* dashboardCode = new QrCodeView(CloudConfig::dashboardUrl());
    dashboardCode->setObjectName(QStringLiteral("dashboardQr"));
    dashboardColumn->addWidget(dashboardCode);
    _codes << dashboardCode;

    row->addLayout(menuColumn, 1);
    row->addLayout(dashboardColumn, 1);
    page->addLayout(row);
    page->addStretch(1);
    // A rebuild need not come with a resize of the page, so the new widgets are fitted here.
    fitToWidth();
    return scroll;
}

// The handler checks the fields, locks the button, sends the request from a coroutine and reports
// the answer in a toast. It does not replace the form itself; that is left to the next build.
QWidget* CloudPage::signInForm(const AppColors& colors)
{
    auto* form = new QWidget;
    form->setObjectName(QStringLiteral("cloudSignIn"));
    // A starting width only; fitToWidth adjusts it through _codes, as it does for the codes.
    form->setFixedWidth(400);
    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(text(appText(QStringLiteral("cloudSignIn")), 16, colors.textColor()));
    auto* user = new QLineEdit;
    user->setObjectName(QStringLiteral("cloudUser"));
    user->setPlaceholderText(appText(QStringLiteral("cloudUserName")));
    auto* password = new QLineEdit;
    password->setObjectName(QStringLiteral("cloudPassword"));
    password->setEchoMode(QLineEdit::Password);
    password->setPlaceholderText(appText(QStringLiteral("password")));
    for (QLineEdit* field : {user, password}) {
        field->setFont(AppFonts::regular(16));
        field->setMinimumHeight(44);
        column->addWidget(field);
    }
    auto* signIn = button(appText(QStringLiteral("signIn")), AppColors::primary(), "cloudSignInButton");
    column->addWidget(signIn, 0, Qt::AlignLeft);

    QPointer<QWidget> self(this);
    // The raw field pointers are usable here because the fields share the form with the button
    // that sends the signal. Beyond the first suspension only the guarded copies are used.
    connect(signIn, &QPushButton::clicked, this, [self, user, password, signIn] {
        // Spaces around the user name are dropped, but the password is taken exactly as typed.
        const QString name = user->text().trimmed();
        const QString secret = password->text();
        // Nothing goes out without both: the service would only refuse it.
        if (name.isEmpty() || secret.isEmpty()) {
            ShowToast::error(self, appText(name.isEmpty() ? QStringLiteral("enterLogin") : QStringLiteral("enterPassword")));
            (name.isEmpty() ? user : password)->setFocus();
            return;
        }
        // The disabled button keeps a second request from starting while one is under way. The
        // password is already copied and leaves the field at once, so a retry needs it typed
        // again, while the user name stays.
        signIn->setEnabled(false);
        password->clear();
        Async::unawaited(
            [](QPointer<QWidget> page, QPointer<QPushButton> button, QString name, QString secret) -> QCoro::Task<> {
                // A local of the coroutine lives in its frame, so the service object lasts through
                // the await.
                TavrixCloudServices services;
                CloudResponse answer;
                try {
                    // The password is the first argument and the name the second. Both are
                    // strings, so swapping them would still compile.
                    answer = co_await services.signIn(secret, name);
                } catch (...) {
                    answer.error = appText(QStringLiteral("sorryErrorText"));
                }
                // The page may have been closed during the request; then there is nowhere to show
                // a result.
                if (!page)
                    co_return;
                // Checked apart from the page, because a rebuild can replace the form and its
                // button while the page lives on.
                if (button)
                    button->setEnabled(true);
                if (!answer.success) {
                    // The service's own word, else why it could not be reached.
                    ShowToast::error(page, answer.error.value_or(
                                               answer.transportError.value_or(appText(QStringLiteral("sorryErrorText")))));
                    co_return;
                }
                ShowToast::success(page, appText(QStringLiteral("signedIn")));
                // The new branch id reaches the page through the settings record.
                if (hasGlobalContainer())
                    globalContainer().invalidate(appStateProvider);
            }(self, signIn, name, secret),
            QStringLiteral("cloud-page"));
    });
    return form;
}
