#pragma once
// The printers installed on the computer, for the screens where a
// category's, a place's or the shop's printer is picked; read once and
// cached until invalidated.

#include "core/services/printing/print_service.h"
#include "providers/provider.h"

#include <QList>

extern const FutureProvider<QList<PrinterInfo>> printerDevicesProvider;
