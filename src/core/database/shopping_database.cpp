#include "core/database/shopping_database.h"

#include "core/cloud/local_changes.h"
#include "core/database/box/box_store.h"
#include "core/database/price_history_database.h"
#include "core/database/recipe_database.h"
#include "core/database/warehouse_transaction_database.h"
#include "core/model/json_dates.h"
#include "core/utils/async.h"
#include "core/utils/json.h"
#include "core/utils/worker_pool.h"

#include <QCoreApplication>
#include <QDebug>
#include <QHash>
#include <QFile>
#include <QFuture>
#include <QMap>
#include <QPromise>
#include <QSaveFile>
#include <QStringList>
#include <QDateTime>
#include <QTimeZone>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <tuple>
#include <vector>

namespace {

std::tuple<int, int, int> localDay(const DateTime& t)
{
    const DateTime local = t.toLocal();
    return {local.year(), local.month(), local.day()};
}

// What the purchase figures need of every stored purchase, kept per box for
// the life of the process and brought up to date with the box's changes:
// its local day, its total and whether the record reads at all. Built once
// on a worker (each purchase decoded there once); a period's figures then
// read only the days of the period.
struct ShoppingDays {
    struct Entry {
        QDate day; // invalid: the date cannot be read
        double total = 0;
        bool readable = false;
    };
    struct Day {
        double total = 0;
        qint64 readable = 0;
        qint64 unreadable = 0;
    };
    quint64 revision = 0;
    bool built = false;
    QHash<BoxKey, Entry> byKey;
    QMap<QDate, Day> byDay;
    qint64 readable = 0;
    qint64 undated = 0; // purchases whose date cannot be read

    static Entry read(const Json& value)
    {
        Entry e;
        try {
            const Shopping s = Shopping::fromMap(value);
            const DateTime local = s.createdDate.toLocal();
            e.day = QDate(local.year(), local.month(), local.day());
            e.total = s.totalPrice;
            e.readable = true;
        } catch (const std::exception&) {
            try {
                const DateTime local = jsonDates::require(value, "createdDate").toLocal();
                e.day = QDate(local.year(), local.month(), local.day());
            } catch (const std::exception&) {
            }
        }
        return e;
    }
    void add(const BoxKey& key, const Entry& e)
    {
        byKey.insert(key, e);
        if (e.readable)
            ++readable;
        if (!e.day.isValid()) {
            ++undated;
            return;
        }
        Day& d = byDay[e.day];
        if (e.readable) {
            d.total += e.total;
            ++d.readable;
        } else {
            ++d.unreadable;
        }
    }
    void remove(const BoxKey& key)
    {
        const auto it = byKey.constFind(key);
        if (it == byKey.cend())
            return;
        const Entry e = it.value();
        byKey.erase(it);
        if (e.readable)
            --readable;
        if (!e.day.isValid()) {
            --undated;
            return;
        }
        Day& d = byDay[e.day];
        if (e.readable) {
            d.total -= e.total;
            --d.readable;
        } else {
            --d.unreadable;
        }
        if (d.readable == 0 && d.unreadable == 0)
            byDay.remove(e.day);
    }
};

QHash<QString, std::shared_ptr<ShoppingDays>>& shoppingDaysByBox()
{
    static QHash<QString, std::shared_ptr<ShoppingDays>> all;
    return all;
}

// A whole build of a box's days in flight: a second reader of the same
// revision (the dashboard asks the count and today's sum at once) awaits it
// instead of decoding every purchase again.
struct ShoppingDaysBuild {
    quint64 revision = 0;
    QPromise<void> done;
    std::shared_ptr<ShoppingDays> built; // none when the build failed
};

QHash<QString, std::shared_ptr<ShoppingDaysBuild>>& shoppingDaysBuilds()
{
    static QHash<QString, std::shared_ptr<ShoppingDaysBuild>> all;
    return all;
}

// Ends the build however the reader leaves it: those awaiting it go on.
class ShoppingDaysBuildEnds {
public:
    ShoppingDaysBuildEnds(QString name, std::shared_ptr<ShoppingDaysBuild> build)
        : _name(std::move(name)), _build(std::move(build))
    {
    }
    ~ShoppingDaysBuildEnds()
    {
        QHash<QString, std::shared_ptr<ShoppingDaysBuild>>& all = shoppingDaysBuilds();
        if (all.value(_name) == _build)
            all.remove(_name);
        _build->done.finish();
    }
    ShoppingDaysBuildEnds(const ShoppingDaysBuildEnds&) = delete;
    ShoppingDaysBuildEnds& operator=(const ShoppingDaysBuildEnds&) = delete;

private:
    QString _name;
    std::shared_ptr<ShoppingDaysBuild> _build;
};

// What a whole build of a box's days leaves beside the box, so that the
// next start decodes only the purchases written since: each purchase's key,
// its frame's checksum and length, and what the days take of it, in the
// box's key order; and, when the box's file held exactly those purchases as
// the days were counted, that file's state. Read back only while the zone
// gives the offsets it was made under over the days it covers (its rules,
// not its name); a purchase whose frame differs is decoded again. Anything
// amiss with the file: it is not used.
struct KeptShoppingDay {
    quint32 checksum = 0;
    qint64 length = 0;
    ShoppingDays::Entry entry;
};

// The state of a box's data file: while it stays the same, so do the
// purchases the file holds. The box only appends to its file, and a
// compaction or a clear makes or cuts it anew, so every write changes its
// length, its time of change or its inode; its last bytes (the checksum of
// its last frame) are kept besides.
struct BoxFileState {
    qint64 size = 0;
    qint64 changedNs = 0;
    quint64 inode = 0;
    quint64 device = 0;
    quint32 tail = 0;
    bool operator==(const BoxFileState&) const = default;
};

std::optional<BoxFileState> boxFileState(const QString& path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<BoxFileState> state;
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        BoxFileState s;
        s.size = qint64(st.st_size);
        s.changedNs = qint64(st.st_mtim.tv_sec) * 1000000000 + qint64(st.st_mtim.tv_nsec);
        s.inode = quint64(st.st_ino);
        s.device = quint64(st.st_dev);
        if (s.size < 4 || ::pread(fd, &s.tail, sizeof s.tail, off_t(s.size - 4)) == ssize_t(sizeof s.tail))
            state = s;
    }
    ::close(fd);
    return state;
}

struct KeptShoppingDays {
    std::vector<std::pair<BoxKey, KeptShoppingDay>> inKeyOrder;
    std::optional<BoxFileState> file; // the box's file the days were counted from
};

constexpr quint32 kKeptDaysMagic = 0x54445953;
constexpr quint32 kKeptDaysVersion = 3;

// Beside the box's data file.
QString keptDaysPath(const QString& boxDataPath)
{
    return boxDataPath + QStringLiteral(".days");
}

template <typename T>
void putKept(QByteArray& out, T value)
{
    out.append(reinterpret_cast<const char*>(&value), qsizetype(sizeof(T)));
}

void putKeptRule(QByteArray& out, qint64 ms, int offset)
{
    putKept(out, ms);
    putKept(out, qint32(offset));
}

// The zone the days were counted in: the setting and the system's zone.
// A process keeps the rules it started with, so within it the name tells.
QByteArray keptDaysZone()
{
    return qgetenv("TZ") + '|' + QTimeZone::systemTimeZoneId();
}

int keptDaysOffsetAt(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).offsetFromUtc();
}

// The local zone's rules over [startMs, endMs] as it gives them now: its
// offset at the start, then each change (its instant, to the second, and
// the new offset). A zone's data changed under the same name (an update of
// the zone database, another file copied over the zone's) gives other
// rules over the days it changed.
QByteArray keptDaysZoneRules(qint64 startMs, qint64 endMs)
{
    QByteArray out;
    int offset = keptDaysOffsetAt(startMs);
    putKeptRule(out, startMs, offset);
    constexpr qint64 kDayMs = 86'400'000;
    qint64 at = startMs;
    while (at < endMs) {
        const qint64 next = std::min(at + kDayMs, endMs);
        if (keptDaysOffsetAt(next) == offset) {
            at = next;
            continue;
        }
        // The first instant of the day's span with another offset.
        qint64 same = at;
        qint64 other = next;
        while (other - same > 1000) {
            const qint64 middle = same + (other - same) / 2;
            if (keptDaysOffsetAt(middle) == offset)
                same = middle;
            else
                other = middle;
        }
        offset = keptDaysOffsetAt(other);
        putKeptRule(out, other, offset);
        at = other;
    }
    return out;
}

// The instants the kept days cover, with two days' room on each side: the
// zone's rules over them decide which local day each purchase falls on.
std::pair<qint64, qint64> keptDaysSpan(const std::vector<ShoppingDays::Entry>& entries)
{
    std::optional<qint64> first;
    std::optional<qint64> last;
    for (const ShoppingDays::Entry& e : entries) {
        if (!e.day.isValid())
            continue;
        const qint64 day = e.day.toJulianDay();
        first = std::min(first.value_or(day), day);
        last = std::max(last.value_or(day), day);
    }
    if (!first)
        return {0, 0};
    constexpr qint64 kUnixEpochJulianDay = 2440588;
    constexpr qint64 kDayMs = 86'400'000;
    return {(*first - kUnixEpochJulianDay - 2) * kDayMs, (*last - kUnixEpochJulianDay + 3) * kDayMs};
}

// The file is fields in the machine's byte order one after another: the
// magic, the version, the span of instants the days cover, the zone's rules
// over it (a length, then the offset at the span's start and each change as
// instant and offset), whether the box file's state follows and
// that state (length, time of change in nanoseconds, inode, device, last
// four bytes), the count, then per purchase its key (0 and a number, or 1
// and a text), its frame's checksum and value length, whether it has a day,
// the day, its total and whether it reads.
class KeptDaysReader {
public:
    explicit KeptDaysReader(const QByteArray& bytes) : _p(bytes.constData()), _end(bytes.constData() + bytes.size()) {}
    template <typename T>
    T next()
    {
        T value{};
        if (_end - _p < qsizetype(sizeof(T)))
            throw std::runtime_error("cut short");
        std::memcpy(&value, _p, sizeof(T));
        _p += sizeof(T);
        return value;
    }
    QByteArray bytes(quint32 n)
    {
        if (quint64(_end - _p) < n)
            throw std::runtime_error("cut short");
        const QByteArray out(_p, qsizetype(n));
        _p += n;
        return out;
    }
    bool atEnd() const { return _p == _end; }

private:
    const char* _p;
    const char* _end;
};


KeptShoppingDays readKeptShoppingDays(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    try {
        KeptDaysReader in(bytes);
        if (in.next<quint32>() != kKeptDaysMagic || in.next<quint32>() != kKeptDaysVersion)
            return {};
        // Counted under the zone's rules of then: read only while the zone
        // gives the same offsets over the days they cover.
        const qint64 spanStart = in.next<qint64>();
        const qint64 spanEnd = in.next<qint64>();
        if (spanEnd < spanStart || spanEnd - spanStart > qint64(400) * 366 * 86'400'000)
            return {};
        if (in.bytes(in.next<quint32>()) != keptDaysZoneRules(spanStart, spanEnd))
            return {};
        KeptShoppingDays kept;
        if (in.next<quint8>() != 0) {
            BoxFileState state;
            state.size = in.next<qint64>();
            state.changedNs = in.next<qint64>();
            state.inode = in.next<quint64>();
            state.device = in.next<quint64>();
            state.tail = in.next<quint32>();
            kept.file = state;
        }
        const quint64 count = in.next<quint64>();
        if (count > quint64(bytes.size()))
            return {};
        kept.inKeyOrder.reserve(size_t(count));
        for (quint64 i = 0; i < count; ++i) {
            const quint8 kind = in.next<quint8>();
            BoxKey key;
            if (kind == 0)
                key = BoxKey(in.next<quint32>());
            else if (kind == 1)
                key = BoxKey(QString::fromUtf8(in.bytes(in.next<quint32>())));
            else
                return {};
            KeptShoppingDay day;
            day.checksum = in.next<quint32>();
            day.length = in.next<qint64>();
            const bool dated = in.next<quint8>() != 0;
            const qint64 julianDay = in.next<qint64>();
            day.entry.total = in.next<double>();
            day.entry.readable = in.next<quint8>() != 0;
            if (dated)
                day.entry.day = QDate::fromJulianDay(julianDay);
            kept.inKeyOrder.emplace_back(std::move(key), day);
        }
        return in.atEnd() ? kept : KeptShoppingDays();
    } catch (const std::runtime_error&) {
        return {};
    }
}

void writeKeptShoppingDays(const QString& path, const QList<BoxKey>& keys,
                           const QList<KeyValueBox::EncodedValue>& values,
                           const std::vector<ShoppingDays::Entry>& entries, const std::optional<BoxFileState>& file)
{
    QByteArray out;
    const auto [spanStart, spanEnd] = keptDaysSpan(entries);
    const QByteArray rules = keptDaysZoneRules(spanStart, spanEnd);
    putKept(out, kKeptDaysMagic);
    putKept(out, kKeptDaysVersion);
    putKept(out, spanStart);
    putKept(out, spanEnd);
    putKept(out, quint32(rules.size()));
    out.append(rules);
    putKept(out, quint8(file ? 1 : 0));
    if (file) {
        putKept(out, file->size);
        putKept(out, file->changedNs);
        putKept(out, file->inode);
        putKept(out, file->device);
        putKept(out, file->tail);
    }
    putKept(out, quint64(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const BoxKey& key = keys.at(qsizetype(i));
        const KeyValueBox::EncodedValue& value = values.at(qsizetype(i));
        const ShoppingDays::Entry& entry = entries[i];
        if (key.isText()) {
            const QByteArray text = key.text().toUtf8();
            putKept(out, quint8(1));
            putKept(out, quint32(text.size()));
            out.append(text);
        } else {
            putKept(out, quint8(0));
            putKept(out, quint32(key.toInt()));
        }
        putKept(out, value.frameChecksum().value_or(0));
        putKept(out, qint64(value.end - value.start));
        putKept(out, quint8(entry.day.isValid() ? 1 : 0));
        putKept(out, entry.day.isValid() ? entry.day.toJulianDay() : qint64(0));
        putKept(out, entry.total);
        putKept(out, quint8(entry.readable ? 1 : 0));
    }
    QSaveFile save(path);
    if (!save.open(QIODevice::WriteOnly) || save.write(out) != out.size() || !save.commit())
        qWarning().noquote() << QStringLiteral("Keeping the purchase days beside %1 failed").arg(path);
}

// The days counted from what is kept beside a box.
std::shared_ptr<ShoppingDays> daysOfKept(const KeptShoppingDays& kept)
{
    auto days = std::make_shared<ShoppingDays>();
    days->byKey.reserve(qsizetype(kept.inKeyOrder.size()));
    for (const auto& [key, day] : kept.inKeyOrder)
        days->add(key, day.entry);
    days->built = true;
    return days;
}

// The days kept beside a box that is not open, read on a worker with the
// state of the box's file. When the file is as the days were counted from,
// `days` are the box's days and the box need not be opened for them;
// otherwise the kept purchases spare decoding those whose frames are the
// same once it is open.
struct KeptDaysRead {
    QFuture<void> done;
    std::optional<BoxFileState> file;
    KeptShoppingDays kept;
    std::shared_ptr<ShoppingDays> days;
};

// A read in flight per box (the dashboard asks the count and a day's total
// at once), and the days last read so per box file with the file's state
// and the zone they hold for.
QHash<QString, std::shared_ptr<KeptDaysRead>>& keptDaysReads()
{
    static QHash<QString, std::shared_ptr<KeptDaysRead>> all;
    return all;
}

struct DaysOfFile {
    BoxFileState file;
    QByteArray zone;
    std::shared_ptr<ShoppingDays> days;
};

QHash<QString, DaysOfFile>& daysOfFiles()
{
    static QHash<QString, DaysOfFile> all;
    return all;
}

// The days of `box`, current with its contents. A few changes since the
// last read are read here; a first read, or more changes than that, decode
// on workers the purchases the days kept beside the box do not hold as
// they are.
QCoro::Task<std::shared_ptr<ShoppingDays>> shoppingDaysOf(std::shared_ptr<KeyValueBox> box,
                                                          std::shared_ptr<KeptDaysRead> early)
{
    std::shared_ptr<ShoppingDays>& held = shoppingDaysByBox()[box->name()];
    std::shared_ptr<ShoppingDays> days = held;
    const quint64 revision = box->revision();
    if (days && days->built && days->revision == revision)
        co_return days;
    if (days && days->built) {
        const std::optional<QList<BoxKey>> changed = box->changedSince(days->revision);
        if (changed && changed->size() <= 64) {
            auto next = std::make_shared<ShoppingDays>(*days);
            for (const BoxKey& key : *changed) {
                next->remove(key);
                if (box->containsKey(key))
                    next->add(key, ShoppingDays::read(box->getJson(key)));
            }
            next->revision = revision;
            shoppingDaysByBox()[box->name()] = next;
            co_return next;
        }
    }
    const std::shared_ptr<ShoppingDaysBuild> running = shoppingDaysBuilds().value(box->name());
    if (running && running->revision == revision) {
        QFuture<void> finished = running->done.future();
        co_await finished;
        // Copied out: a co_returned lvalue would be moved from, and the
        // build is every reader's.
        std::shared_ptr<ShoppingDays> shared = running->built;
        if (!shared)
            throw std::runtime_error("the stored purchases could not be read");
        co_return shared;
    }
    auto build = std::make_shared<ShoppingDaysBuild>();
    build->revision = revision;
    build->done.start();
    shoppingDaysBuilds().insert(box->name(), build);
    const ShoppingDaysBuildEnds ends(box->name(), build);
    auto keys = std::make_shared<const QList<BoxKey>>(box->keys());
    auto values = std::make_shared<const QList<KeyValueBox::EncodedValue>>(box->encodedValues());
    const qsizetype count = std::min(keys->size(), values->size());
    const QString keptPath = keptDaysPath(box->dataPath());
    auto entries = std::make_shared<std::vector<ShoppingDays::Entry>>(size_t(count));
    auto built = std::make_shared<ShoppingDays>();
    const auto countInKeyOrder = [keys, entries, built] {
        built->byKey.reserve(qsizetype(entries->size()));
        for (size_t i = 0; i < entries->size(); ++i)
            built->add(keys->at(qsizetype(i)), (*entries)[i]);
    };
    // One worker takes what the kept days hold as it is (and, when they
    // hold every purchase, counts them); the purchases left are decoded in
    // parts on workers at once, then counted in key order on one.
    auto left = std::make_shared<std::vector<qsizetype>>();
    auto keptCount = std::make_shared<qsizetype>(0);
    auto keptFile = std::make_shared<std::optional<BoxFileState>>();
    Async::WorkerFn takeKept = [keptPath, early, keys, values, entries, left, keptCount, keptFile,
                                countInKeyOrder](const QVariantMap&) -> QVariantMap {
        const KeptShoppingDays read = early ? KeptShoppingDays() : readKeptShoppingDays(keptPath);
        const KeptShoppingDays& kept = early ? early->kept : read;
        *keptCount = qsizetype(kept.inKeyOrder.size());
        *keptFile = kept.file;
        QHash<BoxKey, const KeptShoppingDay*> known;
        known.reserve(*keptCount);
        for (const auto& [key, day] : kept.inKeyOrder)
            known.insert(key, &day);
        for (qsizetype i = 0; i < qsizetype(entries->size()); ++i) {
            const KeyValueBox::EncodedValue& value = values->at(i);
            const KeptShoppingDay* same = known.value(keys->at(i));
            if (same && value.frameChecksum() == same->checksum && value.end - value.start == same->length)
                (*entries)[size_t(i)] = same->entry;
            else
                left->push_back(i);
        }
        if (left->empty())
            countInKeyOrder();
        return {};
    };
    co_await Async::runWorker(std::move(takeKept), QVariantMap());
    if (!left->empty()) {
        const int parts = int(std::clamp<qsizetype>(qsizetype(left->size()) / 256, 1, Async::partsForCores()));
        const std::function<void(int, int)> readPart = [values, entries, left](int part, int parts) {
            const qsizetype n = qsizetype(left->size());
            for (qsizetype k = n * part / parts; k < n * (part + 1) / parts; ++k) {
                const qsizetype i = (*left)[size_t(k)];
                try {
                    (*entries)[size_t(i)] = ShoppingDays::read(KeyValueBox::readJsonValue(values->at(i)));
                } catch (const std::exception&) {
                }
            }
        };
        co_await Async::runParts(parts, readPart);
        Async::WorkerFn countAll = [countInKeyOrder](const QVariantMap&) -> QVariantMap {
            countInKeyOrder();
            return {};
        };
        co_await Async::runWorker(std::move(countAll), QVariantMap());
    }
    // The box's file holds what was counted while the box is at the same
    // revision (its writes reach the file before they return).
    std::optional<BoxFileState> file;
    if (box->isOpen() && box->revision() == revision) {
        file = boxFileState(box->dataPath());
        if (file && file->size != box->endOfFile())
            file.reset();
    }
    if (!left->empty() || *keptCount != count || (file && *keptFile != file)) {
        Async::WorkerFn keep = [keptPath, keys, values, entries, file](const QVariantMap&) -> QVariantMap {
            writeKeptShoppingDays(keptPath, *keys, *values, *entries, file);
            return {};
        };
        Async::unawaited(Async::runWorker(std::move(keep), QVariantMap()), QStringLiteral("ShoppingDatabase"));
    }
    built->revision = revision;
    built->built = true;
    // A later read of the box may have been kept meanwhile.
    std::shared_ptr<ShoppingDays>& now = shoppingDaysByBox()[box->name()];
    if (!now || !now->built || now->revision <= revision)
        now = built;
    build->built = built;
    co_return built;
}

// The days of the box named `boxName`. While the box is not open, the days
// kept beside it are read first: when its file is as they were counted
// from, they are its days, and the box is not opened for them.
QCoro::Task<std::shared_ptr<ShoppingDays>> shoppingDaysNamed(QString boxName)
{
    BoxStore& store = BoxStore::instance();
    const QString name = boxName.toLower();
    std::shared_ptr<KeptDaysRead> early;
    if (!store.isOpen(name)) {
        // A read under way is joined; one already done may be older than
        // the file (the box opened, written and closed since) and is not.
        early = keptDaysReads().value(name);
        if (early && early->done.isFinished())
            early.reset();
        if (!early) {
            early = std::make_shared<KeptDaysRead>();
            const QString dataPath = store.dataPath(name);
            const auto last = daysOfFiles().constFind(dataPath);
            const std::optional<DaysOfFile> known =
                last == daysOfFiles().cend() ? std::nullopt : std::optional<DaysOfFile>(*last);
            early->done = Async::startOnWorker([early, dataPath, known] {
                early->file = boxFileState(dataPath);
                if (!early->file)
                    return;
                if (known && known->file == *early->file && known->zone == keptDaysZone()) {
                    early->days = known->days;
                    return;
                }
                early->kept = readKeptShoppingDays(keptDaysPath(dataPath));
                if (early->kept.file == early->file)
                    early->days = daysOfKept(early->kept);
            });
            keptDaysReads().insert(name, early);
            // Done, it is no longer in flight, whether or not its readers
            // are still there to see it.
            early->done.then(QCoreApplication::instance(), [name, done = std::weak_ptr<KeptDaysRead>(early)] {
                if (keptDaysReads().value(name) == done.lock())
                    keptDaysReads().remove(name);
            });
        }
        QFuture<void> read = early->done;
        co_await read;
        // Copied out, as every reader of this read takes them.
        std::shared_ptr<ShoppingDays> days = early->days;
        if (days) {
            daysOfFiles().insert(store.dataPath(name), DaysOfFile{*early->file, keptDaysZone(), days});
            co_return days;
        }
    }
    std::shared_ptr<KeyValueBox> box = co_await store.open(name);
    co_return co_await shoppingDaysOf(std::move(box), std::move(early));
}

} // namespace

ShoppingDatabase::ShoppingDatabase(QString boxName) : _boxName(std::move(boxName)) {}

QCoro::Task<std::shared_ptr<KeyValueBox>> ShoppingDatabase::box() const
{
    return BoxStore::instance().open(_boxName);
}

QList<RecipeItem> ShoppingDatabase::stockChanges(const Shopping& updated, const std::optional<Shopping>& stored)
{
    QStringList order;
    QHash<QString, RecipeItem> changes;
    for (const RecipeItem& line : updated.items) {
        const QString& id = line.ingredient.id;
        if (!changes.contains(id)) {
            order.append(id);
            RecipeItem change = line;
            change.amount = 0;
            changes.insert(id, change);
        }
        RecipeItem& change = changes[id];
        const double sum = change.amount + line.amount;
        change = line;
        change.amount = sum;
    }
    if (stored) {
        for (const RecipeItem& line : stored->items) {
            const QString& id = line.ingredient.id;
            if (!changes.contains(id)) {
                order.append(id);
                RecipeItem change = line;
                change.amount = 0;
                changes.insert(id, change);
            }
            changes[id].amount -= line.amount;
        }
    }
    QList<RecipeItem> out;
    for (const QString& id : order) {
        if (changes[id].amount != 0)
            out.append(changes[id]);
    }
    return out;
}

QCoro::Task<> ShoppingDatabase::createShopping(Shopping shopping, QString updatedNote, QList<Ingredient> ingredients)
{
    const std::optional<Shopping> stored = co_await getShopping(shopping.id);
    RecipeDatabase::StockChange change;
    change.ingredients = std::move(ingredients);
    // A purchase's movement is valued at the price the line was bought at,
    // not at the ingredient's price from before it.
    const auto book = [&change](RecipeItem line, const QString& note) {
        if (line.price)
            line.ingredient.unitPrice = line.price;
        WarehouseTransactionDatabase::Booking b = WarehouseTransactionDatabase::bookingOf(line, note);
        change.movements.append(std::move(b.movement));
        change.logged.append(std::move(b.logged));
    };
    if (!stored) {
        const QString note = QStringLiteral("shopping");
        for (const RecipeItem& line : shopping.items)
            book(line, note);
    } else {
        for (const RecipeItem& line : stockChanges(shopping, stored))
            book(line, updatedNote);
    }
    const auto event = stored ? ShoppingEvent::SHOPPING_UPDATED : ShoppingEvent::SHOPPING_CREATED;
    RecipeDatabase::StockChange::Record purchase;
    purchase.boxName = _boxName;
    purchase.key = shopping.id;
    purchase.value = shopping.toMap();
    purchase.change = ChangeRequest{Entity::SHOPPING, event, shopping.id};
    change.records.append(std::move(purchase));
    change.alsoInTransaction = [shopping](Isar& db) { PriceHistoryDatabase(&db).recordShoppingInTransaction(shopping); };
    co_await RecipeDatabase().storeStockChange(std::move(change));
}

QCoro::Task<std::optional<Shopping>> ShoppingDatabase::getShopping(QString id)
{
    std::shared_ptr<KeyValueBox> b = co_await box();
    const Json value = b->getJson(id);
    if (value.is_null())
        co_return std::nullopt;
    try {
        co_return Shopping::fromMap(value);
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

QCoro::Task<QList<Shopping>> ShoppingDatabase::get()
{
    std::shared_ptr<KeyValueBox> b = co_await box();
    QList<Shopping> out;
    for (const Json& value : b->jsonValues()) {
        try {
            out.append(Shopping::fromMap(value));
        } catch (const std::exception& e) {
            qWarning().noquote() << QStringLiteral("Shopping fromMap():") << QString::fromUtf8(e.what());
        }
    }
    co_return out;
}

QCoro::Task<double> ShoppingDatabase::getShoppingStats(DateTime start, std::optional<DateTime> end)
{
    const std::shared_ptr<ShoppingDays> days = co_await shoppingDaysNamed(_boxName);
    const auto [y0, m0, d0] = localDay(start);
    const auto [y1, m1, d1] = localDay(end ? *end : start);
    const QDate first(y0, m0, d0);
    const QDate last(y1, m1, d1);
    // A purchase whose date cannot be read may be one of the period's.
    if (days->undated > 0)
        throw std::runtime_error("a stored purchase without a readable date");
    double total = 0;
    for (auto it = days->byDay.lowerBound(first); it != days->byDay.cend() && it.key() <= last; ++it) {
        if (it->unreadable > 0)
            throw std::runtime_error(QStringLiteral("a stored purchase of %1 cannot be read")
                                         .arg(it.key().toString(Qt::ISODate))
                                         .toStdString());
        total += it->total;
    }
    co_return total;
}

QCoro::Task<qint64> ShoppingDatabase::count()
{
    const std::shared_ptr<ShoppingDays> days = co_await shoppingDaysNamed(_boxName);
    co_return qint64(days->readable);
}

QCoro::Task<QHash<QDate, ShoppingDatabase::DaySum>> ShoppingDatabase::daySums()
{
    std::shared_ptr<KeyValueBox> b = co_await box();
    auto values = std::make_shared<const QList<KeyValueBox::EncodedValue>>(b->encodedValues());
    auto sums = std::make_shared<QHash<QDate, DaySum>>();
    Async::WorkerFn worker = [values, sums](const QVariantMap&) -> QVariantMap {
        for (const KeyValueBox::EncodedValue& value : *values) {
            try {
                const Json j = KeyValueBox::readJsonValue(value);
                const DateTime local = jsonDates::require(j, "createdDate").toLocal();
                const double total = json::requireNumber(j, "totalPrice");
                DaySum& day = (*sums)[QDate(local.year(), local.month(), local.day())];
                ++day.count;
                day.total += total;
            } catch (const std::exception&) {
                continue; // unreadable: get() reports it
            }
        }
        return {};
    };
    co_await Async::runWorker(std::move(worker), QVariantMap());
    co_return std::move(*sums);
}

QCoro::Task<> ShoppingDatabase::clear()
{
    std::shared_ptr<KeyValueBox> b = co_await box();
    co_await b->clear();
}
