#pragma once
// Tests of the monitoring reports: the dashboard reached from the main
// page's sidebar, and a report opened from its card, as a user does.

#include "ui/pages/staff_money_fixture.h"

#include "ui/pages/main_page.h"
#include "ui/pages/monitoring_pages/monitoring_page.h"
#include "ui/screens/monitoring_screen/monitoring_card_screen.h"

class MonitoringTest : public StaffMoneyTest {
protected:
    MonitoringPage* openDashboard()
    {
        globalContainer().setState(currentEmployeeProvider, Employees::administrator());
        AppRouter::open(navigator, new MainPage);
        settleFor(30);
        tap(find(QStringLiteral("sidebar_reports")));
        MonitoringPage* page = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (page = navigator->findChild<MonitoringPage*>()) != nullptr; }));
        return page;
    }

    // Opens the dashboard and taps its card `number`.
    template <typename Page>
    Page* openReport(int number)
    {
        MonitoringPage* dashboard = openDashboard();
        if (!dashboard)
            return nullptr;
        tap(dashboard->card(number));
        Page* page = nullptr;
        EXPECT_TRUE(waitUntil([&] { return (page = navigator->findChild<Page*>()) != nullptr; }));
        return page;
    }
};
