#pragma once
// The file system (SQLite's "VFS") the till opens its SQLite files with:
// SQLite's default one, but a page written to a write-ahead log reaches the
// file together with its frame header, in one write.
//
// SQLite writes each frame of the log as two writes: its 24-byte header,
// then the page right after it. A save of a few hundred pages thus makes
// twice as many system calls as it writes pages. Here the header is held
// until the next call on that file: when it is the page's write, both go out
// as one; any other call passes the header on first. The bytes and their
// order in the file are SQLite's, so what a kill or a power cut can leave is
// what it could leave before (a frame without its page is no frame).
//
//   sqlite3_open_v2(path, &db, flags, sqliteFiles());

// The name to open with; the file system is registered at the first call.
const char* sqliteFiles();
