/*
 * Ends the test program through qFatal, so the call does not return.
 */
#include "await_task.h"

#include <QtGlobal>

void test::detail::taskTimedOut(int limitMs)
{
    qFatal("test task still running after %d ms", limitMs);
}
