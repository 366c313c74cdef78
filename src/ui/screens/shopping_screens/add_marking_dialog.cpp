/*
 * Collects marking codes for one barcode and stores them as goods in the warehouse. The work has
 * two steps, told apart by _confirmed: a barcode is looked up in the catalogue and the classifier
 * and then accepted or skipped, after which codes are scanned into _codes and saved. Handlers
 * change the state fields and call rebuild(), which makes the whole content anew from them. The
 * coroutines hold the dialog through a QPointer, because it may be closed while they wait. back()
 * drops the state of both steps and starts again.
 */
#include "ui/screens/shopping_screens/add_marking_dialog.h"

#include "core/config/app_text.h"
#include "core/database/marking_database.h"
#include "core/database/product_database.h"
#include "core/utils/async.h"
#include "providers/catalogue_providers.h"
#include "providers/provider_watcher.h"
#include "ui/config/app_fonts.h"
#include "ui/screens/products_screens/product_mxik_screen.h"
#include "ui/screens/warehouse_screens/warehouse_form.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/app_dialogs.h"
#include "ui/widgets/app_state_wrapper.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/list_page_parts.h"
#include "ui/widgets/show_toast.h"
#include "ui/widgets/text_controller.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// "00478" becomes "478". Text of zeros only becomes empty, so "0" and "000" compare as equal.
QString withoutLeadingZeros(const QString& text)
{
    int i = 0;
    while (i < text.size() && text.at(i) == QLatin1Char('0'))
        ++i;
    return text.mid(i);
}

QWidget* markingInfoRow(const QString& label, const QString& value)
{
    auto* row = new QWidget;
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 2, 0, 2);
    auto* name = new QLabel(label);
    name->setFixedWidth(100);
    name->setStyleSheet(QStringLiteral("color: #888888;"));
    auto* v = new QLabel(value);
    v->setFont(AppFonts::extraBold(14));
    v->setWordWrap(true);
    l->addWidget(name);
    l->addWidget(v, 1);
    return row;
}

} // namespace

// Takes the digits of the first section when another parenthesis follows them:
// "(01)04780012345678(21)abc" gives "04780012345678". Other text, a plain barcode included, comes
// back unchanged.
QString AddMarkingDialog::extractBarcode(const QString& text)
{
    static const QRegularExpression pattern(QStringLiteral("^\\(\\d+\\)(\\d+)\\("));
    const QRegularExpressionMatch m = pattern.match(text);
    return m.hasMatch() ? m.captured(1) : text;
}

// Returns the message for the first rule the code breaks, or nothing when it passes. The character
// check comes first, then the number of sections, then the barcode.
std::optional<QString> AddMarkingDialog::validateMarkingCode(const QString& code, const QString& barcode)
{
    // Only the characters from space to tilde pass, so a code with a control character such as a
    // group separator is refused, and so is an empty one.
    static const QRegularExpression printable(QStringLiteral("^[\\x20-\\x7E]+$"));
    if (!printable.match(code).hasMatch())
        return QStringLiteral("Markirovka kodida yaroqsiz belgilar mavjud");
    // A section is a number in parentheses followed by at least one character other than "(".
    // "(01)0478(21)AB(93)xy" counts three, while "(01)(21)AB(93)xy" counts two because the first
    // has no content.
    static const QRegularExpression section(QStringLiteral("\\((\\d+)\\)([^(]+)"));
    int sections = 0;
    for (auto it = section.globalMatch(code); it.hasNext(); it.next())
        ++sections;
    if (sections < 3)
        return QStringLiteral("Noto'g'ri format: kamida 3 ta bo'lim kerak, masalan: (01)...(21)...(93)...");
    // Compared as plain text, leading zeros included: "478001" is found in
    // "(01)00478001(21)AB(93)xy", but "00478001" is not found in "(01)0478001(21)AB(93)xy".
    if (!code.contains(barcode))
        return QStringLiteral("Barcode mos emas: kodda ") + barcode + QStringLiteral(" topilmadi");
    return std::nullopt;
}

// Two passes, so that an exact barcode anywhere in the list wins over one that differs only in
// leading zeros. For "0123" and a list holding "123" before "0123", a single loose pass would
// return the wrong one of the two.
std::optional<Product> AddMarkingDialog::matchByBarcode(const QList<Product>& products, const QString& barcode)
{
    for (const Product& p : products)
        if (p.barcode && *p.barcode == barcode)
            return p;
    const QString bare = withoutLeadingZeros(barcode);
    for (const Product& p : products)
        if (p.barcode && !p.barcode->isEmpty() && withoutLeadingZeros(*p.barcode) == bare)
            return p;
    return std::nullopt;
}

// Compares names without regard to case and returns the first hit in list order. Either name may
// contain the other, so the product "Green Tea" fits the classifier's "green tea 100 g" and the
// reverse also holds.
std::optional<Product> AddMarkingDialog::matchByName(const QList<Product>& products, const TasnifResult& result)
{
    if (!result.mxikName.isEmpty()) {
        const QString name = result.mxikName.toLower();
        for (const Product& p : products) {
            // A blank name is in every text: it never matches.
            const QString own = p.name.trimmed().toLower();
            if (!own.isEmpty() && (name.contains(own) || own.contains(name)))
                return p;
        }
    }
    // The brand is a weaker hint, tried only when no name matched, and only in one direction: the
    // product's name must contain it.
    const QString brand = result.brandName.trimmed().toLower();
    if (!brand.isEmpty()) {
        for (const Product& p : products)
            if (!p.name.trimmed().isEmpty() && p.name.toLower().contains(brand))
                return p;
    }
    return std::nullopt;
}

// The two text controllers belong to the dialog, not to the content, so their text survives each
// rebuild(). The title and the outer layout are made once here.
AddMarkingDialog::AddMarkingDialog(std::function<void(int)> onSaved, QWidget* parent)
    : QWidget(parent)
    , _onSaved(std::move(onSaved))
    , _colors(AppStateSource::currentColors())
    , _watcher(new ProviderWatcher(globalContainer(), this))
    , _barcode(new TextController({}, this))
    , _marking(new TextController({}, this))
{
    setObjectName(QStringLiteral("AddMarkingDialog"));
    _layout = new QVBoxLayout(this);
    _layout->setContentsMargins(24, 24, 24, 24);
    auto* title = new QLabel(appText(QStringLiteral("enterMarkingData")));
    title->setObjectName(QStringLiteral("markingTitle"));
    title->setFont(AppFonts::extraBold(20));
    _layout->addWidget(title);
    _watcher->watch(productsProvider);
    rebuild();
}

// Gives an empty list while the provider has no value. onBarcodeSubmit() awaits the provider's
// future instead, so a catalogue still loading is not taken for an empty one.
QList<Product> AddMarkingDialog::products() const
{
    return _watcher->watch(productsProvider).valueOr({});
}

// Replaces the content with one made from the current state. Callers set the fields first, since
// nothing built here follows later changes by itself.
void AddMarkingDialog::rebuild()
{
    if (_content) {
        // Often called from a handler of a button inside the old content, so that widget must not
        // be deleted on the spot. It is hidden at once and deleted when control is back in the
        // event loop.
        _content->hide();
        _content->deleteLater();
    }
    auto* body = new QWidget;
    auto* col = new QVBoxLayout(body);
    col->setContentsMargins(0, 12, 0, 0);
    col->setSpacing(12);
    auto squareButton = [this](const char* name, AppIcon icon, QColor fill, QColor ink, SimpleButton::Action onTap) {
        AppPrimaryButton::Options o;
        o.colors = _colors;
        o.icon = icon;
        o.color = fill;
        o.textColor = ink;
        o.borderColor = fill;
        o.insets = QMargins(14, 12, 14, 12);
        o.onTap = std::move(onTap);
        auto* b = new AppPrimaryButton(o);
        b->setObjectName(QString::fromLatin1(name));
        return b;
    };

    if (!_confirmed) {
        auto* row = new QHBoxLayout;
        AppTextField::Options o;
        o.controller = _barcode;
        o.colors = _colors;
        o.hint = appText(QStringLiteral("enterBarcode"));
        o.autofocus = true;
        o.noKeyboard = _result.has_value();
        o.fillColor = Qt::white;
        o.borderColor = _colors.dividerColor();
        o.onSubmitted = [this](const QString& t) { Async::unawaited(onBarcodeSubmit(t), QStringLiteral("markingBarcode")); };
        auto* field = new AppTextField(o);
        field->setObjectName(QStringLiteral("barcodeField"));
        row->addWidget(field, 1);
        // One of three things stands beside the field: the spinner during a lookup, the drop
        // button once there is a result, or the submit button.
        if (_lookingUp) {
            auto* spinner = new QLabel(QStringLiteral("…"));
            spinner->setObjectName(QStringLiteral("lookupSpinner"));
            row->addWidget(spinner);
        } else if (_result) {
            row->addWidget(squareButton("dropResultButton", AppIcon::close, QColor(0xD0, 0x53, 0x33, 40),
                                        AppColors::warning(), [this] { back(); }));
        } else {
            row->addWidget(squareButton("submitBarcodeButton", AppIcon::check, AppColors::primary(), Qt::white, [this] {
                Async::unawaited(onBarcodeSubmit(_barcode->text()), QStringLiteral("markingBarcode"));
            }));
        }
        col->addLayout(row);
        if (_result) {
            auto* box = new QWidget;
            box->setObjectName(QStringLiteral("tasnifBox"));
            box->setStyleSheet(QStringLiteral("#tasnifBox { background: #F4F6F8; border-radius: 12px; }"));
            auto* l = new QVBoxLayout(box);
            // Shows the product and its present MXIK and package beside the classifier's answer,
            // so the user sees what "done" would overwrite.
            if (_candidate)
                l->addWidget(markingInfoRow(QStringLiteral("Mahsulot"), _candidate->name));
            l->addWidget(markingInfoRow(QStringLiteral("MXIK"), _result->mxikCode));
            l->addWidget(markingInfoRow(QStringLiteral("Tasnif nomi"), _result->mxikName));
            if (!_result->brandName.isEmpty())
                l->addWidget(markingInfoRow(QStringLiteral("Brand"), _result->brandName));
            if (_candidate && _candidate->mxik && !_candidate->mxik->isEmpty())
                l->addWidget(markingInfoRow(QStringLiteral("Joriy MXIK"), *_candidate->mxik));
            if (_candidate && _candidate->package && !_candidate->package->isEmpty())
                l->addWidget(markingInfoRow(QStringLiteral("Joriy Package"), *_candidate->package));
            col->addWidget(box);
            auto* buttons = new QHBoxLayout;
            buttons->addStretch(1);
            AppPrimaryButton::Options s;
            s.colors = _colors;
            s.title = appText(QStringLiteral("skip"));
            s.color = Qt::white;
            s.textColor = AppColors::primary();
            s.insets = QMargins(18, 10, 18, 10);
            s.onTap = [this] { skip(); };
            auto* skipButton = new AppPrimaryButton(s);
            skipButton->setObjectName(QStringLiteral("skipButton"));
            buttons->addWidget(skipButton);
            // The options are reused for the second button: colors and insets carry over, and the
            // title, both colours and the action are replaced.
            s.title = appText(QStringLiteral("done"));
            s.color = AppColors::primary();
            s.textColor = Qt::white;
            s.onTap = [this] { Async::unawaited(onConfirmTasnif(), QStringLiteral("markingDone")); };
            auto* done = new AppPrimaryButton(s);
            done->setObjectName(QStringLiteral("doneButton"));
            buttons->addWidget(done);
            col->addLayout(buttons);
        }
    } else {
        auto* banner = new QHBoxLayout;
        QString text;
        // Prefers the matched product, then the classifier's name, then the bare barcode. After
        // skip() a product found only by name is not in _matched, so the classifier's name is
        // shown.
        if (_matched)
            text = _matched->name + QStringLiteral("  (") + _barcode->text().trimmed() + QLatin1Char(')');
        else if (_result)
            text = _result->mxikName;
        else
            text = _barcode->text().trimmed();
        auto* label = new QLabel(QStringLiteral("✓  ") + text);
        label->setObjectName(QStringLiteral("markingBanner"));
        label->setStyleSheet(QStringLiteral("background: #E7F8EF; color: #0B8F4D; border-radius: 10px; padding: 10px;"));
        banner->addWidget(label, 1);
        banner->addWidget(squareButton("backButton", AppIcon::close, QColor(0xD0, 0x53, 0x33, 40), AppColors::warning(),
                                       [this] { back(); }));
        col->addLayout(banner);
        AppTextField::Options o;
        o.controller = _marking;
        o.colors = _colors;
        o.hint = appText(QStringLiteral("scanMarkingCode"));
        o.autofocus = true;
        o.fillColor = Qt::white;
        o.borderColor = _colors.dividerColor();
        o.onSubmitted = [this](const QString& t) { onMarkingScan(t); };
        auto* field = new AppTextField(o);
        field->setObjectName(QStringLiteral("markingField"));
        col->addWidget(field);
        // The table, the total and the save button exist only once there is a code to save.
        if (!_codes.isEmpty()) {
            auto* scroll = new QScrollArea;
            scroll->setFrameShape(QFrame::NoFrame);
            scroll->setWidgetResizable(true);
            scroll->setMaximumHeight(250);
            auto* list = new QWidget;
            auto* l = new QVBoxLayout(list);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(0);
            auto* head = new QHBoxLayout;
            head->addWidget(new QLabel(QStringLiteral("#")));
            head->addWidget(new QLabel(appText(QStringLiteral("markingCode"))), 1);
            l->addLayout(head);
            for (int i = 0; i < _codes.size(); ++i) {
                auto* rowWidget = new QWidget;
                rowWidget->setStyleSheet(i % 2 ? QStringLiteral("background: #F7F7F7;") : QString());
                auto* r = new QHBoxLayout(rowWidget);
                r->setContentsMargins(4, 4, 4, 4);
                r->addWidget(new QLabel(QString::number(i + 1)));
                auto* code = new QLabel(_codes.at(i));
                code->setObjectName(QStringLiteral("scannedCode"));
                r->addWidget(code, 1);
                // The row number is captured by value. It stays right because each change to
                // _codes is followed by a rebuild that numbers the rows again.
                auto* remove = new RowIconButton(_colors, AppIcon::trash, AppColors::warning(), [this, i] { removeCode(i); });
                r->addWidget(remove);
                l->addWidget(rowWidget);
            }
            scroll->setWidget(list);
            col->addWidget(scroll);
            auto* foot = new QHBoxLayout;
            auto* total = new QLabel(appText(QStringLiteral("total")) + QStringLiteral(": ") + QString::number(_codes.size()));
            total->setObjectName(QStringLiteral("codesTotal"));
            foot->addWidget(total, 1);
            AppPrimaryButton::Options s;
            s.colors = _colors;
            s.title = appText(QStringLiteral("save"));
            s.insets = QMargins(22, 10, 22, 10);
            s.onTap = [this] { Async::unawaited(onSave(), QStringLiteral("markingSave")); };
            auto* save = new AppPrimaryButton(s);
            save->setObjectName(QStringLiteral("saveMarkingsButton"));
            foot->addWidget(save);
            col->addLayout(foot);
        }
    }
    col->addStretch(1);
    _content = body;
    _layout->addWidget(body, 1);
    // Emitted last, when the new content is already in the layout, so a listener sees the finished
    // state.
    Q_EMIT stateChanged();
}

// The text is taken by value because the coroutine goes on after the caller's string may be gone.
// Blank input is ignored, and so is a submit during a lookup or while a result is shown.
QCoro::Task<> AddMarkingDialog::onBarcodeSubmit(QString text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || _lookingUp || _result)
        co_return;
    const QString barcode = extractBarcode(trimmed);
    // The field now holds the bare barcode. Later steps read it back from there, so a scanned full
    // marking code must be reduced before they run.
    _barcode->setText(barcode);
    // Set before the first wait: it shows the spinner and makes a second submit return early.
    _lookingUp = true;
    rebuild();
    QPointer<AddMarkingDialog> self(this);
    QList<Product> list;
    try {
        list = co_await globalContainer().future(productsProvider);
    } catch (const std::exception&) {
        // Without the catalogue no product is found; the lookup still runs.
    }
    // Checked after each wait, before a member is touched, as the dialog may have been closed
    // meanwhile.
    if (!self)
        co_return;
    // Holds matches by barcode only. A match by name goes into _candidate and has to be confirmed
    // by the user first.
    _matched = matchByBarcode(list, barcode);
    const GtinLookup lookup = co_await TasnifLookup::lookUpByGtin(barcode);
    if (!self)
        co_return;
    _lookingUp = false;
    const std::optional<TasnifResult>& answer = lookup.hit;
    // With no hit _result stays empty, so the first step remains open and the barcode can be
    // submitted again.
    if (!answer) {
        // A classifier out of reach says nothing of the barcode: the user is
        // told the check could not be made, not that the goods are unknown.
        ShowToast::error(this, appText(lookup.answered ? QStringLiteral("barcodeError")
                                                       : QStringLiteral("classifierUnreachable")));
        rebuild();
        co_return;
    }
    // From here on submits are ignored until back() clears the result.
    _result = answer;
    // The product "done" will change, shown before it is changed.
    _candidate = _matched ? _matched : matchByName(list, *answer);
    rebuild();
}

// Goes on to scanning without changing any product. _matched keeps a match by barcode if there was
// one, but a candidate found by name is not adopted.
void AddMarkingDialog::skip()
{
    _confirmed = true;
    rebuild();
}

// Accepts the classifier's answer: brings the candidate's barcode, MXIK and package up to date,
// writes the product if needed and opens the scanning step. Without a candidate nothing is written
// and only the step changes.
QCoro::Task<> AddMarkingDialog::onConfirmTasnif()
{
    if (!_result)
        co_return;
    const QString barcode = _barcode->text().trimmed();
    _matched = _candidate;
    if (_matched) {
        // A copy: the product list's record stays as read until it is read
        // again after the store write.
        Product product = *_matched;
        bool changed = false;
        // A match that ignored leading zeros ends here too: a product stored with "123" takes over
        // the scanned "0123".
        if (!(product.barcode && !product.barcode->isEmpty() && *product.barcode == barcode)) {
            product.barcode = barcode;
            changed = true;
        }
        // The package is picked for a given MXIK, so the old one is dropped together with the old
        // code. That in turn opens the picker below.
        if (product.mxik.value_or(QString()) != _result->mxikCode) {
            product.mxik = _result->mxikCode;
            product.package.reset();
            changed = true;
        }
        QPointer<AddMarkingDialog> self(this);
        // Also true for a product whose MXIK was already right but which had no package yet.
        if (!product.package || product.package->isEmpty()) {
            // Shared by the picker's callback and this coroutine, so the value lives as long as
            // either needs it. If it is still empty after the modal closes, nothing was picked and
            // the package stays as it was.
            auto picked = std::make_shared<std::optional<QString>>();
            auto* picker = new ProductPackageScreen(_colors, _result->mxikCode, [picked](const QString& code) { *picked = code; });
            co_await showDesktopModal(picker, this, ListPageParts::sheetWidth(this, 500));
            // Closing the dialog while the picker is open ends here, before the write, so the
            // barcode and MXIK changes are dropped as well.
            if (!self)
                co_return;
            if (*picked)
                product.package = **picked;
            changed = true;
        }
        if (changed) {
            co_await ProductDatabase().updateCopy(product, product.id);
            // Invalidated after the write, so that the next read finds the new record, and before
            // the check on self, because the catalogue is out of date even if this dialog is gone.
            globalContainer().invalidate(productsProvider);
            if (!self)
                co_return;
        }
        // The banner and onSave() use the edited copy at once, without waiting for the catalogue
        // to be read again.
        _matched = product;
    }
    _confirmed = true;
    rebuild();
}

// Adds a code that passes the checks against the barcode in the field. A refused code gives a
// message and a repeated one is dropped silently; in each case the field is emptied for the next
// scan.
void AddMarkingDialog::onMarkingScan(const QString& text)
{
    const QString code = text.trimmed();
    if (!code.isEmpty()) {
        const std::optional<QString> refusal = validateMarkingCode(code, _barcode->text().trimmed());
        if (refusal)
            ShowToast::error(this, *refusal);
        else if (!_codes.contains(code))
            _codes.append(code);
        _marking->clear();
        rebuild();
    }
    if (auto* field = findChild<AppTextField*>(QStringLiteral("markingField")))
        if (field->editor())
            field->editor()->setFocus();
}

// An index outside the list removes nothing, though the content is still rebuilt.
void AddMarkingDialog::removeCode(int index)
{
    if (index >= 0 && index < _codes.size())
        _codes.removeAt(index);
    rebuild();
}

// Returns to an empty first step from either step. Products already changed by onConfirmTasnif()
// stay changed.
void AddMarkingDialog::back()
{
    // The codes were checked against the barcode being dropped, so they go with it. The flag has
    // to be read before it is reset below.
    if (_confirmed)
        _codes.clear();
    _confirmed = false;
    _matched.reset();
    _candidate.reset();
    _result.reset();
    _barcode->clear();
    rebuild();
}

// Makes one record for each scanned code, stores them together, reports their number to the caller
// and closes the dialog. With no codes it does nothing.
QCoro::Task<> AddMarkingDialog::onSave()
{
    if (_codes.isEmpty())
        co_return;
    const QString barcode = _barcode->text().trimmed();
    QList<ProductMarking> markings;
    // Taken once, so all codes of a batch carry the same time.
    const DateTime now = DateTime::now();
    for (const QString& code : std::as_const(_codes)) {
        // Without a product the barcode serves as the id, and the name falls back to the
        // classifier's and then to the barcode. A matched product's own barcode is preferred to
        // the typed one.
        const QString productId = _matched ? _matched->id : barcode;
        const QString productName = _matched ? _matched->name : _result ? _result->mxikName : barcode;
        const QString markedBarcode = _matched && _matched->barcode && !_matched->barcode->isEmpty() ? *_matched->barcode : barcode;
        markings.append(ProductMarking(productId, productName, markedBarcode, code,
                                       {.status = QStringLiteral("inWarehouse"), .created = now, .updated = now}));
    }
    MarkingDatabase().createMarkings(markings);
    const int count = int(_codes.size());
    // Made before the callback, which may close or delete the dialog. The count is read beforehand
    // for the same reason, and the toast and the closing run only if the dialog is still there.
    QPointer<AddMarkingDialog> self(this);
    if (_onSaved)
        _onSaved(count);
    if (!self)
        co_return;
    ShowToast::success(this, appText(QStringLiteral("markingSaved")));
    closeRouteOf(this);
}
