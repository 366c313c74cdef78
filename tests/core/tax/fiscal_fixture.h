/*
 * Builds the surroundings in which payment controller tests run, so a test only queues module
 * answers, sets flags and reads back what was recorded. SetUp points the process-wide stores and
 * clock at this fixture, and TearDown takes them back. controller() joins the screen, the service
 * callbacks and the shared model into a new PaymentController, and the callbacks write into the
 * fixture's own lists. run() waits for a coroutine's result, so tests read as plain sequential
 * code. Controllers must not outlive the fixture, because the callbacks hold its address.
 */
#pragma once
// A payment controller against a fake fiscal module on loopback: a box store
// in a temporary folder, a fixed clock, a screen that records its toasts and
// answers its questions as told, recorded settings saves, and short module
// time-outs.

#include "controllers/payment_controller.h"
#include "core/database/box/box_store.h"
#include "core/services/secret_store.h"
#include "core/tax/fds_secret_db.h"
#include "core/utils/clock.h"
#include "core/utils/date_time.h"

#include "support/await_task.h"
#include "support/fake_peer_server.h"
#include "support/log_capture.h"

#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>

class FiscalTest : public ::testing::Test {
protected:
    using Answer = FakePeerServer::Answer;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        BoxStore::init(dir.filePath("database"));
        SecretStore::setProcess(std::make_shared<FileSecretStore>(dir.filePath("secrets")));
        // The cipher values are cached for the whole process, so they are dropped here and in
        // TearDown; otherwise a test would work with those of the previous folder.
        FdsSecretDB::resetLoadedCipher();
        Clock::setNowSource([this] { return now; });
        model->useFiscal = true;
        model->fiscalDriveUrl = module.baseUrl();
    }

    void TearDown() override
    {
        // The clock's source captures this fixture and must go before it is destroyed; the stores
        // let go of the folder before dir removes it.
        Clock::setNowSource({});
        FdsSecretDB::resetLoadedCipher();
        SecretStore::setProcess({});
        BoxStore::reset();
    }

    FiscalScreen screen()
    {
        FiscalScreen s;
        s.mounted = [this] { return mounted; };
        s.toast = [this](FiscalScreen::ToastKind kind, const QString& text) {
            toasts << (kind == FiscalScreen::ToastKind::error ? QStringLiteral("error: ") : QStringLiteral("success: "))
                    + text;
        };
        s.ask = [this](FiscalScreen::Question q) -> QCoro::Task<bool> {
            questions.append(q);
            co_return answerYes;
        };
        return s;
    }

    PaymentController::Services services()
    {
        PaymentController::Services s;
        s.servicePercents = [this]() -> QCoro::Task<QList<Percent>> { co_return percents; };
        // The record saved: the controller's change on top of its own copy.
        s.saveSettings = [this](AppStateDatabase::Change change) -> QCoro::Task<> {
            AppModel m = *model;
            change(m);
            // The shared model stays unchanged, so saved.size() counts the saves and each entry
            // shows the outcome of one.
            saved.append(m);
            co_return;
        };
        s.storedOrder = [this](QString id) -> QCoro::Task<std::optional<Order>> {
            const auto it = stored.find(id);
            co_return it == stored.end() ? std::nullopt : std::optional<Order>(it->second);
        };
        s.timeouts = PeerHttp::Timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000),
                                        std::chrono::milliseconds(2000)};
        return s;
    }

    // A controller with the recording screen (or none).
    PaymentController controller(bool withScreen = true)
    {
        return PaymentController(withScreen ? std::optional<FiscalScreen>(screen()) : std::nullopt, model, services());
    }

    template <typename T>
    T run(QCoro::Task<T> task)
    {
        return test::awaitTask(std::move(task));
    }

    // The name doubles as the id, so two products of one name look the same to code that compares
    // ids.
    static Product product(const QString& name, double price, std::optional<QString> mxik = std::nullopt)
    {
        Product p;
        p.id = name;
        p.name = name;
        p.price = price;
        p.mxik = std::move(mxik);
        return p;
    }
    static OrderItem line(const Product& p, double amount, std::optional<QString> marking = std::nullopt)
    {
        OrderItem i;
        i.product = p;
        i.amount = amount;
        i.markingCode = std::move(marking);
        return i;
    }
    static Order order(QString id, QList<OrderItem> lines)
    {
        Order o;
        o.id = std::move(id);
        o.products = std::move(lines);
        o.place.id = QStringLiteral("t1");
        o.place.name = QStringLiteral("Table 1");
        // The price is the plain sum of the lines, before any discount: 2.5 × 1200 + 1 × 100 =
        // 3100.
        double total = 0;
        for (const auto& l : o.products)
            total += l.amount * l.product.price;
        o.price = total;
        return o;
    }

    QTemporaryDir dir;
    FakePeerServer module;
    std::shared_ptr<AppModel> model = std::make_shared<AppModel>();
    // Fixed at 14:05:09 local time; the tests' expected times are built on it, so changing it
    // breaks them.
    qint64 now = DateTime::local(2025, 1, 31, 14, 5, 9).microsecondsSinceEpoch();
    bool mounted = true;
    bool answerYes = true;
    QStringList toasts;
    QList<FiscalScreen::Question> questions;
    QList<AppModel> saved;
    QList<Percent> percents;
    std::map<QString, Order> stored;
};
