#include "ui/screens/order_screens/orders_widgets/order_card.h"

#include "core/config/app_text.h"
#include "core/database/order_database.h"
#include "core/extensions/app_string.h"
#include "core/model/app_model.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/date_time.h"
#include "providers/order_percent_provider.h"
#include "ui/pages/order_pages/orders_glyphs.h"
#include "ui/screens/order_screens/orders_widgets/order_detail.h"
#include "ui/screens/order_screens/orders_widgets/orders_query.h"
#include "ui/widgets/app_state_wrapper.h"

#include <QCache>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOption>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <stdexcept>

QT_BEGIN_NAMESPACE
// Qt's blur, exported by Qt Widgets for Qt's own modules; its drop shadow
// effect blurs with it.
Q_WIDGETS_EXPORT void qt_blurImage(QPainter* p, QImage& blurImage, qreal radius, bool quality, bool alphaOnly,
                                   int transposed = 0);
QT_END_NAMESPACE

namespace {
OrderCard::PlaceOpener& placeOpener()
{
    static OrderCard::PlaceOpener opener;
    return opener;
}

QString orderNumberText(const Order& o)
{
    if (o.isarId)
        return QString::number(*o.isarId);
    return o.orderNumber.value_or(QString());
}

// A card's text line that gives way when the card is narrow (a phone-sized
// window beside the sidebar): it shows as much of its text as its width
// allows, ending in "…", never more than `widest` pixels of it; the card
// itself then keeps the window's width instead of being cut at the edge.
class OrderCardElidedLabel : public QLabel {
public:
    OrderCardElidedLabel(QString full, int widest, QWidget* parent)
        : QLabel(parent), _full(std::move(full)), _widest(widest)
    {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        relabel(widest);
    }
    QSize sizeHint() const override
    {
        QSize hint = QLabel::sizeHint();
        hint.setWidth(qMin(_widest, fontMetrics().horizontalAdvance(_full)));
        return hint;
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        relabel(qMin(_widest, event->size().width()));
    }

private:
    void relabel(int width)
    {
        const QString shown = fontMetrics().elidedText(_full, Qt::ElideRight, width);
        if (shown != text())
            setText(shown);
    }
    QString _full;
    int _widest;
};

// The card's drop shadow, drawn as Qt's own drop shadow draws it, but
// blurred once for each shape and size of card instead of on every paint:
// Qt's effect blurs the card's whole picture (in three images made anew)
// each time the card is painted, which made a page of cards slow to appear
// and to scroll. The shadow comes from the card's shape alone (its
// background and frame, which its style draws as one); its texts and
// buttons lie inside the opaque card and add nothing to it.
class OrderCardShadow : public QGraphicsDropShadowEffect {
public:
    explicit OrderCardShadow(QWidget* card) : QGraphicsDropShadowEffect(card), _card(card) {}

protected:
    void draw(QPainter* painter) override
    {
        const QTransform world = painter->isActive() ? painter->worldTransform() : QTransform();
        if (!painter->isActive() || !painter->device() || world.type() > QTransform::TxTranslate) {
            QGraphicsDropShadowEffect::draw(painter);
            return;
        }
        // Where Qt's effect puts its pixmap, in device pixels.
        const QRectF source = world.mapRect(QRectF(_card->rect()));
        const QRect padded = boundingRectFor(source).toAlignedRect();
        const QPoint inside = world.map(QPoint(0, 0)) - padded.topLeft();
        const qreal dpr = painter->device()->devicePixelRatio();
        const QString key = QStringLiteral("%1|%2x%3|%4,%5|%6|%7,%8|%9|%10")
                                .arg(_card->styleSheet())
                                .arg(padded.width())
                                .arg(padded.height())
                                .arg(inside.x())
                                .arg(inside.y())
                                .arg(dpr)
                                .arg(offset().x())
                                .arg(offset().y())
                                .arg(blurRadius())
                                .arg(color().name(QColor::HexArgb));
        if (key != _key) {
            _key = key;
            _shadow = shadowOf(key, padded.size(), inside, dpr);
        }
        // The card as Qt's effect draws it, from its pixmap in device pixels.
        QPoint at;
        const QPixmap card = sourcePixmap(Qt::DeviceCoordinates, &at, PadToEffectiveBoundingRect);
        if (card.isNull())
            return;
        painter->setWorldTransform(QTransform());
        painter->drawImage(QPointF(at), _shadow);
        painter->drawPixmap(QPointF(at), card);
        painter->setWorldTransform(world);
    }

private:
    QImage shadowOf(const QString& key, const QSize& size, const QPoint& inside, qreal dpr) const
    {
        // Cards of one page share a few shapes and sizes.
        static QCache<QString, QImage> made(16 * 1024); // KiB
        if (const QImage* kept = made.object(key))
            return *kept;
        // The card's background and frame, as its own paint draws them.
        QPixmap shape(size * dpr);
        shape.setDevicePixelRatio(dpr);
        shape.fill(Qt::transparent);
        {
            QPainter card(&shape);
            card.setRenderHint(QPainter::SmoothPixmapTransform);
            card.translate(inside);
            QStyleOption option;
            option.initFrom(_card);
            _card->style()->drawPrimitive(QStyle::PE_Widget, &option, &card, _card);
        }
        // As QPixmapDropShadowFilter makes it from the card's pixmap.
        QImage moved(shape.size(), QImage::Format_ARGB32_Premultiplied);
        moved.setDevicePixelRatio(dpr);
        moved.fill(0);
        QPainter painter(&moved);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawPixmap(offset(), shape);
        painter.end();
        QImage blurred(moved.size(), QImage::Format_ARGB32_Premultiplied);
        blurred.setDevicePixelRatio(dpr);
        blurred.fill(0);
        painter.begin(&blurred);
        qt_blurImage(&painter, moved, blurRadius(), false, true);
        painter.end();
        painter.begin(&blurred);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(blurred.rect(), color());
        painter.end();
        made.insert(key, new QImage(blurred), int(blurred.sizeInBytes() / 1024) + 1);
        return blurred;
    }

    QWidget* _card;
    QString _key;
    QImage _shadow;
};

} // namespace

void OrderCard::setOpenPlace(PlaceOpener opener)
{
    placeOpener() = std::move(opener);
}

std::optional<double> OrderCard::configuredPercentSum()
{
    try {
        const AsyncValue<QList<Percent>> value = globalContainer().read(orderPercentProvider);
        if (!value.hasValue())
            return std::nullopt;
        double sum = 0;
        for (const Percent& p : *value.value())
            sum += p.percent;
        return sum;
    } catch (const std::logic_error&) {
        return std::nullopt;
    }
}

OrderCard::Totals OrderCard::totals(const Order& order, std::optional<double> servicePercentSum)
{
    // A closed order shows what it was charged: the one total its close
    // computed and stored.
    if (order.status == QLatin1String("completed") || order.status == QLatin1String("refunded"))
        return {order.price, order.discountAmount.value_or(0)};
    if (!servicePercentSum) {
        double items = 0;
        for (const OrderItem& line : order.products)
            items += line.amount * line.product.price;
        return {items, 0};
    }
    // The discount limit of the settings, as the close applies it.
    const AppStateSource* state = AppStateSource::current();
    const AppModel* settings = state ? state->snapshot().model : nullptr;
    const double maxDiscount = settings ? settings->maxDiscountPercent : AppModel().maxDiscountPercent;
    const OrderDatabase::Total t = OrderDatabase::orderTotal(order, *servicePercentSum, maxDiscount);
    return {t.price, t.discountAmount.value_or(0)};
}

OrderCard::OrderCard(const Order& order, const AppColors& colors, std::optional<double> servicePercentSum,
                     std::optional<QColor> cardColor, QWidget* parent)
    : QFrame(parent), _order(order)
{
    setObjectName(QStringLiteral("orderCard"));
    const QColor bg = cardColor ? *cardColor : (colors.isDark() ? QColor(0x1E, 0x1E, 0x1E) : QColor(Qt::white));
    QColor border = colors.dividerColor();
    border.setAlphaF(0.6);
    setStyleSheet(QStringLiteral("#orderCard { background: %1; border: 1px solid %2; border-radius: 10px; }"
                                 "#orderCard QLabel { background: transparent; border: none; color: %3; }")
                      .arg(bg.name(QColor::HexArgb), border.name(QColor::HexArgb), colors.textColor().name()));
    auto* shadow = new OrderCardShadow(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(QColor(0, 0, 0, 30));
    setGraphicsEffect(shadow);

    // Every part is made in the card: a part made apart and taken in by the
    // layouts would be styled once more as it moves.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    // Header: avatar, name, number and time, status chip.
    auto* header = new QHBoxLayout;
    auto* avatar = new QLabel(AppString::initials(order.employee.fullname), this);
    avatar->setObjectName(QStringLiteral("orderCardAvatar"));
    avatar->setFixedSize(42, 42);
    avatar->setAlignment(Qt::AlignCenter);
    avatar->setStyleSheet(QStringLiteral("QLabel#orderCardAvatar { background: %1; color: white; border-radius: 8px; "
                                         "font-weight: bold; }")
                              .arg(generateColorFromString(order.employee.id).name()));
    header->addWidget(avatar);
    auto* who = new QVBoxLayout;
    who->setSpacing(2);
    auto* name = new OrderCardElidedLabel(order.employee.fullname, 220, this);
    name->setObjectName(QStringLiteral("orderCardEmployee"));
    name->setStyleSheet(QStringLiteral("font-weight: 600;"));
    who->addWidget(name);
    QString when;
    if (const std::optional<DateTime> d = DateTime::tryParse(order.createdDate))
        when = d->toLocal().toQDateTime().toString(QStringLiteral("dd.MM  HH:mm"));
    auto* number = new OrderCardElidedLabel(QStringLiteral("#") + orderNumberText(order) + QStringLiteral("  •  ") + when, 400, this);
    number->setObjectName(QStringLiteral("orderCardNumber"));
    number->setStyleSheet(QStringLiteral("color: grey;"));
    who->addWidget(number);
    header->addLayout(who, 1);

    const QString status = order.status.value_or(QString());
    const QColor statusColor = order.fiscalReceiptSeq ? QColor(47, 4, 145) : colorFromStatus(status);
    QColor chipFill = statusColor;
    chipFill.setAlphaF(order.fiscalReceiptSeq && colors.isDark() ? 0.35 : 0.1);
    // The deep purple of a fiscal receipt is lightened on the dark theme to
    // stay readable.
    const QColor chipText = order.fiscalReceiptSeq && colors.isDark() ? QColor(0xB3, 0x9D, 0xF2) : statusColor;
    auto* chip = new QWidget(this);
    chip->setObjectName(QStringLiteral("orderCardStatusChip"));
    chip->setAttribute(Qt::WA_StyledBackground, true);
    chip->setStyleSheet(QStringLiteral("#orderCardStatusChip { background: %1; border-radius: 6px; }")
                            .arg(chipFill.name(QColor::HexArgb)));
    auto* chipRow = new QHBoxLayout(chip);
    chipRow->setContentsMargins(8, 4, 8, 4);
    chipRow->setSpacing(4);
    if (order.fiscalReceiptSeq) {
        auto* receipt = new QLabel(chip);
        receipt->setObjectName(QStringLiteral("orderCardReceiptIcon"));
        receipt->setPixmap(ordersGlyphPixmap(OrderGlyph::orders, 14, chipText));
        chipRow->addWidget(receipt);
    }
    auto* chipLabel = new QLabel(appText(status), chip);
    chipLabel->setObjectName(QStringLiteral("orderCardStatus"));
    chipLabel->setStyleSheet(QStringLiteral("QLabel#orderCardStatus { color: %1; font-weight: 600; }").arg(chipText.name()));
    chipRow->addWidget(chipLabel);
    header->addWidget(chip, 0, Qt::AlignTop);
    column->addLayout(header);

    // Place and money.
    auto* money = new QHBoxLayout;
    QString placeText = order.place.name;
    if (order.place.father && !order.place.father->name.isEmpty())
        placeText = order.place.father->name + QStringLiteral(", ") + order.place.name;
    auto* place = new OrderCardElidedLabel(placeText, 200, this);
    place->setObjectName(QStringLiteral("orderCardPlace"));
    money->addWidget(place, 1, Qt::AlignBottom);
    auto* sums = new QVBoxLayout;
    sums->setSpacing(0);
    const Totals t = totals(order, servicePercentSum);
    if (t.discount > 0) {
        auto* discount = new QLabel(appText(QStringLiteral("discount")) + QStringLiteral(": - ")
                                    + DoubleFormatter::priceUZS(t.discount),
                                    this);
        discount->setObjectName(QStringLiteral("orderCardDiscount"));
        discount->setStyleSheet(QStringLiteral("color: #E53935;"));
        discount->setAlignment(Qt::AlignRight);
        sums->addWidget(discount);
    }
    auto* total = new QLabel(DoubleFormatter::priceUZS(t.total), this);
    total->setObjectName(QStringLiteral("orderCardTotal"));
    total->setAlignment(Qt::AlignRight);
    total->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold;"));
    sums->addWidget(total);
    money->addLayout(sums);
    column->addLayout(money);

    // The way on.
    const QColor accent = AppColors::primary();
    auto* button = new QPushButton(this);
    button->setObjectName(QStringLiteral("orderCardButton"));
    button->setCursor(Qt::PointingHandCursor);
    button->setMinimumHeight(36);
    if (OrdersQuery::isClosed(order.status)) {
        QColor hover = accent;
        hover.setAlphaF(0.1);
        button->setText(appText(QStringLiteral("about")));
        button->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid grey; border-radius: 8px; color: %1; "
                                             "background: transparent; } QPushButton:hover { background: %2; }")
                                  .arg(colors.textColor().name(), hover.name(QColor::HexArgb)));
        connect(button, &QPushButton::clicked, this, [this] { OrderDetail::show(this, _order); });
    } else {
        button->setText(appText(QStringLiteral("products")));
        button->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 8px; color: white; "
                                             "background: %1; }")
                                  .arg(accent.name()));
        connect(button, &QPushButton::clicked, this, [this] {
            if (placeOpener())
                placeOpener()(this, _order);
        });
    }
    column->addStretch(1);
    column->addWidget(button);
}
