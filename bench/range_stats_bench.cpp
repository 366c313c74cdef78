// The dashboard's figures of a month and of a year over 1,000,000 stored
// orders (year_of_orders.h), and how long the screen's loop is held while
// the dashboard loads them.
//
//  - MonthStats, YearStats: the nine figures and the refunded figures of
//    June 2025 and of the year 2025, as the dashboard's worker sums them
//    (scanRangeStatsIsolate: its own read-only connection, the rows found
//    through the index on createdDate, only the summed fields read from the
//    stored bytes). Baseline: raw SQL over the same file and index reading
//    every row of the period with its stored bytes (BareDayScan), the floor of
//    any reading of those rows.
//  - DashboardYear: the dashboard page is built over the year's orders
//    (offscreen) and shows the year's range; a timer on the screen's loop
//    ticks every 10 ms and the longest gap between two ticks is reported as
//    the counter "max_gui_gap_ms" (from before the page is built to the
//    moment the year's figures and the weekly chart are shown).
//  - EmployeeOrdersYear: one employee's orders of the year (about 83,000 of
//    the 1,000,000), read and decoded whole as the employee's orders page asks
//    for them, with the same "max_gui_gap_ms" counter. The order table has no
//    index on the employee: the store walks the year's rows over the index on
//    createdDate and looks at the employee's id in each order's stored bytes.
//    Baseline: the same walk with bare SQLite over the same index, the same
//    id compared in the stored bytes, and each of the employee's orders
//    decoded whole from its stored bytes into plain structs.
//  - EmployeeOrdersPageYear: the same through the employee orders page (the
//    desktop form): the year chosen as its range until the year's orders are
//    listed (sorted by the page's worker), their sum shown and the first
//    cards made. Baseline: EmployeeOrdersYear's baseline, its orders sorted
//    on the same keys and their prices summed.
// "max_gui_gap_ms" is the longest pause of the screen's loop over all the
// iterations of a run.

#include "bench_screens.h"
#include "bench_support.h"
#include "year_of_orders.h"

#include "controllers/monitoring_controller.h"
#include "core/database/box/box_store.h"
#include "core/database/order_database.h"
#include "core/isolate/order_file_reader.h"
#include "core/isolate/time_range_filter.h"
#include "providers/provider.h"
#include "providers/catalogue_providers.h"
#include "providers/order_providers.h"
#include "ui/pages/monitoring_pages/monitoring_page.h"
#include "ui/pages/order_pages/employee_orders_page.h"
#include "ui/screens/order_screens/orders_widgets/order_card.h"
#include "ui/screens/chart_screens/monitoring_chart_screen.h"
#include "ui/widgets/app_state_wrapper.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTimer>

#include <array>
#include <memory>

#include <benchmark/benchmark.h>

namespace {

using bench::openYearOfOrders;

const DateTime kMonthFirst = DateTime::local(2025, 6, 1);
const DateTime kMonthLast = DateTime::local(2025, 6, 30);
const DateTime kYearFirst = DateTime::local(2025, 1, 1);
const DateTime kYearLast = DateTime::local(2025, 12, 31);

RangeStats scanPeriod(Isar& isar, const DateTime& first, const DateTime& last)
{
    QVariantMap message;
    OrderFileLayout::of(isar).addTo(message);
    message.insert(QStringLiteral("from"), first.startOfDay().toIso8601());
    message.insert(QStringLiteral("to"), last.startOfNextDay().toIso8601());
    message.insert(QStringLiteral("servicePercentSum"), 10.0);
    message.insert(QStringLiteral("vatValue"), 12.0);
    message.insert(QStringLiteral("refundedApart"), true);
    return RangeStats::fromMap(scanRangeStatsIsolate(message));
}

void periodTill(benchmark::State& state, const DateTime& first, const DateTime& last)
{
    Isar& isar = openYearOfOrders();
    for (auto _ : state) {
        const RangeStats stats = scanPeriod(isar, first, last);
        benchmark::DoNotOptimize(stats.ordersSumm);
        state.counters["orders"] = double(stats.ordersCount);
        state.counters["refunded"] = stats.refundedCount;
    }
}

void periodBaseline(benchmark::State& state, const DateTime& first, const DateTime& last)
{
    openYearOfOrders();
    bench::BareDayScan bare;
    for (auto _ : state) {
        const auto [rows, bytes] = bare.scan(first, last);
        benchmark::DoNotOptimize(bytes);
        state.counters["rows"] = double(rows);
    }
}

void BM_MonthStats_Till(benchmark::State& state) { periodTill(state, kMonthFirst, kMonthLast); }
void BM_MonthStats_Baseline(benchmark::State& state) { periodBaseline(state, kMonthFirst, kMonthLast); }
void BM_YearStats_Till(benchmark::State& state) { periodTill(state, kYearFirst, kYearLast); }
void BM_YearStats_Baseline(benchmark::State& state) { periodBaseline(state, kYearFirst, kYearLast); }

void BM_DashboardYear_Till(benchmark::State& state)
{
    openYearOfOrders();
    static QTemporaryDir boxes;
    BoxStore::init(boxes.filePath(QStringLiteral("database")));
    if (!hasGlobalContainer())
        createGlobalContainer();
    for (auto _ : state) {
        bench::GuiGapMeter meter;
        globalContainer().invalidate(weeklySalesProvider);
        auto* page = new MonitoringPage;
        page->resize(1440, 1024);
        page->show();
        QSignalSpy shown(page, &MonitoringPage::figuresShown);
        page->onChooseRange(kYearFirst, kYearLast.startOfNextDay());
        auto* chart = page->findChild<MonitoringChartScreen*>();
        bench::spinUntil([&] { return shown.count() > 0 && chart->status() != 0; }, 60000);
        bench::reportGuiGap(state, meter.stop());
        state.counters["orders"] = double(page->shownFigures().ordersCount);
        delete page;
        bench::spinUntil([] { return false; }, 50);
    }
}

void BM_EmployeeOrdersYear_Till(benchmark::State& state)
{
    openYearOfOrders();
    static QTemporaryDir employeeBoxes;
    BoxStore::init(employeeBoxes.filePath(QStringLiteral("database")));
    for (auto _ : state) {
        bench::GuiGapMeter meter;
        QList<Order> orders;
        bench::run([&]() -> QCoro::Task<> {
            orders = co_await OrderDatabase().getEmployeeOrders(QStringLiteral("employee-3"), kYearFirst,
                                                                kYearLast.startOfNextDay());
        }());
        bench::reportGuiGap(state, meter.stop());
        state.counters["orders"] = double(orders.size());
    }
}

// ---- the employee's orders decoded without the store ----------------------------------

// Plain copies of every stored field of an order and of what it embeds (an
// absent text is a null string).
namespace plain {

using Text = QString;

struct Category {
    Text name, id, parentId, printerParams, icon;
    std::optional<qint64> index;
    QList<Category> subcategories;
};
struct Info {
    Text name, data, id;
};
struct Product {
    Text name, barcode, package, mxik, tagnumber, cratedDate, updatedDate, description, measure, color, colorCode,
        size, id, productId;
    QList<Info> informations;
    QStringList images;
    std::optional<double> price, amount, percent;
    QList<Product> variants;
    std::optional<Category> category;
    std::optional<bool> unlimited, requiresMarking, isDispenseSale;
};
struct Employee {
    Text id, fullname, createdDate, phone, description, roleId, roleName, pincode;
};
struct Customer {
    Text name, phone, id, note, address;
    std::optional<qint64> created, updated;
};
struct Place {
    Text name, id, image, percentMxik, percentPackage, priceMxik, pricePackage, printerParams, closePrinterParams,
        freeColor;
    QList<Place> children;
    std::shared_ptr<Place> father;
    std::optional<bool> percentNull;
    std::optional<double> price, percent;
};
struct Line {
    std::optional<Product> product;
    std::optional<double> amount;
    Text placeId, markingCode, comment;
};
struct Payment {
    std::optional<double> amount;
    Text name;
};
struct Invoice {
    Text id, branchId, orderId, invoiceUuid, invoiceId, status, cardPan, ps, receiptUrl, checkoutUrl, shortLink,
        ofdReceiptUrl;
    std::optional<qint64> amount, paymentTime, createdAt;
};
struct Order {
    qint64 key = 0;
    Text id, createdDate, updatedDate, status, scheduledDate, note, discountType, orderNumber, fiscalSign,
        fiscalQrUrl, fiscalTerminalId, fiscalDateTime, fiscalAppletVersion, fiscalReceiptId;
    std::optional<bool> closed;
    std::optional<Customer> customer;
    std::optional<Employee> employee;
    std::optional<double> realPrice, feePercent, price, discountValue, discountAmount;
    std::optional<Place> place;
    std::optional<Invoice> paymentInvoice;
    std::optional<qint64> fiscalReceiptSeq;
    QList<Line> products;
    QList<Payment> paymentTypes;
};

Text text(const IsarObjectReader& r, int slot)
{
    return r.readString(slot);
}

template <typename E, typename Decode>
QList<E> listOf(const IsarObjectReader& r, int slot, Decode decode)
{
    QList<E> out;
    r.forEachListElement(slot, [&](qint64, const std::optional<IsarObjectReader::Span>& e) {
        out.append(e ? decode(r.nested(*e)) : E());
        return true;
    });
    return out;
}

template <typename E, typename Decode>
std::optional<E> objectOf(const IsarObjectReader& r, int slot, Decode decode)
{
    const std::optional<IsarObjectReader> o = r.objectAt(slot);
    return o ? std::optional<E>(decode(*o)) : std::nullopt;
}

// The slots of a type's fields in the open file's layout, looked up once.
template <typename E, int N>
struct SlotsOf {
    std::array<int, N> at{};
    SlotsOf(const IsarOffsets& offsets, const std::array<const char*, N>& names)
    {
        for (int i = 0; i < N; ++i)
            at[size_t(i)] = scanSlotOf(offsets, E::schema(), names[size_t(i)]);
    }
    int operator[](int i) const { return at[size_t(i)]; }
};

struct Decoder {
    explicit Decoder(Isar& isar)
        : own(isar.collection<OrderIsar>().base().offsets())
        , category(isar.offsetTable().of(CategoryIsar::schema()),
                   {"name", "id", "parentId", "printerParams", "icon", "index", "subcategories"})
        , info(isar.offsetTable().of(ProductInfoIsar::schema()), {"name", "data", "id"})
        , product(isar.offsetTable().of(ProductIsar::schema()),
                  {"name",        "barcode",  "package",   "mxik",      "tagnumber", "cratedDate",
                   "updatedDate", "description", "measure", "color",    "colorCode", "size",
                   "id",          "productId", "informations", "images", "price",    "amount",
                   "percent",     "variants", "category",  "unlimited", "requiresMarking", "isDispenseSale"})
        , employee(isar.offsetTable().of(EmployeeIsar::schema()),
                   {"id", "fullname", "createdDate", "phone", "description", "roleId", "roleName", "pincode"})
        , customer(isar.offsetTable().of(CustomerIsar::schema()),
                   {"name", "phone", "id", "note", "address", "created", "updated"})
        , place(isar.offsetTable().of(PlaceIsar::schema()),
                {"name", "id", "image", "percentMxik", "percentPackage", "priceMxik", "pricePackage", "printerParams",
                 "closePrinterParams", "freeColor", "children", "father", "percentNull", "price", "percent"})
        , line(isar.offsetTable().of(OrderItemIsar::schema()), {"product", "amount", "placeId", "markingCode", "comment"})
        , payment(isar.offsetTable().of(PercentIsar::schema()), {"amount", "name"})
        , invoice(isar.offsetTable().of(PaymentInvoiceIsar::schema()),
                  {"id", "branchId", "orderId", "invoiceUuid", "invoiceId", "status", "cardPan", "ps", "receiptUrl",
                   "checkoutUrl", "shortLink", "ofdReceiptUrl", "amount", "paymentTime", "createdAt"})
        , order(own, {"id",          "createdDate",     "updatedDate",      "status",          "scheduledDate",
                      "note",        "discountType",    "orderNumber",      "fiscalSign",      "fiscalQrUrl",
                      "fiscalTerminalId", "fiscalDateTime", "fiscalAppletVersion", "fiscalReceiptId", "closed",
                      "customer",    "employee",        "realPrice",        "feePercent",      "price",
                      "discountValue", "discountAmount", "place",          "paymentInvoice",  "fiscalReceiptSeq",
                      "products",    "paymentTypes"})
    {
    }

    IsarOffsets own;
    SlotsOf<CategoryIsar, 7> category;
    SlotsOf<ProductInfoIsar, 3> info;
    SlotsOf<ProductIsar, 24> product;
    SlotsOf<EmployeeIsar, 8> employee;
    SlotsOf<CustomerIsar, 7> customer;
    SlotsOf<PlaceIsar, 15> place;
    SlotsOf<OrderItemIsar, 5> line;
    SlotsOf<PercentIsar, 2> payment;
    SlotsOf<PaymentInvoiceIsar, 15> invoice;
    SlotsOf<OrderIsar, 27> order;

    Category categoryOf(const IsarObjectReader& r) const
    {
        const auto& s = category;
        Category c;
        c.name = text(r, s[0]);
        c.id = text(r, s[1]);
        c.parentId = text(r, s[2]);
        c.printerParams = text(r, s[3]);
        c.icon = text(r, s[4]);
        c.index = r.readLongOrNull(s[5]);
        c.subcategories = listOf<Category>(r, s[6], [&](const IsarObjectReader& e) { return categoryOf(e); });
        return c;
    }
    Product productOf(const IsarObjectReader& r) const
    {
        const auto& s = product;
        Product p;
        Text* texts[] = {&p.name,       &p.barcode, &p.package, &p.mxik,  &p.tagnumber, &p.cratedDate, &p.updatedDate,
                         &p.description, &p.measure, &p.color,   &p.colorCode, &p.size, &p.id,         &p.productId};
        for (int i = 0; i < 14; ++i)
            *texts[i] = text(r, s[i]);
        p.informations = listOf<Info>(r, s[14], [&](const IsarObjectReader& e) {
            return Info{text(e, info[0]), text(e, info[1]), text(e, info[2])};
        });
        p.images = r.readStringList(s[15]);
        p.price = r.readDoubleOrNull(s[16]);
        p.amount = r.readDoubleOrNull(s[17]);
        p.percent = r.readDoubleOrNull(s[18]);
        p.variants = listOf<Product>(r, s[19], [&](const IsarObjectReader& e) { return productOf(e); });
        p.category = objectOf<Category>(r, s[20], [&](const IsarObjectReader& e) { return categoryOf(e); });
        p.unlimited = r.readBoolOrNull(s[21]);
        p.requiresMarking = r.readBoolOrNull(s[22]);
        p.isDispenseSale = r.readBoolOrNull(s[23]);
        return p;
    }
    Place placeOf(const IsarObjectReader& r) const
    {
        const auto& s = place;
        Place p;
        Text* texts[] = {&p.name,         &p.id,           &p.image,         &p.percentMxik,        &p.percentPackage,
                         &p.priceMxik,    &p.pricePackage, &p.printerParams, &p.closePrinterParams, &p.freeColor};
        for (int i = 0; i < 10; ++i)
            *texts[i] = text(r, s[i]);
        p.children = listOf<Place>(r, s[10], [&](const IsarObjectReader& e) { return placeOf(e); });
        if (const std::optional<IsarObjectReader> father = r.objectAt(s[11]))
            p.father = std::make_shared<Place>(placeOf(*father));
        p.percentNull = r.readBoolOrNull(s[12]);
        p.price = r.readDoubleOrNull(s[13]);
        p.percent = r.readDoubleOrNull(s[14]);
        return p;
    }
    Order orderOf(qint64 key, const IsarObjectReader& r) const
    {
        const auto& s = order;
        Order o;
        o.key = key;
        Text* texts[] = {&o.id,          &o.createdDate,    &o.updatedDate, &o.status,           &o.scheduledDate,
                         &o.note,        &o.discountType,   &o.orderNumber, &o.fiscalSign,       &o.fiscalQrUrl,
                         &o.fiscalTerminalId, &o.fiscalDateTime, &o.fiscalAppletVersion, &o.fiscalReceiptId};
        for (int i = 0; i < 14; ++i)
            *texts[i] = text(r, s[i]);
        o.closed = r.readBoolOrNull(s[14]);
        o.customer = objectOf<Customer>(r, s[15], [&](const IsarObjectReader& e) {
            const auto& c = customer;
            return Customer{text(e, c[0]), text(e, c[1]), text(e, c[2]), text(e, c[3]), text(e, c[4]),
                            e.readLongOrNull(c[5]), e.readLongOrNull(c[6])};
        });
        o.employee = objectOf<Employee>(r, s[16], [&](const IsarObjectReader& e) {
            const auto& m = employee;
            return Employee{text(e, m[0]), text(e, m[1]), text(e, m[2]), text(e, m[3]),
                            text(e, m[4]), text(e, m[5]), text(e, m[6]), text(e, m[7])};
        });
        o.realPrice = r.readDoubleOrNull(s[17]);
        o.feePercent = r.readDoubleOrNull(s[18]);
        o.price = r.readDoubleOrNull(s[19]);
        o.discountValue = r.readDoubleOrNull(s[20]);
        o.discountAmount = r.readDoubleOrNull(s[21]);
        o.place = objectOf<Place>(r, s[22], [&](const IsarObjectReader& e) { return placeOf(e); });
        o.paymentInvoice = objectOf<Invoice>(r, s[23], [&](const IsarObjectReader& e) {
            const auto& v = invoice;
            Invoice i;
            Text* texts[] = {&i.id,     &i.branchId, &i.orderId,    &i.invoiceUuid, &i.invoiceId, &i.status,
                             &i.cardPan, &i.ps,      &i.receiptUrl, &i.checkoutUrl, &i.shortLink, &i.ofdReceiptUrl};
            for (int k = 0; k < 12; ++k)
                *texts[k] = text(e, v[k]);
            i.amount = e.readLongOrNull(v[12]);
            i.paymentTime = e.readLongOrNull(v[13]);
            i.createdAt = e.readLongOrNull(v[14]);
            return i;
        });
        o.fiscalReceiptSeq = r.readLongOrNull(s[24]);
        o.products = listOf<Line>(r, s[25], [&](const IsarObjectReader& e) {
            Line l;
            l.product = objectOf<Product>(e, line[0], [&](const IsarObjectReader& p) { return productOf(p); });
            l.amount = e.readDoubleOrNull(line[1]);
            l.placeId = text(e, line[2]);
            l.markingCode = text(e, line[3]);
            l.comment = text(e, line[4]);
            return l;
        });
        o.paymentTypes = listOf<Payment>(r, s[26], [&](const IsarObjectReader& e) {
            return Payment{e.readDoubleOrNull(payment[0]), text(e, payment[1])};
        });
        return o;
    }
};

} // namespace plain

// The year's orders of `employee-3` as bare SQLite walks them: the same
// statement and bounds as the store's worker, the same id compared in the
// stored bytes, each of the employee's orders decoded whole into plain
// structs.
class BareEmployeeOrders {
public:
    explicit BareEmployeeOrders(Isar& isar)
        : _decode(isar)
        , _lower(kYearFirst.toLocal().toIso8601().toUtf8())
        , _upper(kYearLast.startOfNextDay().toLocal().toIso8601().toUtf8() + '\x01')
    {
        sqlite3_prepare_v2(_bare.db,
                           "SELECT id, data FROM c_OrderIsar WHERE x_createdDate >= ?1 AND x_createdDate < ?2 "
                           "ORDER BY x_createdDate",
                           -1, &_walk, nullptr);
    }
    ~BareEmployeeOrders() { sqlite3_finalize(_walk); }
    BareEmployeeOrders(const BareEmployeeOrders&) = delete;
    BareEmployeeOrders& operator=(const BareEmployeeOrders&) = delete;

    QList<plain::Order> read()
    {
        const int employeeAt = _decode.order[16];
        const int idAt = _decode.employee[0];
        const QByteArray employeeId = QByteArrayLiteral("employee-3");
        QList<plain::Order> orders;
        sqlite3_bind_text(_walk, 1, _lower.constData(), int(_lower.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(_walk, 2, _upper.constData(), int(_upper.size()), SQLITE_TRANSIENT);
        while (sqlite3_step(_walk) == SQLITE_ROW) {
            const IsarObjectReader order(static_cast<const quint8*>(sqlite3_column_blob(_walk, 1)),
                                         sqlite3_column_bytes(_walk, 1));
            const std::optional<IsarObjectReader> employee = order.objectAt(employeeAt);
            const std::optional<IsarObjectReader::Span> id = employee ? employee->stringBytes(idAt) : std::nullopt;
            if (!id || QByteArrayView(id->data, id->size) != employeeId)
                continue;
            orders.append(_decode.orderOf(sqlite3_column_int64(_walk, 0), order));
        }
        sqlite3_reset(_walk);
        return orders;
    }

private:
    bench::BareDayScan _bare;
    const plain::Decoder _decode;
    const QByteArray _lower;
    const QByteArray _upper;
    sqlite3_stmt* _walk = nullptr;
};

void BM_EmployeeOrdersYear_Baseline(benchmark::State& state)
{
    BareEmployeeOrders bare(openYearOfOrders());
    for (auto _ : state) {
        const QList<plain::Order> orders = bare.read();
        state.counters["orders"] = double(orders.size());
    }
}

// The employee orders page (the desktop form, as the side sheet shows it)
// over the year. The page is made and shows today's orders (none), untimed,
// as the waiter opens it; then the year is chosen as the range, and the time
// runs until the year's orders are listed, their sum shown and the first
// cards made. The page's worker reads the employee's orders of the year (as
// EmployeeOrdersYear) and sorts them (open first, then completed, then
// cancelled, newest first); the page sums their prices and makes the cards
// of the rows in view. Each iteration asks a range of its own (the year from
// one more second before it: the same orders), so none finds the list of an
// earlier one cached. "max_gui_gap_ms" is the longest pause of the screen's
// loop over all iterations, from the choice of the range until the whole
// first screen of cards is made and painted; "cards" the cards made.
void BM_EmployeeOrdersPageYear_Till(benchmark::State& state)
{
    openYearOfOrders();
    static QTemporaryDir pageBoxes;
    BoxStore::init(pageBoxes.filePath(QStringLiteral("database")));
    if (!hasGlobalContainer())
        createGlobalContainer();
    Employee waiter;
    waiter.id = QStringLiteral("employee-3");
    waiter.fullname = QStringLiteral("Employee 3");
    globalContainer().setState(currentEmployeeProvider, waiter);
    static int runs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto* page = new EmployeeOrdersPage;
        page->resize(1152, 1024);
        page->show();
        bench::spinUntil([&] { return !page->shown().loading; }, 10000);
        bench::spinUntil([] { return false; }, 50);
        const OrderDateRange year{kYearFirst.addSeconds(-++runs), kYearLast.startOfNextDay()};
        state.ResumeTiming();

        bench::GuiGapMeter meter;
        page->setRange(year);
        bench::spinUntil([&] { return !page->shown().loading && !page->findChildren<OrderCard*>().isEmpty(); },
                         600000);
        state.PauseTiming();
        // The rest of the first screen's cards made and painted (untimed,
        // but the loop's pauses count).
        bench::spinUntil([] { return false; }, 200);
        bench::reportGuiGap(state, meter.stop());
        state.counters["orders"] = double(page->shown().orders.size());
        state.counters["sum"] = page->shown().sum;
        state.counters["cards"] = double(page->findChildren<OrderCard*>().size());
        // The page's refresh (untimed): the year read again, the new list
        // shown and the old one let go; "max_gui_gap_refresh_ms" is the
        // longest pause of the loop meanwhile.
        {
            const Order* before = page->shown().orders.constData();
            bench::GuiGapMeter refreshMeter;
            page->refresh();
            bench::spinUntil([&] { return page->shown().orders.constData() != before; }, 600000);
            bench::spinUntil([] { return false; }, 200);
            benchmark::Counter& longest = state.counters["max_gui_gap_refresh_ms"];
            longest = std::max(double(longest), double(refreshMeter.stop()));
        }
        delete page;
        bench::spinUntil([] { return false; }, 50);
        state.ResumeTiming();
    }
}

// The page's work without the page: the employee's orders of the year read
// and decoded as in EmployeeOrdersYear's baseline, sorted on the same keys
// (status group, then the parsed creation time, newest first, ties kept in
// order) and their prices summed.
void BM_EmployeeOrdersPageYear_Baseline(benchmark::State& state)
{
    BareEmployeeOrders bare(openYearOfOrders());
    const DateTime unreadable = DateTime::local(2000);
    for (auto _ : state) {
        QList<plain::Order> orders = bare.read();
        struct Keyed {
            int weight;
            DateTime created;
            qsizetype at;
        };
        std::vector<Keyed> keys;
        keys.reserve(size_t(orders.size()));
        for (qsizetype i = 0; i < orders.size(); ++i) {
            const QString& status = orders[i].status;
            const int weight = status == QLatin1String("completed") ? 1 : status == QLatin1String("cancelled") ? 2 : 0;
            keys.push_back({weight, DateTime::tryParse(orders[i].createdDate).value_or(unreadable), i});
        }
        std::stable_sort(keys.begin(), keys.end(), [](const Keyed& a, const Keyed& b) {
            return a.weight != b.weight ? a.weight < b.weight : a.created.isAfter(b.created);
        });
        QList<plain::Order> sorted;
        sorted.reserve(orders.size());
        double sum = 0;
        for (const Keyed& k : keys) {
            sum += orders[k.at].price.value_or(0);
            sorted.append(std::move(orders[k.at]));
        }
        benchmark::DoNotOptimize(sorted.data());
        state.counters["orders"] = double(sorted.size());
        state.counters["sum"] = sum;
    }
}

} // namespace

BENCHMARK(BM_MonthStats_Till)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MonthStats_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YearStats_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_YearStats_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DashboardYear_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EmployeeOrdersYear_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EmployeeOrdersYear_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EmployeeOrdersPageYear_Till)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EmployeeOrdersPageYear_Baseline)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    return bench::runScreenBenchmarks(argc, argv);
}
