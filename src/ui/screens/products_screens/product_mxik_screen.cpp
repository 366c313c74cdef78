/*
 * Lets the user choose a tax code and then one of its packages, on two screens that each hand a
 * single code to a callback and close. The first searches the tax service as the user types, or
 * checks a code typed by hand with the same search; its methods change the state members and call
 * `refreshView`, which derives everything visible from them. The second loads the packages of one
 * MXIK once and checks typed codes against that list. The requests are coroutines nobody waits
 * for, so each holds a `QPointer` to its screen and stops if the screen is gone when the answer
 * comes.
 */
#include "ui/screens/products_screens/product_mxik_screen.h"

#include "core/config/app_text.h"
#include "core/config/localization.h"
#include "core/network/peer_http.h"
#include "core/tax/tax_controller.h"
#include "core/utils/async.h"
#include "ui/config/app_fonts.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/record_list.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/state_views.h"
#include "ui/widgets/text_controller.h"
#include "ui/widgets/box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

// Shared by all instances and read at each change of the search text, so a new value takes effect
// from the next change on.
int ProductMxikScreen::debounceMs = 300;

namespace {

QLabel* pickerText(const QString& text, const QFont& font, const QColor& color)
{
    auto* l = new QLabel(text);
    l->setFont(font);
    l->setWordWrap(true);
    l->setAlignment(Qt::AlignCenter);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

// The code field's button: full green while it can be pressed, green at
// 40 % otherwise. The colours themselves fade: an opacity effect on the
// button left it undrawn once it turned opaque again.
void shadePickerButton(AppPrimaryButton* button, bool enabled)
{
    // Only the look changes: a tap on a faded button still reaches `submitManual`, which ignores
    // an empty text itself.
    QColor fill = AppColors::primary();
    fill.setAlphaF(enabled ? 1.0 : 0.4);
    button->box()->setFill(fill);
    button->box()->setBorder(fill);
    button->setProperty("enabledLook", enabled);
}

AppTextField* pickerCodeField(const AppColors& colors, TextController* controller, const QString& hint,
                              std::function<void(const QString&)> onChanged, std::function<void()> onDone,
                              bool number)
{
    AppTextField::Options o;
    o.controller = controller;
    o.colors = colors;
    o.fillColor = colors.scaffoldBgColor();
    o.hint = hint;
    o.prefixIcon = AppIcon::keyboard;
    o.maxLines = 1;
    o.onChanged = std::move(onChanged);
    // The submitted text is dropped because `onDone` reads the code from the controller, so the
    // Enter key and the button take the same path.
    o.onSubmitted = [onDone](const QString&) { onDone(); };
    if (number)
        o.keyboardType = AppTextField::KeyboardType::number;
    auto* field = new AppTextField(o);
    field->setObjectName(QStringLiteral("codeField"));
    return field;
}

} // namespace

// ------------------------------------------------------------------ MXIK

QString ProductMxikScreen::searchLanguage()
{
    // Russian is decided by the language alone, before the script is looked at. Cyrl in the
    // country code then selects Cyrillic Uzbek, and any other locale, whatever its language,
    // searches in Latin Uzbek.
    const AppLocale locale = Localization::instance().locale();
    if (locale.languageCode.compare(QStringLiteral("ru"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("ru");
    if (locale.countryCode.compare(QStringLiteral("Cyrl"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("uz_cyrl");
    return QStringLiteral("uz_latn");
}

ProductMxikScreen::ProductMxikScreen(const AppColors& colors, OnPicked onPicked, const QString& firstQuery,
                                     QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _onPicked(std::move(onPicked))
    , _firstQuery(firstQuery)
    , _search(new TextController(firstQuery, this))
    , _code(new TextController({}, this))
    , _debounce(new QTimer(this))
{
    setObjectName(QStringLiteral("ProductMxikScreen"));
    _debounce->setSingleShot(true);
    connect(_debounce, &QTimer::timeout, this, [this] {
        // A selection made in the old list is dropped once the new search starts, not at each
        // keystroke; `search` then calls `refreshView`, which hides the save row.
        _selected.clear();
        Async::unawaited(search(_pendingQuery), QStringLiteral("mxikSearch"));
    });

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(12);
    {
        AppTextField::Options o;
        o.controller = _search;
        o.colors = colors;
        o.fillColor = colors.scaffoldBgColor();
        o.hint = appText(QStringLiteral("searchBarHint"));
        o.prefixIcon = AppIcon::search;
        o.maxLines = 1;
        o.onChanged = [this](const QString& t) { onSearchChanged(t); };
        auto* field = new AppTextField(o);
        field->setObjectName(QStringLiteral("mxikSearchField"));
        col->addWidget(field);
    }
    auto* codeRow = new QHBoxLayout;
    codeRow->addWidget(pickerCodeField(colors, _code, QStringLiteral("MXIK kod qo'lda"),
                                       [this](const QString&) { refreshView(); },
                                       [this] { Async::unawaited(submitManual(), QStringLiteral("mxikCode")); },
                                       false),
                       1);
    AppPrimaryButton::Options b;
    b.colors = colors;
    b.title = appText(QStringLiteral("save"));
    b.onTap = [this] { Async::unawaited(submitManual(), QStringLiteral("mxikCode")); };
    _codeButton = new AppPrimaryButton(b);
    _codeButton->setObjectName(QStringLiteral("codeSaveButton"));
    _codeButton->setFixedWidth(120);
    codeRow->addWidget(_codeButton);
    col->addLayout(codeRow);

    auto* area = new QWidget;
    _stack = new QStackedLayout(area);
    // The order of adding gives the page numbers used in `refreshView`: 0 loading, 1 message, 2
    // list.
    _stack->addWidget(new AppLoadingScreen);
    _message = pickerText(QString(), AppFonts::medium(15), colors.secondaryColor());
    _message->setObjectName(QStringLiteral("mxikMessage"));
    _stack->addWidget(_message);
    // The mark and the fill are worked out from `_selected` each time they are asked for, not
    // stored in the records. The model therefore does not notice a change of selection;
    // `refreshView` has to announce it.
    _model = new RecordListModel<TaxProduct>(
        [this](const TaxProduct& p, int, int role) -> QVariant {
            switch (role) {
            case RecordRoles::Title: return p.displayName();
            case RecordRoles::Subtitle: return p.mxikCode;
            case RecordRoles::Leading:
                return p.mxikCode == _selected ? QStringLiteral("\u25CF") : QStringLiteral("\u25CB");
            case RecordRoles::Key: return p.mxikCode;
            case RecordRoles::Fill:
                return p.mxikCode == _selected ? QVariant(QColor(0xE3, 0xF8, 0xEC)) : QVariant();
            default: return {};
            }
        },
        {}, this);
    RecordDelegate::Style style;
    style.colors = colors;
    style.size = QSize(0, 56);
    auto* list = new RecordListView(_model, new RecordDelegate(style), false);
    list->setObjectName(QStringLiteral("mxikList"));
    connect(list, &QListView::clicked, this, [this](const QModelIndex& i) { tapHit(i.row()); });
    _list = list;
    _stack->addWidget(list);
    col->addWidget(area, 1);

    _saveRow = new QWidget;
    auto* saveLayout = new QHBoxLayout(_saveRow);
    saveLayout->setContentsMargins(0, 0, 0, 0);
    AppPrimaryButton::Options s;
    s.colors = colors;
    s.title = appText(QStringLiteral("save"));
    s.onTap = [this] { save(); };
    auto* saveButton = new AppPrimaryButton(s);
    saveButton->setObjectName(QStringLiteral("mxikSaveButton"));
    saveLayout->addWidget(saveButton);
    col->addWidget(_saveRow);
    // Has to come last, as it uses the stack, the message, the model, the save row and the code
    // button made above.
    refreshView();
}

ProductMxikScreen::~ProductMxikScreen()
{
    // Cancelling ends the running search's claim on the results. A check started by `submitManual`
    // has no token; its coroutine finds its `QPointer` null and returns.
    _debounce->stop();
    if (_cancel)
        _cancel->cancel();
}

void ProductMxikScreen::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Show events come again when the screen is hidden and reopened, so the flag limits the first
    // query to the first showing. The constructor has already put its text in the field.
    if (_started)
        return;
    _started = true;
    if (!_firstQuery.trimmed().isEmpty())
        Async::unawaited(search(_firstQuery), QStringLiteral("mxikSearch"));
}

void ProductMxikScreen::onSearchChanged(const QString& text)
{
    _pendingQuery = text;
    // Starting again restarts the wait: with 300 ms, changes at 0, 100 and 200 ms lead to one
    // search at 500 ms, for the last text.
    _debounce->start(debounceMs);
}

QCoro::Task<> ProductMxikScreen::search(QString query)
{
    // `query` is taken by value so that it lives in the coroutine and typing on, which overwrites
    // `_pendingQuery`, cannot change it during the wait.
    QPointer<ProductMxikScreen> self(this);
    const QString q = query.trimmed();
    if (q.isEmpty()) {
        // Without this a search still under way would fill the list again after the field was
        // emptied.
        if (_cancel)
            _cancel->cancel();
        _results.clear();
        _model->setRecords({});
        _searched = false;
        _loading = false;
        refreshView();
        Q_EMIT searchDone();
        co_return;
    }
    if (_cancel)
        _cancel->cancel();
    // The local handle is this search's own, while `_cancel` moves on to the next search. After
    // the wait it tells whether a newer search has taken over; if so, the late hits are dropped
    // and `_loading` is left to the newer one. `searchDone` is sent in both cases.
    auto handle = CancelToken::create();
    _cancel = handle;
    _loading = true;
    refreshView();
    const QList<TaxProduct> hits = co_await TaxController::onUniversalSearch(searchLanguage(), q, handle);
    if (!self)
        co_return;
    if (!handle->isCancelled()) {
        _results = hits;
        _model->setRecords(hits);
        _searched = true;
        _loading = false;
        refreshView();
    }
    Q_EMIT searchDone();
}

QCoro::Task<> ProductMxikScreen::submitManual()
{
    const QString code = _code->text().trimmed();
    // The flag keeps a second tap or Enter from sending the same check while one is running.
    if (code.isEmpty() || _submitting)
        co_return;
    QPointer<ProductMxikScreen> self(this);
    _submitting = true;
    refreshView();
    const QList<TaxProduct> hits = co_await TaxController::onUniversalSearch(searchLanguage(), code);
    if (!self)
        co_return;
    _submitting = false;
    refreshView();
    // The search may return products that merely resemble the text, so the code has to match in
    // full: typing 123 is refused when the only hit is 1234.
    const bool found = std::any_of(hits.begin(), hits.end(), [&](const TaxProduct& p) { return p.mxikCode == code; });
    Q_EMIT submitDone();
    if (!found) {
        ShowToast::error(this, QStringLiteral("Bu MXIK soliq bazasida topilmadi yoki aktiv emas"));
        co_return;
    }
    pick(code);
}

void ProductMxikScreen::tapHit(int row)
{
    // `_results` and the model are filled together in `search`, so a row of the list is also a
    // position here.
    if (row < 0 || row >= _results.size())
        return;
    const QString code = _results.at(row).mxikCode;
    // A second tap on the selected row clears the selection.
    _selected = _selected == code ? QString() : code;
    refreshView();
}

void ProductMxikScreen::save()
{
    if (!_selected.isEmpty())
        pick(_selected);
}

void ProductMxikScreen::pick(const QString& code)
{
    if (_picked)
        return;
    // Set before the callback, so that neither a call back into this screen nor another tap while
    // it closes can deliver a second code.
    _picked = true;
    if (_onPicked)
        _onPicked(code);
    closeRouteOf(this);
}

void ProductMxikScreen::refreshView()
{
    // The loading page appears only when there is nothing to show yet; while a later search runs,
    // the earlier hits stay on screen. `_searched` then separates "nothing found" from "nothing
    // searched so far".
    if (_loading && _results.isEmpty()) {
        _stack->setCurrentIndex(0);
    } else if (_results.isEmpty()) {
        _message->setText(appText(_searched ? QStringLiteral("notFound") : QStringLiteral("searchBarHint")));
        _stack->setCurrentIndex(1);
    } else {
        _stack->setCurrentIndex(2);
        // Makes the view read every row again, because a new selection changes the mark of two
        // rows without touching any record. An empty model has no first and last index to name.
        if (_model->rowCount() > 0)
            Q_EMIT _model->dataChanged(_model->index(0), _model->index(_model->rowCount() - 1));
    }
    _saveRow->setVisible(!_selected.isEmpty());
    shadePickerButton(_codeButton, !_code->text().trimmed().isEmpty() && !_submitting);
    if (_codeButton->titleLabel())
        _codeButton->titleLabel()->setText(_submitting ? QStringLiteral("\u2026") : appText(QStringLiteral("save")));
}

// ------------------------------------------------------------------ packages

ProductPackageScreen::ProductPackageScreen(const AppColors& colors, const QString& mxikCode, OnPicked onPicked,
                                           QWidget* parent)
    : QWidget(parent)
    , _colors(colors)
    , _mxik(mxikCode)
    , _onPicked(std::move(onPicked))
    , _code(new TextController({}, this))
{
    setObjectName(QStringLiteral("ProductPackageScreen"));
    _stack = new QStackedLayout(this);
    _stack->addWidget(new AppLoadingScreen);
    _model = new RecordListModel<TaxPackage>(
        [](const TaxPackage& p, int, int role) -> QVariant {
            switch (role) {
            case RecordRoles::Title: return p.nameLat + QStringLiteral(" \u00B7 ") + p.packageType;
            case RecordRoles::Subtitle: return QString::number(p.code);
            case RecordRoles::Key: return QString::number(p.code);
            default: return {};
            }
        },
        {}, this);
    // The model must exist before `build` gives it to the list, and the page added by `build`
    // before `initializePackages` switches to it, even if the answer comes at once.
    build();
    Async::unawaited(initializePackages(), QStringLiteral("mxikPackages"));
}

void ProductPackageScreen::build()
{
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(20, 20, 20, 20);
    col->setSpacing(12);
    auto* head = new QHBoxLayout;
    head->addWidget(new AppBackButton);
    auto* title = new QLabel(QStringLiteral("MXIK: ") + _mxik);
    title->setObjectName(QStringLiteral("packageTitle"));
    title->setFont(AppFonts::extraBold(20));
    QPalette tp = title->palette();
    tp.setColor(QPalette::WindowText, _colors.textColor());
    title->setPalette(tp);
    head->addWidget(title, 1);
    col->addLayout(head);
    auto* row = new QHBoxLayout;
    row->addWidget(pickerCodeField(
                       _colors, _code, QStringLiteral("Package kod qo'lda"),
                       [this](const QString& t) {
                           // The field is made before the button, so its change handler checks
                           // that there is a button to shade.
                           if (_button)
                               shadePickerButton(_button, !t.trimmed().isEmpty());
                       },
                       [this] { submitManual(); }, true),
                   1);
    AppPrimaryButton::Options b;
    b.colors = _colors;
    b.title = appText(QStringLiteral("save"));
    b.onTap = [this] { submitManual(); };
    _button = new AppPrimaryButton(b);
    _button->setObjectName(QStringLiteral("codeSaveButton"));
    _button->setFixedWidth(120);
    shadePickerButton(_button, false);
    row->addWidget(_button);
    col->addLayout(row);
    auto* lists = new QWidget;
    auto* listStack = new QStackedLayout(lists);
    RecordDelegate::Style style;
    style.colors = _colors;
    style.size = QSize(0, 56);
    auto* list = new RecordListView(_model, new RecordDelegate(style), false);
    list->setObjectName(QStringLiteral("packageList"));
    connect(list, &QListView::clicked, this, [this](const QModelIndex& i) { tapPackage(i.row()); });
    listStack->addWidget(list);
    listStack->addWidget(new AppEmptyWidget);
    // Reads `_packages` when the signal arrives, so `initializePackages` has to store the answer
    // before it sends `packagesLoaded`.
    connect(this, &ProductPackageScreen::packagesLoaded, lists,
            [this, listStack] { listStack->setCurrentIndex(_packages.isEmpty() ? 1 : 0); });
    col->addWidget(lists, 1);
    _stack->addWidget(body);
}

QCoro::Task<> ProductPackageScreen::initializePackages()
{
    QPointer<ProductPackageScreen> self(this);
    const QList<TaxPackage> packages = co_await TaxController::onProductPackages(_mxik);
    if (!self)
        co_return;
    // An empty answer leaves the list empty but still ends the loading page: the code field
    // appears over the empty view, and `submitManual` then reports that no packages were loaded.
    if (!packages.isEmpty()) {
        _packages = packages;
        _model->setRecords(packages);
    }
    _loading = false;
    _stack->setCurrentIndex(1);
    Q_EMIT packagesLoaded();
}

void ProductPackageScreen::tapPackage(int row)
{
    // One tap picks the package and closes the screen; there is no selection to save first, unlike
    // in the MXIK list.
    if (row >= 0 && row < _packages.size())
        pick(QString::number(_packages.at(row).code));
}

void ProductPackageScreen::submitManual()
{
    const QString typed = _code->text().trimmed();
    if (typed.isEmpty())
        return;
    if (_packages.isEmpty()) {
        ShowToast::error(this, QStringLiteral("Bu MXIK uchun package ro'yxati yuklanmadi. Qayta urinib ko'ring."));
        return;
    }
    // Compared as text against the loaded list, without a request: a code of 123 matches "123" but
    // not "0123".
    const auto it = std::find_if(_packages.begin(), _packages.end(),
                                 [&](const TaxPackage& p) { return QString::number(p.code) == typed; });
    if (it == _packages.end()) {
        ShowToast::error(this, QStringLiteral("Bu package kod ") + _mxik + QStringLiteral(" MXIK ga tegishli emas"));
        return;
    }
    pick(QString::number(it->code));
}

void ProductPackageScreen::pick(const QString& code)
{
    if (_picked)
        return;
    // The same guard as in `ProductMxikScreen::pick`: the first code wins, whether tapped or
    // typed.
    _picked = true;
    if (_onPicked)
        _onPicked(code);
    closeRouteOf(this);
}
