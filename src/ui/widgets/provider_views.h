#pragma once
// Views of an asynchronous state cell: the builder's view of its value
// (also of the kept value while it reloads), the loading ring while it loads
// without one, and the centred text "An Unknown Error: " when it failed.
//
//   AppModelUi::whenProviderData(builder, productsProvider)
//       writes a debug line "<cell> error: <error>" on failure;
//   AppModelUi::whenProviderDataSliver(builder, productsProvider)
//       the same as one element of a scrolling list, with the text
//       "An Unknown Error";
//   ProviderUi::whenProviderData(container, builder, productsProvider)
//       through a screen's own container, without the debug line.

#include "providers/provider_watcher.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class ProviderDataView : public QWidget {
    Q_OBJECT
public:
    enum class Form { view, sliver, quiet };

    ProviderDataView(ProviderContainer& container, Form form, QString providerName, QWidget* parent = nullptr);

    ProviderWatcher* watcher() const { return _watcher; }
    // The current content: the builder's view, the loading ring or the error
    // text.
    QWidget* content() const { return _content; }

    void showValue(QWidget* content);
    void showLoading();
    void showError(const QString& error);

private:
    void replace(QWidget* next);

    ProviderWatcher* _watcher;
    Form _form;
    QString _providerName;
    QPointer<QWidget> _content;
};

namespace provider_views_detail {
template <typename T, typename B>
ProviderDataView* make(ProviderContainer& container, ProviderDataView::Form form, B builder,
                       const FutureProvider<T>& provider, QWidget* parent)
{
    auto* view = new ProviderDataView(container, form, provider.name(), parent);
    auto refresh = [view, builder = std::move(builder), provider] {
        const AsyncValue<T> value = view->watcher()->watch(provider);
        if (value.hasValue())
            view->showValue(builder(*value.value()));
        else if (value.hasError())
            view->showError(value.errorText());
        else
            view->showLoading();
    };
    QObject::connect(view->watcher(), &ProviderWatcher::changed, view, refresh);
    refresh();
    return view;
}
} // namespace provider_views_detail

namespace AppModelUi {
template <typename T, typename B>
ProviderDataView* whenProviderData(B builder, const FutureProvider<T>& provider,
                                   ProviderContainer& container = globalContainer(), QWidget* parent = nullptr)
{
    return provider_views_detail::make(container, ProviderDataView::Form::view, std::move(builder), provider, parent);
}

template <typename T, typename B>
ProviderDataView* whenProviderDataSliver(B builder, const FutureProvider<T>& provider,
                                         ProviderContainer& container = globalContainer(), QWidget* parent = nullptr)
{
    return provider_views_detail::make(container, ProviderDataView::Form::sliver, std::move(builder), provider,
                                       parent);
}
} // namespace AppModelUi

namespace ProviderUi {
template <typename T, typename B>
ProviderDataView* whenProviderData(ProviderContainer& ref, B builder, const FutureProvider<T>& provider,
                                   QWidget* parent = nullptr)
{
    return provider_views_detail::make(ref, ProviderDataView::Form::quiet, std::move(builder), provider, parent);
}
} // namespace ProviderUi
