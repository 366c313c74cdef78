#pragma once
// Whether a database handle is still open, for work that awaits between
// two reads of it (a worker's scan, then the rows): the handle may be
// closed meanwhile (the end of the process, a test's teardown) and a new
// one opened at the same address. Take the token before the first await
// and ask it after each:
//
//   const std::weak_ptr<const void> open = isarLifetime(isar);
//   co_await ...;
//   if (open.expired())
//       throw IsarError(...);   // `isar` is gone: do not touch it

#include <memory>

class Isar;

std::weak_ptr<const void> isarLifetime(Isar& isar);
