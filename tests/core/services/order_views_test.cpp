// The refresh of the order views: a refresh under way while the views are
// installed anew (a terminal reconnecting, the till's state rebuilt) goes on
// with the views it started with.

#include "core/services/order_views.h"

#include "support/await_task.h"

#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorosignal.h>

namespace {

// Views that write down what the refresh did to them, into a log that
// outlives them.
class LoggingViews : public OrderViews {
public:
    LoggingViews(QString name, std::shared_ptr<QStringList> log) : _name(std::move(name)), _log(std::move(log)) {}
    ~LoggingViews() override { *_log << _name + QStringLiteral(" gone"); }

    void invalidateViews(bool) override { *_log << _name + QStringLiteral(" invalidated"); }
    void invalidatePlace(const QString&) override {}
    QStringList orderSetPlaces() const override { return {}; }
    bool isPlaceSaved(const QString&) const override { return false; }
    void clearPlace(const QString& place) override { *_log << _name + QStringLiteral(" cleared ") + place; }
    void applyOrder(const QString& place, const Order& order) override
    {
        *_log << _name + QStringLiteral(" applied %1 lines to ").arg(order.products.size()) + place;
    }

private:
    QString _name;
    std::shared_ptr<QStringList> _log;
};

} // namespace

TEST(OrderViewsTest, ARefreshUnderWayWhenTheViewsAreInstalledAnewFinishesOnTheViewsItStartedWith)
{
    auto log = std::make_shared<QStringList>();
    OrderViews::setProcess(std::make_shared<LoggingViews>(QStringLiteral("first"), log));
    QTimer gate;
    gate.setSingleShot(true);
    auto reader = [&gate](QString) -> QCoro::Task<std::optional<Order>> {
        co_await qCoro(&gate, &QTimer::timeout);
        Order order;
        order.products.resize(2);
        co_return order;
    };
    QCoro::Task<> refresh = OrderViewRefresh::refreshPlaces({QStringLiteral("t1")}, OrderViewRefresh::Side::terminal,
                                                            OrderViews::process(), reader);
    // The read is under way; the views are installed anew and the old ones
    // are no longer the process's.
    OrderViews::setProcess(std::make_shared<LoggingViews>(QStringLiteral("second"), log));
    EXPECT_EQ(*log, QStringList{QStringLiteral("first invalidated")});
    gate.start(0);
    test::awaitTask(std::move(refresh));
    EXPECT_EQ(*log, (QStringList{QStringLiteral("first invalidated"), QStringLiteral("first applied 2 lines to t1"),
                                 QStringLiteral("first gone")}));
    OrderViews::setProcess(nullptr);
    EXPECT_EQ(log->last(), QStringLiteral("second gone"));
}
