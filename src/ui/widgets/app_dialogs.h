#pragma once
// The overlays of user actions: the loading dialog, the yes/no confirmation
// and the side sheet that slides in from the right edge. All are routes of
// the window's one route stack, closed like pages.

#include <QVariant>
#include <QWidget>

#include <functional>
#include <optional>

#include "core/services/receipt_question.h"

#include <qcoro/qcorotask.h>

class Route;

// A modal loading ring that a tap outside does not close. Returns at once;
// the caller closes it (the top route) when its work has ended.
Route* showAppLoadingDialog(QWidget* context);

// "no" / "yes" under `question`. "yes" closes the dialog and then runs
// `onConfirm`; "no" and a tap outside only close it. Completes when the
// dialog has closed. Object names "confirmDialog", "confirmNoButton",
// "confirmYesButton".
QCoro::Task<> showConfirmDialog(QWidget* context, std::function<void()> onConfirm, const QString& question);

// The editors' delete: asks `question` over `screen`; on "yes" runs
// `deletion` to its end and then closes `screen`'s route, if the screen is
// still there. Returns at once; `taskName` names the work in the log.
void confirmDeleteAndClose(QWidget* screen, const QString& question, std::function<QCoro::Task<>()> deletion,
                           const QString& taskName);

// A question with two buttons under a title and a text; a tap outside does
// not close it. True only for the "yes" button. Object names
// "questionDialog", "questionTitle", "questionText", "questionNoButton",
// "questionYesButton".
struct QuestionDialog {
    QString title;
    QString text;
    QString noText;
    QString yesText;
    bool orangeIcon = false; // the receipt question's icon colour
};
QCoro::Task<bool> showQuestionDialog(QWidget* context, QuestionDialog question);

// The question about a receipt the fiscal module may have registered, with
// its three answers stacked under the text; a tap outside does not close it.
// Object names "receiptQuestionDialog", "receiptQuestionText",
// "receiptRegisteredButton", "receiptSendNewButton", "receiptNotNowButton".
QCoro::Task<ReceiptAnswer> showReceiptQuestionDialog(QWidget* context, QString title, QString text);

// Opens `content` (a dialog's card), at least `minWidth` wide, centred over a
// dimmed window under the route name `name`; a tap outside closes it when
// `dismissible`. The caller closes it with closeRouteOf(content, result) and
// awaits the returned route's result (invalid when dismissed).
Route* pushAppDialog(QWidget* content, QWidget* context, const QString& name, bool dismissible = true,
                     int minWidth = 0);

// Opens `content` as a side sheet at the right edge of the window, as high as
// the window and `width` wide (half the window when not given). A tap
// outside closes it. Completes with the value the sheet is closed with.
QCoro::Task<QVariant> showDesktopModal(QWidget* content, QWidget* context, std::optional<double> width = std::nullopt);
// The same, returning the route at once (for callers that do not wait).
// A sheet holding typed input (a field the person typed into, or a widget
// in it with the property `holdsTypedInputProperty` true) asks before a tap
// outside drops it.
Route* pushDesktopModal(QWidget* content, QWidget* context, std::optional<double> width = std::nullopt);
inline constexpr char holdsTypedInputProperty[] = "holdsTypedInput";
// Whether `root` holds input the person typed or chose that is not saved.
bool holdsTypedInput(const QWidget* root);

// The side sheet's panel: white whatever the theme, rounded on the left.
class AppCustomDialog : public QWidget {
    Q_OBJECT
public:
    AppCustomDialog(QWidget* child, std::optional<double> width, QWidget* parent = nullptr);
    std::optional<double> requestedWidth() const { return _width; }
    // A sheet as wide as the window leaves no barrier to tap: it shows its
    // own close mark (object name "sideSheetClose") at the top right.
    QWidget* closeButton() const { return _close; }

    // Windows narrower than this are phones: a side sheet takes their whole
    // width.
    static constexpr int phoneWidth = 600;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::optional<double> _width;
    QWidget* _close = nullptr;
};

// Closes the route that holds `widget` (where the top route is meant, use
// AppRouter::close).
void closeRouteOf(QWidget* widget, const QVariant& result = {});

// Length of the side sheet's slide.
inline constexpr int sideSheetSlideMs = 300;
