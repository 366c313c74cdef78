#pragma once
// What the cashier reads about a close and the saves around it, shared by
// the order controller, its close's steps and a terminal's kept close.

#include "core/model/order_models/order_model.h"

#include <QString>

class RemoteWriteError;

namespace CloseTexts {

// Another device changed the order meanwhile; the screen shows it now.
QString conflict();
// The main till did not serve a call. A write without an answer may have
// been stored: the text says so, and the caller reads the order again. One
// that never left the device (the main till refused the connection: it is
// switched off) stored nothing. `read`: the call was a read.
QString remoteFailure(const RemoteWriteError& e, bool read = false);
// A close the main till refused, in its own words where it gave them: the
// lines saved before it stay stored, so the text never says nothing was.
QString closeRefusal(const RemoteWriteError& e);
// The sale as the cashier reads it: its order id (as the receipt question
// names it), total and lines.
QString sold(const Order& sale);
// The close could not be stored for a reason of this device.
QString notSaved();

// What the cashier did when a kept close (one whose answer never came) was
// settled with the main till.
enum class KeptAfter { close, save, clear };
// Nothing was sold under the kept close: what now happens to the bill.
QString keptCloseNotMade(KeptAfter after);
// The main till did not answer whether it was sold: what stays as it was,
// and when it is asked again.
QString keptCloseNoAnswer(KeptAfter after);

} // namespace CloseTexts
