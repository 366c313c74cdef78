#pragma once
// The order-taking pages' tests on real stores: the shell with the
// process's cells read afresh from this test's stores, an empty draft, the
// bot's notices kept, and helpers to log an employee in and store products.

#include "ui/pages/shell_fixture.h"

#include "core/database/product_database.h"
#include "core/services/telegram/telegram_bot_service.h"
#include "providers/catalogue_providers.h"
#include "ui/pages/order_pages/order_taking.h"

class OrderTakingTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // The process's cells outlive a test: read this test's stores.
        ProviderContainer& c = globalContainer();
        c.invalidate(placesProvider);
        c.invalidate(productsProvider);
        c.invalidate(categoryProvider);
        c.invalidate(minimalisticMenuProvider);
        c.invalidate(placeStatusProvider);
        OrderTaking::clearAllForLogout();
        OrderTaking::invalidateAllPlaceOrders();
        TelegramBotService::instance().setSink([this](const QString& html) { notices << html; });
    }
    void TearDown() override
    {
        TelegramBotService::instance().setSink({});
        ShellTest::TearDown();
    }
    void login(const QString& name, const QString& role, const QString& id = QStringLiteral("e1"))
    {
        Employee e;
        e.id = id;
        e.fullname = name;
        e.roleName = role;
        globalContainer().setState(currentEmployeeProvider, e);
    }
    void storeProducts(const QList<Product>& products)
    {
        for (const Product& p : products)
            test::awaitTask(ProductDatabase().set(p));
        globalContainer().invalidate(productsProvider);
    }
    // Adds a line of a product to the draft of a place, as a tile tap does,
    // and returns it.
    static OrderItem addLine(const Product& product, double amount, const QString& placeId, QWidget* context)
    {
        OrderItem line;
        line.product = product;
        line.amount = amount;
        line.placeId = placeId;
        OrderTaking::addItem(line, context);
        return line;
    }

    // What the bot was sent.
    QStringList notices;
};
