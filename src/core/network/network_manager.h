#pragma once

class QNetworkAccessManager;

// A network manager that lives as long as the application object. Qt runs a
// manager's HTTP on a thread of its own; deleting the manager stops that
// thread. Managers made here are deleted at the very start of the
// application's destruction, while it is still whole, so their thread never
// delivers an event into an application that is half gone.
QNetworkAccessManager* newAppNetworkManager();
