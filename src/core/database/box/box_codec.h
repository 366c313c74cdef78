#pragma once
// The box file format.
//
// A data file is a sequence of frames, nothing before, between or after
// them; integers are little-endian.
//
//   u32 length       byte count of the whole frame (>= 8), this field and
//                    the checksum included
//   u8  key type     0 integer key (u32 follows), 1 text key (u8 n, then n
//                    bytes of UTF-8)
//   ... value        one typed value; absent in a deletion frame
//   u32 checksum     CRC-32 of the frame's first length - 4 bytes
//
// A typed value is one byte of type id and its content (see TypeId).

#include "core/database/box/box_key.h"
#include "core/database/box/box_value.h"
#include "core/utils/json.h"

#include <QByteArray>

#include <cstdint>
#include <cstring>
#include <exception>
#include <vector>

namespace BoxCodec {

enum TypeId : quint8 {
    Null = 0,
    Int = 1, // the integer converted to a double
    Double = 2,
    Bool = 3,
    String = 4, // u32 byte count, UTF-8
    ByteList = 5,
    IntList = 6,
    DoubleList = 7,
    BoolList = 8,
    StringList = 9,
    List = 10, // u32 count, typed values
    Map = 11, // u32 pair count, typed key and typed value per pair
    ObjectLinks = 12, // read only
    Date = 16, // milliseconds since the epoch, read as local time
    BigInt = 17, // u8 n, n decimal ASCII digits
    DateUtc = 18, // milliseconds, then u8 UTC flag
};

constexpr int kMaxDepth = 256;

// --- writing ---------------------------------------------------------------

// Appends one typed value. Object-link lists cannot be written.
void writeValue(QByteArray& out, const BoxValue& value);
// Appends a JSON value with the same kinds as BoxValue::fromJson.
void writeJson(QByteArray& out, const Json& value);
// Starts a frame: reserves the length field and writes the key. Throws
// BoxError for a text key longer than 255 UTF-8 bytes.
qsizetype beginFrame(QByteArray& out, const BoxKey& key);
// Closes the frame begun at `start`: fills in its length and appends the
// checksum. Throws BoxError when the frame would exceed 4 GiB.
void endFrame(QByteArray& out, qsizetype start);

// --- reading ---------------------------------------------------------------

inline quint32 readU32(const char* p)
{
    quint32 v;
    std::memcpy(&v, p, 4);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap32(v);
#endif
    return v;
}

// Checks one typed value at p (at most n bytes) and returns its size.
// Throws BoxError when it is malformed.
qsizetype skipValue(const char* p, qsizetype n);
// Reads one typed value that skipValue accepted.
BoxValue readValue(const char* p, qsizetype n);
Json readJson(const char* p, qsizetype n);

bool isValidUtf8(const char* p, qsizetype n);

struct Frame {
    BoxKey key;
    qsizetype offset = 0; // of the frame in the data
    quint32 length = 0;
    qsizetype valueStart = 0; // the value area: [valueStart, offset + length - 4)
    bool deletion = false;
};

// Checks the length rules and the checksum of the frame at `offset`.
// Returns false for a bad frame.
bool frameIsSound(const char* data, qsizetype size, qsizetype offset);
// Reads the key and checks the value of a sound frame; throws BoxError when
// the frame cannot be parsed.
Frame readFrame(const char* data, qsizetype offset);

// Walks the frames of a data file. Calls onFrame(const Frame&) for each good
// frame and returns the offset of the first bad frame, or -1 when all are
// good. A frame that passes the checksum but cannot be parsed throws.
template <typename F>
qsizetype parseFrames(const char* data, qsizetype size, F&& onFrame)
{
    qsizetype offset = 0;
    while (offset < size) {
        if (!frameIsSound(data, size, offset))
            return offset;
        const Frame frame = readFrame(data, offset);
        onFrame(frame);
        offset += frame.length;
    }
    return -1;
}

// One frame of a data file as checkFrames found it.
struct CheckedFrame {
    qsizetype offset = 0;
    bool sound = false;       // length rules and checksum
    Frame frame;              // when sound and read
    std::exception_ptr error; // when sound but its key or value cannot be read
};

// The frames of a data file from its start, each checked as parseFrames
// checks it, in `parts` runs at once (on threads of their own; one part: on
// this thread). Ends with the first frame that is not sound; frames after
// one that cannot be read are checked all the same.
std::vector<CheckedFrame> checkFrames(const char* data, qsizetype size, int parts);

// parseFrames over frames checked in `parts` runs at once: the same frames
// in the same order, the same offset of the first bad frame, the same error.
template <typename F>
qsizetype parseFramesInParts(const char* data, qsizetype size, int parts, F&& onFrame)
{
    for (const CheckedFrame& checked : checkFrames(data, size, parts)) {
        if (!checked.sound)
            return checked.offset;
        if (checked.error)
            std::rethrow_exception(checked.error);
        onFrame(checked.frame);
    }
    return -1;
}

} // namespace BoxCodec
