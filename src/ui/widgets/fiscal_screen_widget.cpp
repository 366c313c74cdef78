#include "ui/widgets/fiscal_screen_widget.h"

#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/show_toast.h"

#include <QPointer>

FiscalScreen fiscalScreenOf(QWidget* context)
{
    QPointer<QWidget> widget(context);
    FiscalScreen screen;
    screen.mounted = [widget] { return !widget.isNull(); };
    screen.toast = [widget](FiscalScreen::ToastKind kind, const QString& text) {
        if (!widget)
            return;
        if (kind == FiscalScreen::ToastKind::error)
            ShowToast::error(widget, text);
        else
            ShowToast::success(widget, text);
    };
    screen.ask = [widget](FiscalScreen::Question question) -> QCoro::Task<bool> {
        if (!widget)
            co_return false;
        // Named first: GCC 12 destroys a braced temporary inside co_await twice.
        const QuestionDialog dialog{question.title, question.text, question.noText, question.yesText,
                                    question.receiptIcon};
        co_return co_await showQuestionDialog(widget, dialog);
    };
    return screen;
}
