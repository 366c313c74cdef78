/*
 * Checks the foot of an order panel through live widgets: which buttons it offers, what total it
 * works out, and how it answers taps and a new input. Inputs start from fixture() and usually
 * reach the panel through show(), after which a test reads totals() or finds children by object
 * name. The save, print and close callbacks append to a shared list, so a test can compare which
 * actions started and how often. setInput() hands a later state to a panel that is already on
 * screen.
 */
#include "ui/screens/order_screens/order_panel_summary.h"
#include "ui/support/screen_fixture.h"
#include "ui/support/widget_grab.h"
#include "ui/support/window_input.h"

#include "core/extensions/double_formatter.h"
#include "ui/widgets/app_buttons.h"
#include "ui/widgets/box.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QStyleHints>

namespace {
OrderItem summaryLine(const QString& name, double price, double amount)
{
    OrderItem item;
    item.product.name = name;
    item.product.price = price;
    item.amount = amount;
    item.placeId = QStringLiteral("p1");
    return item;
}

// The 33 300 fixture: 2 × 12 000 and 1 × 9 300 on an open order with a 10 % fee.
OrderPanelSummary::Input fixture(bool dark = false)
{
    OrderPanelSummary::Input in;
    in.colors = AppColors(dark);
    in.employee.roleName = QStringLiteral("kassir");
    in.lines = {summaryLine(QStringLiteral("Osh"), 12000, 2), summaryLine(QStringLiteral("Choy"), 9300, 1)};
    Order o;
    o.id = QStringLiteral("o1");
    // The fee reaches the panel through the open order: with it the total is 33 300 × 1.1 = 36
    // 630, without it 33 300.
    o.feePercent = 10;
    in.openOrder = o;
    // An engaged optional means the permission has loaded. Left empty, it would take the close
    // button away, as the last row of the matrix below expects.
    in.permission = OrderPermission{};
    return in;
}
} // namespace

class OrderPanelSummaryTest : public ScreenTest {
protected:
    // Puts the panel under home at a fixed size and settles it, so that taps meet a laid-out
    // widget. The callbacks capture this, so the panel must not call them after the test object is
    // gone.
    OrderPanelSummary* show(OrderPanelSummary::Input in)
    {
        auto* summary = new OrderPanelSummary(std::move(in), {.save = [this] { calls << "save"; },
                                                             .print = [this] { calls << "print"; },
                                                             .close = [this] { calls << "close"; }},
                                              home);
        summary->resize(480, 400);
        summary->show();
        settle();
        return summary;
    }
    // Names of the callbacks that ran, in order; an empty list means no action has started.
    QStringList calls;
};

TEST_F(OrderPanelSummaryTest, TapClosesAtOnceAndFurtherTapsWaitForTheClose)
{
    OrderPanelSummary* s = show(fixture());
    EXPECT_NEAR(s->totals().total, 36630, 1e-6);
    auto* close = s->findChild<AppPrimaryButton*>(QStringLiteral("panelCloseButton"));
    ASSERT_NE(close, nullptr);
    // The colour before the tap is kept to tell the pressed look from the ready one, and to check
    // later that the ready look returns.
    const QColor ready = close->box()->fill();

    // The tap starts the close at once and the button shows the press.
    test::clickOnWindow(close);
    EXPECT_EQ(calls, QStringList{"close"});
    EXPECT_TRUE(s->closing());
    EXPECT_NE(close->box()->fill(), ready);

    // A double tap and another tap while it runs start nothing.
    test::doubleClickOnWindow(close);
    test::clickOnWindow(close);
    // Waits past the platform's double-click interval, so that an action held back to tell one tap
    // from two would have run before the list is compared again.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    EXPECT_EQ(calls, QStringList{"close"});

    // Once the close has ended the button takes taps again.
    OrderPanelSummary::Input done = fixture();
    // An input with closing false ends the running state; the rest of the fixture is unchanged.
    done.closing = false;
    s->setInput(done);
    EXPECT_EQ(close->box()->fill(), ready);
    // A double click on a ready button adds one "close", not two: its first press starts the close
    // and the rest finds it running.
    test::doubleClickOnWindow(close);
    EXPECT_EQ(calls, (QStringList{"close", "close"}));
}

TEST_F(OrderPanelSummaryTest, CloseButtonMatrix)
{
    struct Case {
        const char* name;
        const char* role;
        const char* apiUrl;
        bool allowCloseWaiter;
        std::optional<bool> canClose; // none: the permission has not loaded or failed
        bool shown;
    };
    // Read the rows in pairs. With an apiUrl, allowCloseWaiter does not help a waiter but canClose
    // does, and a cashier gets the button even with canClose false. With an empty apiUrl,
    // allowCloseWaiter decides for the waiter. A missing permission hides the button even from a
    // cashier.
    const Case cases[] = {
        {"terminal waiter", "waiter", "http://192.168.1.5:8080", true, false, false},
        {"terminal waiter allowed by the record", "waiter", "http://192.168.1.5:8080", false, true, true},
        {"terminal cashier", "kassir", "http://192.168.1.5:8080", false, false, true},
        {"main till waiter, allowCloseWaiter", "waiter", "", true, false, true},
        {"main till waiter, not allowed", "waiter", "", false, false, false},
        {"permission not loaded", "kassir", "", true, std::nullopt, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderPanelSummary::Input in = fixture();
        in.employee.roleName = QString::fromUtf8(c.role);
        in.settings.apiUrl = QString::fromUtf8(c.apiUrl);
        in.settings.allowCloseWaiter = c.allowCloseWaiter;
        // Cleared first and filled only when the row has a value, so std::nullopt reaches the
        // panel as an empty optional and not as canClose = false.
        in.permission.reset();
        if (c.canClose) {
            in.permission = OrderPermission{};
            in.permission->canClose = *c.canClose;
        }
        OrderPanelSummary* s = show(in);
        // The button has to be absent from the widget tree, not merely hidden, when it is not
        // offered.
        EXPECT_EQ(s->findChild<QWidget*>(QStringLiteral("panelCloseButton")) != nullptr, c.shown);
        delete s;
    }
}

TEST_F(OrderPanelSummaryTest, PrintOnlyWithAnOpenOrderAndScreenshots)
{
    OrderPanelSummary::Input noOrder = fixture();
    noOrder.openOrder.reset();
    OrderPanelSummary* s = show(noOrder);
    EXPECT_EQ(s->findChild<QWidget*>(QStringLiteral("panelPrintButton")), nullptr);
    // The 10 % fee left together with the open order, so only the lines count: 24 000 + 9 300.
    EXPECT_NEAR(s->totals().total, 33300, 1e-6);
    delete s;

    for (bool dark : {false, true}) {
        const AppColors colors(dark);
        // Lives on the stack, so each pass destroys the page together with its column, rows and
        // summary.
        QWidget page;
        page.resize(1440, 1024);
        page.setObjectName(QStringLiteral("panelHost"));
        page.setAttribute(Qt::WA_StyledBackground);
        page.setStyleSheet(QStringLiteral("#panelHost { background: %1; }").arg(colors.scaffoldBgColor().name()));
        auto* h = new QHBoxLayout(&page);
        h->addStretch(1);
        auto* column = new QWidget;
        column->setFixedWidth(520);
        auto* v = new QVBoxLayout(column);
        const OrderPanelSummary::Input in = fixture(dark);
        // Plain labels take the place of the panel's line rows, so the picture shows the foot
        // below a realistic list.
        for (const OrderItem& item : in.lines) {
            auto* row = new QLabel(QStringLiteral("%1    %2 × %3    %4")
                                       .arg(item.product.name, DoubleFormatter::toMeasure(item.amount),
                                            DoubleFormatter::price(item.product.price),
                                            DoubleFormatter::priceUZS(item.amount * item.product.price)));
            row->setStyleSheet(QStringLiteral("color: %1; font-size: 16px; padding: 12px;"
                                              " border: 1px solid %2; border-radius: 12px;")
                                   .arg(colors.textColor().name(), colors.dividerColor().name()));
            v->addWidget(row);
        }
        v->addStretch(1);
        // Empty callbacks will do, because nothing is tapped here.
        v->addWidget(new OrderPanelSummary(in, {}));
        h->addWidget(column);
        page.show();
        settle();
        grabWidgetToPng(&page, dark ? QStringLiteral("order_panel_33300_dark")
                                    : QStringLiteral("order_panel_33300_light"));
    }
}

// A new state with the same rows and buttons changes only the amounts: the
// buttons are the same widgets (a press on one survives). A new button or
// row lays the foot out again.
TEST_F(OrderPanelSummaryTest, ANewStateUpdatesTheAmountsInPlaceUnlessTheButtonsChange)
{
    OrderPanelSummary* s = show(fixture());
    QWidget* save = s->findChild<QWidget*>(QStringLiteral("panelSaveButton"));
    QWidget* close = s->findChild<QWidget*>(QStringLiteral("panelCloseButton"));
    ASSERT_NE(save, nullptr);
    ASSERT_NE(close, nullptr);
    // Looks the label up on each call instead of keeping a pointer, so it still works after the
    // foot has been laid out again. Rows are named from 0, so with three rows the last is
    // panelTotalRow2; a missing label gives an empty text.
    auto amountOfLastRow = [&] {
        const OrderPanelTotals& t = s->totals();
        auto* label = s->findChild<QLabel*>(QStringLiteral("panelTotalRow%1").arg(t.rows.size() - 1));
        return label ? label->text() : QString();
    };
    const QString before = amountOfLastRow();

    OrderPanelSummary::Input more = fixture();
    more.lines << summaryLine(QStringLiteral("Non"), 3000, 1);
    s->setInput(more);
    settle();
    EXPECT_NEAR(s->totals().total, 39930, 1e-6); // 36 300 + 10 %
    // The comparison is by pointer: a button rebuilt with the same name would fail here.
    EXPECT_EQ(s->findChild<QWidget*>(QStringLiteral("panelSaveButton")), save);
    EXPECT_EQ(s->findChild<QWidget*>(QStringLiteral("panelCloseButton")), close);
    EXPECT_NE(amountOfLastRow(), before);
    EXPECT_EQ(amountOfLastRow(), s->totals().rows.last().amount);

    // Without the open order there is no print button: laid out again.
    OrderPanelSummary::Input noOrder = more;
    noOrder.openOrder.reset();
    s->setInput(noOrder);
    settle();
    EXPECT_EQ(s->findChild<QWidget*>(QStringLiteral("panelPrintButton")), nullptr);
    // 24 000 + 9 300 + 3 000, with no fee once the open order is gone.
    EXPECT_NEAR(s->totals().total, 36300, 1e-6);
    EXPECT_EQ(amountOfLastRow(), s->totals().rows.last().amount);
    // Looked up afresh, since a new layout need not keep the earlier close widget.
    ASSERT_NE(s->findChild<QWidget*>(QStringLiteral("panelCloseButton")), nullptr);
    delete s;
}
