/*
 * Computes the printer list through a temporary service object, which lives until the awaited call
 * has finished.
 */
#include "providers/printer_devices_provider.h"

#include "core/services/printer_multiple_services.h"

const FutureProvider<QList<PrinterInfo>> printerDevicesProvider{
    QStringLiteral("printerDevicesProvider"),
    [](Ref) -> QCoro::Task<QList<PrinterInfo>> { co_return co_await PrinterMultipleServices().printersList(); }};
