#pragma once
// The key-value box store: one per process, over one folder (the sub-folder
// "database" of the application-support folder). It keeps one open box per
// lower-case name; "Products" and "products" are the same box and files.
//
// Files of a box "name" in the folder: the data file "name.box", the
// compaction file "name.boxc" while a compaction runs, the lock file
// "name.lock" while the box is open, and "name.box.cut" holding what a repair
// at open cut off a damaged data file.

#include "core/database/box/key_value_box.h"

#include <QHash>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class BoxFileSystem;

class BoxStore {
public:
    static inline const QString kDataExtension = QStringLiteral(".box");
    static inline const QString kCompactionSuffix = QStringLiteral("c");
    static inline const QString kLockExtension = QStringLiteral(".lock");
    // Beside the data file: the bytes that a repair at open cut off.
    static inline const QString kCutExtension = QStringLiteral(".cut");

    explicit BoxStore(QString folder, std::shared_ptr<BoxFileSystem> fs = {});
    // Closes every box it opened.
    ~BoxStore();
    BoxStore(const BoxStore&) = delete;
    BoxStore& operator=(const BoxStore&) = delete;

    // The process-wide store. init replaces it (closing the boxes of the one
    // before); instance throws BoxError before init.
    static void init(const QString& folder, std::shared_ptr<BoxFileSystem> fs = {});
    static BoxStore& instance();
    static bool isInitialised();
    // Closes the process-wide store and its boxes (tests).
    static void reset();

    const QString& folder() const { return _folder; }

    // Opens a box (or returns the open one of that name). A failed open
    // leaves nothing behind and throws. open reads a large data file on a
    // worker, so that the loop keeps turning meanwhile; opens of one box
    // that overlap share that read and give the same box. openNow reads on
    // the caller's thread, or waits for the read of an open in flight.
    QCoro::Task<std::shared_ptr<KeyValueBox>> open(QString name);
    std::shared_ptr<KeyValueBox> openNow(const QString& name);
    bool isOpen(const QString& name) const;
    // Deletes the box's files under its lock (closing it when open here).
    // Throws BoxError, deleting nothing, when another process has it open.
    QCoro::Task<> deleteBoxFromDisk(QString name);

    QString dataPath(const QString& name) const;

    // Data files from this size on are read on a worker by open; smaller
    // ones take less than a millisecond and are read at once.
    static constexpr qint64 kReadOnWorkerFrom = 1 << 20;

private:
    friend class KeyValueBox;
    struct Opening;
    void forget(const KeyValueBox* box);
    std::shared_ptr<KeyValueBox> openedBox(const QString& lower) const;
    std::shared_ptr<KeyValueBox> beginBox(const QString& lower);
    std::shared_ptr<KeyValueBox> endBox(std::shared_ptr<KeyValueBox> box);
    static std::shared_ptr<KeyValueBox> endOpening(const std::shared_ptr<Opening>& opening);

    QString _folder;
    std::shared_ptr<BoxFileSystem> _fs;
    QHash<QString, std::shared_ptr<KeyValueBox>> _boxes;
    // Boxes whose data file is being read on a worker, by name.
    QHash<QString, std::shared_ptr<Opening>> _opening;
};
