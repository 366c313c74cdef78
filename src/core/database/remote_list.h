#pragma once
// The list a terminal reads from the main till for a catalogue store.

#include "core/database/order_database_repository.h"
#include "core/utils/json.h"

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

// GET "/api/v2/" + path on the main till: the records of the answer's list
// (the main till answers JSON, possibly as text). No answer, an error
// status or an empty body gives an empty list; an answer that is not a JSON
// list throws JsonReadError.
QCoro::Task<QList<Json>> fetchRemoteList(OrderDatabaseRepository& store, QString path);
