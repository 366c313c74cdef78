/*
 * Builds Qt widgets for pages, colouring them through a copy of their palette that is set back;
 * the widgets returned have no parent, so the caller must place them in a layout or delete them.
 */
#include "ui/pages/shell_common.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>
#include <QWidget>

QLabel* Shell::label(const QString& text, const QFont& font, const QColor& color)
{
    auto* l = new QLabel(text);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

void Shell::fillBackground(QWidget* widget, const QColor& color)
{
    widget->setAutoFillBackground(true);
    QPalette p = widget->palette();
    p.setColor(QPalette::Window, color);
    widget->setPalette(p);
}

Shell::ScrollColumn Shell::scrollColumn(const QMargins& margins, int spacing, bool seeThrough)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(margins);
    column->setSpacing(spacing);
    scroll->setWidget(body);
    if (seeThrough) {
        // This must follow setWidget(), which turns the body's background filling on and would
        // undo the second call.
        scroll->viewport()->setAutoFillBackground(false);
        body->setAutoFillBackground(false);
    }
    return {scroll, column};
}
