#include "core/database/box/box_store.h"

#include "core/database/box/box_file.h"

namespace {

std::unique_ptr<BoxStore>& processStore()
{
    static std::unique_ptr<BoxStore> store;
    return store;
}

} // namespace

BoxStore::BoxStore(QString folder, std::shared_ptr<BoxFileSystem> fs)
    : _folder(std::move(folder)), _fs(fs ? std::move(fs) : BoxFileSystem::native())
{
    if (_folder.endsWith(QLatin1Char('\\')) || _folder.endsWith(QLatin1Char('/')))
        _folder.chop(1);
}

BoxStore::~BoxStore()
{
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

std::shared_ptr<KeyValueBox> BoxStore::openNow(const QString& name)
{
    const QString lower = name.toLower();
    auto it = _boxes.constFind(lower);
    if (it != _boxes.constEnd() && (*it)->isOpen())
        return *it;
    std::shared_ptr<KeyValueBox> box(new KeyValueBox(this, lower, _folder, _fs));
    try {
        box->openFiles();
    } catch (...) {
        box->_store = nullptr;
        throw;
    }
    _boxes.insert(lower, box);
    return box;
}

QCoro::Task<std::shared_ptr<KeyValueBox>> BoxStore::open(QString name)
{
    co_return openNow(name);
}

bool BoxStore::isOpen(const QString& name) const
{
    auto it = _boxes.constFind(name.toLower());
    return it != _boxes.constEnd() && (*it)->isOpen();
}

QCoro::Task<> BoxStore::deleteBoxFromDisk(QString name)
{
    const QString lower = name.toLower();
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
