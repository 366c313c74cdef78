#pragma once
// The file system (SQLite's "VFS") the till opens its SQLite files with:
// SQLite's default one, but the frames a save appends to a write-ahead log
// reach the file in one write.
//
// SQLite writes each frame of the log as two writes: its 24-byte header,
// then the page right after it. A save of a few hundred pages would thus
// make twice as many system calls as it writes pages (on a store of years
// the pages of one close lie all over big indexes, so a close writes
// hundreds). Here the frames appended to the log are held until the save's
// commit frame has its page (at most 128 KB at a time): then all go out
// as one write, and a failed write fails the save. Any other call on the
// file passes the held bytes on first. The bytes and their place in the
// file are SQLite's, and they are in the file before the log's index (which
// SQLite updates after the commit frame) shows the save to any reader, so
// what a kill or a power cut can leave is what it could leave before (the
// frames of a save not yet committed are no save).
//
//   sqlite3_open_v2(path, &db, flags, sqliteFiles());

#include <QString>

struct sqlite3;

// The name to open with; the file system is registered at the first call.
const char* sqliteFiles();

// Whether SQLite's failure `rc` (an extended code) on `db`, a database file
// at `path` (none: the file `db` has open), comes of a disk without room:
// its own "full", or an I/O error of the kinds a lack of room gives (a
// write, a sync, a truncate, the log's shared memory made or grown, a file
// that cannot be made) that noRoomFor (core/utils/disk_room.h) takes for
// one by the system error SQLite kept or by the room left on the disk.
bool sqliteNoRoom(int rc, sqlite3* db, const QString& path = {});
