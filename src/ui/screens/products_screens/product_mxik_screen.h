#pragma once
// The two classifier pickers, opened as side sheets over the product and
// place editors: ProductMxikScreen finds a classification code (MXIK) by
// searching as the user types (300 ms after the last change, a newer
// search cancelling the older one) or by a code typed by hand, and
// ProductPackageScreen lists the package codes of one classification code.
// Each hands the chosen code to its callback once and closes itself.

#include "core/config/app_colors.h"
#include "core/tax/tax_models.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

#include <qcoro/qcorotask.h>

class AppPrimaryButton;
class CancelToken;
class QLabel;
class QListView;
class QStackedLayout;
class QTimer;
class TextController;
template <typename T> class RecordListModel;

class ProductMxikScreen : public QWidget {
    Q_OBJECT
public:
    using OnPicked = std::function<void(const QString& code)>;
    ProductMxikScreen(const AppColors& colors, OnPicked onPicked, const QString& firstQuery,
                      QWidget* parent = nullptr);
    ~ProductMxikScreen() override;

    // The language of the classifier's names for the current locale.
    static QString searchLanguage();
    // Time from the last change of the search text to its search.
    static int debounceMs;

    TextController* searchField() const { return _search; }
    TextController* codeField() const { return _code; }
    const QList<TaxProduct>& results() const { return _results; }
    const QString& selectedCode() const { return _selected; }
    bool isLoading() const { return _loading; }
    bool hasSearched() const { return _searched; }
    bool isSubmitting() const { return _submitting; }

    QCoro::Task<> search(QString query);
    QCoro::Task<> submitManual();
    void tapHit(int row);
    void save();

Q_SIGNALS:
    // A search delivered its hits (or was dropped as superseded).
    void searchDone();
    void submitDone();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void onSearchChanged(const QString& text);
    void refreshView();
    void pick(const QString& code);

    AppColors _colors;
    OnPicked _onPicked;
    QString _firstQuery;
    TextController* _search;
    TextController* _code;
    QTimer* _debounce;
    QString _pendingQuery;
    std::shared_ptr<CancelToken> _cancel;
    QList<TaxProduct> _results;
    QString _selected;
    bool _loading = false;
    bool _searched = false;
    bool _submitting = false;
    bool _started = false;
    bool _picked = false;
    RecordListModel<TaxProduct>* _model;
    QListView* _list;
    QStackedLayout* _stack;
    QLabel* _message;
    AppPrimaryButton* _codeButton;
    QWidget* _saveRow;
};

class ProductPackageScreen : public QWidget {
    Q_OBJECT
public:
    using OnPicked = std::function<void(const QString& code)>;
    ProductPackageScreen(const AppColors& colors, const QString& mxikCode, OnPicked onPicked,
                         QWidget* parent = nullptr);

    bool isLoading() const { return _loading; }
    const QList<TaxPackage>& packages() const { return _packages; }
    TextController* codeField() const { return _code; }
    void tapPackage(int row);
    void submitManual();

Q_SIGNALS:
    void packagesLoaded();

private:
    QCoro::Task<> initializePackages();
    void build();
    void pick(const QString& code);

    AppColors _colors;
    QString _mxik;
    OnPicked _onPicked;
    TextController* _code;
    QList<TaxPackage> _packages;
    bool _loading = true;
    bool _picked = false;
    QStackedLayout* _stack;
    RecordListModel<TaxPackage>* _model;
    AppPrimaryButton* _button = nullptr;
};
