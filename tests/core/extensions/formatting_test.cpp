/*
 * Checks the helpers that turn numbers, names and dates into text or day lists, and the one that
 * broadcasts change events. Number and name tests walk tables of input and expected text, so a new
 * case is one more row. Date tests run against a fixed clock, and the event test runs the Qt event
 * loop by hand because delivery happens there.
 */
#include "core/extensions/app_string.h"
#include "core/extensions/date_time_extension.h"
#include "core/extensions/double_formatter.h"
#include "core/utils/action_controller.h"
#include "core/utils/app_date_utils.h"
#include "core/utils/clock.h"
#include "core/utils/null_empty_checker.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(DoubleFormatter, Price)
{
    const double inf = std::numeric_limits<double>::infinity();
    // Rounding comes before grouping, so 999.5 becomes 1000 and then "1 000". Halves go away from
    // zero, -0.4 loses its minus sign, and NaN or infinity prints "0".
    const std::vector<std::pair<double, const char*>> cases{
        {1234567.4, "1 234 567"}, {999.5, "1 000"}, {-1234, "-1 234"}, {12, "12"},
        {0.5, "1"}, {-0.5, "-1"}, {1000, "1 000"}, {100, "100"}, {1000000, "1 000 000"},
        {-0.4, "0"}, {0, "0"}, {123456, "123 456"}, {1e20, "100 000 000 000 000 000 000"},
        {std::nan(""), "0"}, {inf, "0"}, {-inf, "0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(DoubleFormatter::price(value), QString::fromUtf8(text)) << value;
    EXPECT_EQ(DoubleFormatter::priceUZS(15000), QStringLiteral("15 000 UZS"));
}

TEST(DoubleFormatter, ToMeasure)
{
    // 12.0099 drops its small fraction and gives "12", while 0.0105 is rounded to three decimals.
    // 2.9996 rounds up yet keeps a decimal, "3.0", and 1e-7 gives "0.0" where 0.001 gives "0".
    const std::vector<std::pair<double, const char*>> cases{
        {2.0, "2"}, {10, "10"}, {-3, "-3"}, {1.004, "1"}, {-0.004, "0"}, {0.001, "0"}, {12.0099, "12"},
        {1.5, "1.5"}, {0.25, "0.25"}, {0.1256, "0.126"}, {2.9996, "3.0"}, {-2.5, "-2.5"}, {0.0105, "0.011"},
        {1e-7, "0.0"}, {std::nan(""), "0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(DoubleFormatter::toMeasure(value), QString::fromUtf8(text)) << value;
}

TEST(DoubleFormatter, ShortestText)
{
    // The text has just enough digits to read back as the same double, hence the long result for
    // 0.1 + 0.2. Whole values keep ".0"; 1e20 is written out, 1e21 switches to an exponent.
    const std::vector<std::pair<double, const char*>> cases{
        {3.0, "3.0"}, {0.1, "0.1"}, {0.1 + 0.2, "0.30000000000000004"}, {1.004, "1.004"}, {-0.004, "-0.004"},
        {0.000001, "0.000001"}, {1e-7, "1e-7"}, {1.5e-7, "1.5e-7"}, {1e21, "1e+21"}, {1e20, "100000000000000000000.0"},
        {123.456, "123.456"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(DoubleFormatter::shortestText(value), QString::fromUtf8(text)) << value;
}

TEST(DoubleFormatter, LayoutValues)
{
    EXPECT_EQ(DoubleFormatter::w(8), QSizeF(8, 0));
    EXPECT_EQ(DoubleFormatter::h(4), QSizeF(0, 4));
    EXPECT_EQ(DoubleFormatter::all(2), QMarginsF(2, 2, 2, 2));
    EXPECT_EQ(DoubleFormatter::lr(3), QMarginsF(3, 0, 3, 0));
    EXPECT_EQ(DoubleFormatter::tb(5), QMarginsF(0, 5, 0, 5));
    EXPECT_EQ(DoubleFormatter::top(6), QMarginsF(0, 6, 0, 0));
    EXPECT_EQ(DoubleFormatter::bottom(7), QMarginsF(0, 0, 0, 7));
}

TEST(AppString, InitialsAndFallbacks)
{
    // Two or more words give the first letter of the first two; a single word gives its first two
    // letters. The four-byte character fills two QChars and must not be split. Its literal ends
    // before "B" because B is a hex digit and would join the \x80 escape.
    const std::vector<std::pair<const char*, const char*>> initials{
        {"  ali \t  valiyev  ", "AV"}, {"x", "X"}, {"ab", "AB"}, {"", ""}, {"   ", ""},
        {"alisher", "AL"}, {"олим", "ОЛ"}, {"Анвар Каримов Ўғли", "АК"}, {"\xF0\x9F\x98\x80 b", "\xF0\x9F\x98\x80" "B"},
    };
    for (const auto& [text, expected] : initials)
        EXPECT_EQ(AppString::initials(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;

    // Only the lower-case text "null" counts as absent; "Null" is kept.
    EXPECT_EQ(NullEmptyChecker::notNullOrEmpty(QStringLiteral("null"), QStringLiteral("-")), QStringLiteral("-"));
    EXPECT_EQ(NullEmptyChecker::notNullOrEmpty(QString(), QStringLiteral("-")), QStringLiteral("-"));
    EXPECT_EQ(NullEmptyChecker::notNullOrEmpty(QStringLiteral("Null"), QStringLiteral("-")), QStringLiteral("Null"));
}

class AppDatesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const qint64 now = DateTime::local(2024, 5, 10, 15, 30).microsecondsSinceEpoch();
        Clock::setNowSource([now] { return now; });
    }
    // The clock source is static, so without this the fixed time would carry over into later
    // tests.
    void TearDown() override { Clock::setNowSource({}); }
};

TEST_F(AppDatesTest, TodayAndTheLastSevenDays)
{
    EXPECT_TRUE(DateTimeExtension::isToday(DateTime::local(2024, 5, 10)));
    EXPECT_TRUE(DateTimeExtension::isToday(DateTime::local(2024, 5, 10, 23, 59, 59)));
    EXPECT_FALSE(DateTimeExtension::isToday(DateTime::local(2024, 5, 11)));
    EXPECT_FALSE(DateTimeExtension::isToday(DateTime::local(2023, 5, 10)));

    const QList<DateTime> days = AppDateUtils::last7Days();
    ASSERT_EQ(days.size(), 7);
    // The list runs oldest first, includes today and keeps the time of day: 10 May minus six days
    // is 4 May, 15:30.
    EXPECT_EQ(days.first(), DateTime::local(2024, 5, 4, 15, 30));
    EXPECT_EQ(days.last(), DateTime::local(2024, 5, 10, 15, 30));
}

TEST_F(AppDatesTest, OrderDaysAndDayLists)
{
    const DateTime may1 = DateTime::local(2024, 5, 1, 8);
    // The order is compared with the day passed in, not with the clock, which stands at 10 May
    // here.
    EXPECT_TRUE(AppDateUtils::isTodayOrder(may1, QStringLiteral("2024-05-01T23:30:00.000")));
    EXPECT_FALSE(AppDateUtils::isTodayOrder(may1, QStringLiteral("2024-05-02T00:00:00.000")));
    EXPECT_THROW(AppDateUtils::isTodayOrder(may1, QStringLiteral("yesterday")), DateParseError);

    const QList<DateTime> february = AppDateUtils::getAllDaysInMonth(2024, 2);
    ASSERT_EQ(february.size(), 29);
    EXPECT_EQ(february.first(), DateTime::local(2024, 2, 1));
    EXPECT_EQ(february.last(), DateTime::local(2024, 2, 29));
    EXPECT_EQ(AppDateUtils::getAllDaysInMonth(2023, 2).size(), 28);
    EXPECT_EQ(AppDateUtils::getAllDaysInMonth(2024, 12).size(), 31);
    EXPECT_EQ(AppDateUtils::getAllDaysInMonth(2024, 4).size(), 30);

    EXPECT_EQ(AppDateUtils::getDaysBetween(may1, DateTime::local(2024, 5, 1, 20)),
              (QList<DateTime>{DateTime::local(2024, 5, 1)}));
    // Both end days count and times are cut to midnight: 1 May 08:00 to 3 May 01:00 is only 41
    // hours but yields three days.
    EXPECT_EQ(AppDateUtils::getDaysBetween(may1, DateTime::local(2024, 5, 3, 1)),
              (QList<DateTime>{DateTime::local(2024, 5, 1), DateTime::local(2024, 5, 2), DateTime::local(2024, 5, 3)}));
    EXPECT_TRUE(AppDateUtils::getDaysBetween(may1, DateTime::local(2024, 4, 30, 23)).isEmpty());
}

TEST(ActionController, DeliversEachEventLaterToTheListenersOfItsTime)
{
    QStringList early, late;
    const quint64 a = ActionController::listen([&](const QString& e) { early << e; });
    ActionController::add();
    EXPECT_TRUE(early.isEmpty()); // not during the emitting call
    // Registered after the event was added but before it is delivered, so this listener must not
    // receive it.
    const quint64 b = ActionController::listen([&](const QString& e) { late << e; });
    QCoreApplication::processEvents();
    EXPECT_EQ(early, QStringList{"value"});
    EXPECT_TRUE(late.isEmpty());

    ActionController::add();
    // Cancelling also stops an event that is already waiting, so early keeps its single entry
    // while late gets its first.
    ActionController::cancel(a);
    QCoreApplication::processEvents();
    EXPECT_EQ(early, QStringList{"value"});
    EXPECT_EQ(late, QStringList{"value"});
    // The callback refers to a local list, so it must be removed before the test returns.
    ActionController::cancel(b);
}
