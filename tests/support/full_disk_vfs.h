#pragma once
// A disk that fills up on demand, under SQLite: while it lives, the till's
// databases opened afterwards go through a file layer over the till's own
// that, while setFull(true) holds, answers as the real layer does on a disk
// without room (by default every write with SQLITE_FULL; see Answer), and
// passes everything else through. With writesLeft(n), the disk fills at
// the n-th write from then on (of the database files and their logs).

#include <atomic>

class FullDiskVfs {
public:
    FullDiskVfs();
    ~FullDiskVfs();
    FullDiskVfs(const FullDiskVfs&) = delete;
    FullDiskVfs& operator=(const FullDiskVfs&) = delete;

    void setFull(bool full)
    {
        _full = full;
        _writesLeft = -1;
    }
    static bool isFull();
    // How the full disk answers.
    enum class Answer {
        full,             // a write: SQLITE_FULL
        writeNoSpace,     // a write: an I/O error, the system's "no space left"
        writeOverQuota,   // a write: an I/O error, the system's "quota exceeded"
        writeDeviceError, // a write: an I/O error of the device itself (EIO): not a lack of room
        sharedMemoryNoSpace, // the log's shared memory cannot be grown (and a write as writeNoSpace)
        sharedMemoryMapNoSpace, // the log's shared memory cannot be mapped (and a write as writeNoSpace)
        // The shared memory cannot be grown and a write fails, each with
        // its system error lost on the way (another call's left in its place).
        sharedMemoryErrorLost,
    };
    void setAnswer(Answer answer) { _answer = answer; }
    static Answer answer() { return _answer; }
    // The disk takes `n` more writes, then is full; -1: no limit.
    void writesLeft(int n)
    {
        _full = false;
        _writesLeft = n;
    }
    // A write is to be made: false when the disk has no room for it.
    static bool takeWrite();

private:
    static std::atomic<bool> _full;
    static std::atomic<int> _writesLeft;
    static std::atomic<Answer> _answer;
};
