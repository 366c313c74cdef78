#include "core/utils/async.h"

#include "support/crash_capture.h"

#include <QCoreApplication>
#include <QTimer>
#include <QtTest>

#include <qcoro/qcorotimer.h>

#include <gtest/gtest.h>

namespace {

QCoro::Task<> failLater()
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
    throw std::runtime_error("printer offline");
}

QCoro::Task<int> answerLater(int* done)
{
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(1);
    co_await timer;
    *done = 42;
    co_return 42;
}

QVariantMap doubleIt(const QVariantMap& in)
{
    if (!in.contains(QStringLiteral("n")))
        throw std::runtime_error("no input");
    return {{QStringLiteral("n"), in.value(QStringLiteral("n")).toInt() * 2}};
}

} // namespace

TEST(Async, UnawaitedTaskReportsItsEscapedError)
{
    CrashCapture sink;
    Async::unawaited(failLater(), QStringLiteral("print"));
    int done = 0;
    Async::unawaited(answerLater(&done), QStringLiteral("answer"));
    QTRY_COMPARE(sink.lines.size(), 1);
    QTRY_COMPARE(done, 42);
    EXPECT_EQ(sink.lines.first(), QStringLiteral("print: printer offline"));
}

TEST(Async, WorkerRunsOffTheLoopAndRethrows)
{
    std::optional<QVariantMap> result;
    bool failed = false;
    QVariantMap input;
    input.insert(QStringLiteral("n"), 21);
    auto run = [&]() -> QCoro::Task<> {
        result = co_await Async::runWorker(doubleIt, input);
        try {
            co_await Async::runWorker(doubleIt, QVariantMap());
        } catch (...) {
            failed = true;
        }
    };
    Async::unawaited(run(), QStringLiteral("test"));
    QTRY_VERIFY(failed);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->value(QStringLiteral("n")).toInt(), 42);
}
