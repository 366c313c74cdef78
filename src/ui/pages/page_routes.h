#pragma once
// The pages that the shell opens by route and that other parts of the till
// build. Each route is one factory here.
//
// Every page is built without arguments. Route names are the page names
// below (the crash log and the tests read them).

#include <QString>
#include <QWidget>

#include <functional>

struct Customer;
struct Place;

namespace PageRoutes {

// Role pages, opened with AppRouter::open after a login.
QWidget* cashierPage();
QWidget* waiterPage();
QWidget* warehouseDashboardPage();

// Pages of the administrator's main page, by sidebar index.
QWidget* settingsPageScreen(); // 0
QWidget* orderSetPage();       // 1
QWidget* ordersPage();         // 2, main till
QWidget* orderRemotePage();    // 2, terminal
QWidget* categoryPage();       // 3, main till
QWidget* categoryRemotePage(); // 3, terminal
QWidget* productsPage();       // 4 and 5, main till
QWidget* productRemotePage();  // 4, terminal
QWidget* measuresPage();       // 6, main till
QWidget* monitoringPage();     // 7
QWidget* employeePage();       // 8
QWidget* transactionsPage();   // 9
QWidget* placesPage();         // 10
QWidget* cloudPage();          // 11
QWidget* warehousePage();      // 12
QWidget* customersPage();      // 13, main till
QWidget* customerRemotePage(); // 13, terminal
QWidget* actionsPage();        // 14
QWidget* shiftPage();          // 15

// The orders pages with an add-order action of their caller: the add
// button runs it (the cashier page switches to its places tab).
QWidget* ordersPage(std::function<void()> onAddOrder);
QWidget* orderRemotePage(std::function<void()> onAddOrder);

// Pages and sheets of the order-taking screens.
QWidget* orderItemsPage(const Place& place, bool grouped); // the menu page's order panel
// The customers page in picker mode: a tap on a customer hands it to
// `onPick` and closes the sheet; its add button adds a customer.
QWidget* customersPicker(std::function<void(const Customer&)> onPick);
QWidget* employeeOrdersPage();       // the employee's orders, a side sheet
QWidget* employeeOrdersMobilePage(); // the same on a phone, a page
QWidget* employeeSettingsScreen();   // the employee's own profile sheet
QWidget* employeeMonitoringPage();   // the employee's sold products of a day
QWidget* discountReportPage();       // the monitoring dashboard's discount card
QWidget* languageBar();              // the language chooser

// The page of a sidebar index, by the terminal test; none for an index
// without a page.
QWidget* mainPageFor(int index, bool terminal);

// Gives the order card its way on for an open order: the menu page of the
// order's place, pushed over the page the card sits in.
void installOrderOpeners();

} // namespace PageRoutes
