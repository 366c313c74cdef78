#pragma once
// A disk that fills up on demand, under SQLite: while it lives, the till's
// databases opened afterwards go through a file layer over the till's own
// that answers every write with SQLITE_FULL while setFull(true) holds (as
// the real layer does when the disk has no room), and passes everything
// else through.

#include <atomic>

class FullDiskVfs {
public:
    FullDiskVfs();
    ~FullDiskVfs();
    FullDiskVfs(const FullDiskVfs&) = delete;
    FullDiskVfs& operator=(const FullDiskVfs&) = delete;

    void setFull(bool full) { _full = full; }
    static bool isFull();

private:
    static std::atomic<bool> _full;
};
