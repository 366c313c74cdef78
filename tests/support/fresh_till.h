#pragma once
// A fresh data folder for the till run as a process (by the process test and
// the cold-start benchmark). Its settings give the local server a free port,
// so that a run neither waits for nor disturbs a till serving on 8080.

#include <QProcessEnvironment>
#include <QString>

#include <functional>

class AppModel;

namespace test {

// A port that is free, with the next one (the event channel's) free too;
// 0 when none was found.
quint16 freePortPair();

// Writes the settings of a fresh till under `dataHome` (the folder the till
// takes as XDG_DATA_HOME), changed by `adjust` when given. False when no
// free port was found.
bool prepareFreshTill(const QString& dataHome, const std::function<void(AppModel&)>& adjust = {});

// This process's environment for a program on the offscreen platform that
// ends after its first screen.
QProcessEnvironment firstShowEnvironment();

// The same, with the till's data in `home`/data and its settings in
// `home`/config.
QProcessEnvironment freshTillEnvironment(const QString& home);

} // namespace test
