/*
 * Shows one content widget at a time for an asynchronous value: the built view, the loading ring
 * or an error text. All three show methods go through replace(), which swaps the widget in the
 * layout.
 */
#include "ui/widgets/provider_views.h"

#include "ui/widgets/state_views.h"

#include <QDebug>
#include <QLabel>
#include <QVBoxLayout>

ProviderDataView::ProviderDataView(ProviderContainer& container, Form form, QString providerName, QWidget* parent)
    : QWidget(parent), _watcher(new ProviderWatcher(container, this)), _form(form),
      _providerName(std::move(providerName))
{
    setObjectName(QStringLiteral("providerDataView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void ProviderDataView::replace(QWidget* next)
{
    if (_content) {
        layout()->removeWidget(_content);
        _content->hide();
        // Deletion waits for the event loop, since the old content may still be handling the event
        // that led here.
        _content->deleteLater();
    }
    _content = next;
    layout()->addWidget(next);
}

void ProviderDataView::showValue(QWidget* content)
{
    // A builder may return null; an empty widget then stands in.
    replace(content ? content : new QWidget);
}

void ProviderDataView::showLoading()
{
    // Repeated loading notices keep the ring already shown instead of starting a new one.
    if (qobject_cast<AppLoadingScreen*>(_content))
        return;
    replace(new AppLoadingScreen());
}

void ProviderDataView::showError(const QString& error)
{
    if (_form != Form::quiet)
        qDebug().noquote() << _providerName + QStringLiteral(" error: ") + error;
    auto* text = new QLabel(_form == Form::sliver ? QStringLiteral("An Unknown Error")
                                                  : QStringLiteral("An Unknown Error: "));
    text->setObjectName(QStringLiteral("providerErrorText"));
    text->setAlignment(Qt::AlignCenter);
    replace(text);
}
