#pragma once
// The request documentation page of the first-version interface: one
// collapsible box per documented request.

#include <QString>

QString renderApiRequests();
