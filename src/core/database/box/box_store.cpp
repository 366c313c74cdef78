#include "core/database/box/box_store.h"

#include "core/database/box/box_file.h"
#include "core/utils/worker_pool.h"

#include <qcoro/qcorofuture.h>

namespace {

std::unique_ptr<BoxStore>& processStore()
{
    static std::unique_ptr<BoxStore> store;
    return store;
}

} // namespace

// An open whose data file is being read on a worker. Whoever finds the read
// done first (an open resuming, or openNow) ends it; the others get its box
// or its error.
struct BoxStore::Opening {
    BoxStore* store = nullptr; // null once the store is gone
    std::shared_ptr<KeyValueBox> box;
    KeyValueBox::ReadFrames frames; // written by the worker until `read` ends
    QFuture<void> read;
    bool ended = false;
    std::exception_ptr error;

    // The worker writes into this and reads the box's file: it must be done
    // before either goes.
    ~Opening() { read.waitForFinished(); }
};

BoxStore::BoxStore(QString folder, std::shared_ptr<BoxFileSystem> fs)
    : _folder(std::move(folder)), _fs(fs ? std::move(fs) : BoxFileSystem::native())
{
    if (_folder.endsWith(QLatin1Char('\\')) || _folder.endsWith(QLatin1Char('/')))
        _folder.chop(1);
}

BoxStore::~BoxStore()
{
    for (const auto& opening : std::exchange(_opening, {})) {
        opening->read.waitForFinished();
        opening->store = nullptr;
        opening->ended = true;
        opening->error = std::make_exception_ptr(BoxError("The box store has been closed."));
        opening->box->_store = nullptr;
        opening->box->abandonOpen();
        opening->box.reset();
    }
    const auto boxes = std::exchange(_boxes, {});
    for (const auto& box : boxes) {
        box->_store = nullptr;
        box->closeNow();
    }
}

void BoxStore::init(const QString& folder, std::shared_ptr<BoxFileSystem> fs)
{
    processStore().reset();
    processStore() = std::make_unique<BoxStore>(folder, std::move(fs));
}

BoxStore& BoxStore::instance()
{
    if (!processStore())
        throw BoxError("The box store has not been initialised.");
    return *processStore();
}

bool BoxStore::isInitialised()
{
    return processStore() != nullptr;
}

void BoxStore::reset()
{
    processStore().reset();
}

QString BoxStore::dataPath(const QString& name) const
{
    return _folder + QLatin1Char('/') + name.toLower() + kDataExtension;
}

std::shared_ptr<KeyValueBox> BoxStore::openedBox(const QString& lower) const
{
    auto it = _boxes.constFind(lower);
    if (it != _boxes.constEnd() && (*it)->isOpen())
        return *it;
    return nullptr;
}

// Takes the box's lock and opens its data file.
std::shared_ptr<KeyValueBox> BoxStore::beginBox(const QString& lower)
{
    std::shared_ptr<KeyValueBox> box(new KeyValueBox(this, lower, _folder, _fs));
    try {
        box->beginOpen();
    } catch (...) {
        box->_store = nullptr;
        throw;
    }
    return box;
}

// Reads the data file of a begun box here and keeps the box.
std::shared_ptr<KeyValueBox> BoxStore::endBox(std::shared_ptr<KeyValueBox> box)
{
    try {
        box->endOpen(KeyValueBox::readFrames(*box->_file));
    } catch (...) {
        box->_store = nullptr;
        throw;
    }
    _boxes.insert(box->name(), box);
    return box;
}

std::shared_ptr<KeyValueBox> BoxStore::endOpening(const std::shared_ptr<Opening>& opening)
{
    if (!opening->ended) {
        opening->ended = true;
        BoxStore* store = opening->store;
        std::shared_ptr<KeyValueBox> box = std::move(opening->box);
        store->_opening.remove(box->name());
        try {
            box->endOpen(std::move(opening->frames));
            store->_boxes.insert(box->name(), box);
            opening->box = box;
        } catch (...) {
            box->_store = nullptr;
            opening->error = std::current_exception();
        }
    }
    if (opening->error)
        std::rethrow_exception(opening->error);
    return opening->box;
}

std::shared_ptr<KeyValueBox> BoxStore::openNow(const QString& name)
{
    const QString lower = name.toLower();
    if (auto box = openedBox(lower))
        return box;
    if (const std::shared_ptr<Opening> opening = _opening.value(lower)) {
        opening->read.waitForFinished();
        return endOpening(opening);
    }
    return endBox(beginBox(lower));
}

QCoro::Task<std::shared_ptr<KeyValueBox>> BoxStore::open(QString name)
{
    const QString lower = name.toLower();
    if (auto box = openedBox(lower))
        co_return box;
    std::shared_ptr<Opening> opening = _opening.value(lower);
    if (!opening) {
        std::shared_ptr<KeyValueBox> box = beginBox(lower);
        if (box->_file->size() < kReadOnWorkerFrom)
            co_return endBox(std::move(box));
        opening = std::make_shared<Opening>();
        opening->store = this;
        opening->box = std::move(box);
        Opening* o = opening.get();
        BoxFile* file = o->box->_file.get();
        opening->read = Async::startOnWorker([o, file] { o->frames = KeyValueBox::readFrames(*file); });
        _opening.insert(lower, opening);
    }
    // Nothing of the store is touched past this point but through the
    // opening, which knows when the store is gone.
    co_await QFuture<void>(opening->read);
    co_return endOpening(opening);
}

bool BoxStore::isOpen(const QString& name) const
{
    auto it = _boxes.constFind(name.toLower());
    return it != _boxes.constEnd() && (*it)->isOpen();
}

QCoro::Task<> BoxStore::deleteBoxFromDisk(QString name)
{
    const QString lower = name.toLower();
    if (_opening.contains(lower)) {
        // Its lock is held by the open in flight: delete under that one.
        const std::shared_ptr<KeyValueBox> box = co_await open(lower);
        co_await box->deleteFromDisk();
        co_return;
    }
    auto it = _boxes.constFind(lower);
    if (it != _boxes.constEnd()) {
        const std::shared_ptr<KeyValueBox> box = *it;
        co_await box->deleteFromDisk();
        co_return;
    }
    std::unique_ptr<BoxLock> lock = _fs->lock(_folder + QLatin1Char('/') + lower + kLockExtension);
    _fs->remove(dataPath(lower));
    _fs->remove(dataPath(lower) + kCompactionSuffix);
}

void BoxStore::forget(const KeyValueBox* box)
{
    auto it = _boxes.find(box->name());
    if (it == _boxes.end() || it->get() != box)
        return;
    // Released after the erase: the box may be destroyed right here, and the
    // caller touches nothing of it afterwards.
    std::shared_ptr<KeyValueBox> keep = std::move(*it);
    _boxes.erase(it);
}
