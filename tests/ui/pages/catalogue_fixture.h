#pragma once
// The catalogue and place screens on real stores: the shell with the
// process's catalogue cells read afresh, the classifier played by a fake
// server on loopback, and helpers to open a screen, type into a field and
// read back the stores.

#include "ui/pages/shell_fixture.h"

#include "core/database/category_database.h"
#include "core/database/place_database.h"
#include "core/database/product_database.h"
#include "core/tax/tax_controller.h"
#include "providers/catalogue_providers.h"
#include "providers/printer_devices_provider.h"
#include "providers/warehouse_providers.h"
#include "ui/widgets/app_text_field.h"
#include "ui/widgets/text_controller.h"

#include "support/fake_peer_server.h"

#include <QLabel>
#include <QLineEdit>

class CatalogueTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        resetCatalogueCells(globalContainer());
        TaxController::setServiceAddress(classifier.baseUrl());
        TaxController::setTimeouts(PeerHttp::Timeouts{std::chrono::milliseconds(2000), std::chrono::milliseconds(2000),
                                                      std::chrono::milliseconds(2000)});
        // A till with a physical keyboard: a click on a number field takes
        // the typed keys, no keypad comes up over the form.
        AppModel model;
        model.showVirtualKeyboard = false;
        saveSettings(model);
    }
    void TearDown() override
    {
        TaxController::setServiceAddress(TaxController::kDefaultServiceAddress);
        TaxController::setTimeouts(TaxController::defaultTimeouts());
        ShellTest::TearDown();
        resetCatalogueCells(globalContainer());
    }
    static void resetCatalogueCells(ProviderContainer& c)
    {
        c.invalidate(productsProvider);
        c.invalidate(categoryProvider);
        c.invalidate(placesProvider);
        c.invalidate(productMeasureProvider);
        c.invalidate(minimalisticMenuProvider);
        c.invalidate(recipesProvider);
        c.invalidate(productRecipeProvider);
    }

    // Opens `page` as the window's page and lets it read its cells.
    template <typename P>
    P* show(P* page)
    {
        AppRouter::open(navigator, page);
        settleFor(60);
        return page;
    }
    // Lets the screens come to rest after a step (test::settleFor): `ms` is
    // about what that takes on a quiet machine.
    static void settleFor(int ms) { test::settleFor(ms); }

    // Types `text` into the field named `name` (replacing what it holds).
    void type(const QString& name, const QString& text)
    {
        auto* field = find<AppTextField>(name);
        ASSERT_NE(field, nullptr) << name.toStdString();
        QWidget* editor = field->editor();
        ASSERT_NE(editor, nullptr) << name.toStdString();
        // A toast over the field is closed first.
        if (!test::reaches(field, field->rect().center()))
            closeToasts();
        // A click on the field, everything selected and typed over.
        tap(field);
        ASSERT_TRUE(editor->hasFocus()) << name.toStdString() << " took no focus";
        test::press(Qt::Key_A, Qt::ControlModifier);
        test::press(Qt::Key_Backspace);
        test::type(text);
    }
    QString fieldText(const QString& name) const
    {
        auto* field = find<AppTextField>(name);
        return field ? field->controller()->text() : QStringLiteral("<no field>");
    }
    void storeProducts(const QList<Product>& products)
    {
        for (const Product& p : products)
            test::awaitTask(ProductDatabase().set(p));
        globalContainer().invalidate(productsProvider);
    }
    QList<Product> storedProducts() { return test::awaitTask(ProductDatabase().get()); }
    QList<Place> storedPlaces() { return test::awaitTask(PlaceDatabase().get()); }
    QList<Category> storedCategories() { return test::awaitTask(CategoryDatabase().get()); }
    // The count of routes named `name` on the stack.
    int routesNamed(const QString& name) const
    {
        int n = 0;
        for (Route* r : navigator->routes())
            n += r->name() == name ? 1 : 0;
        return n;
    }

    FakePeerServer classifier;
};
