#pragma once
// The cloud change outbox: references to record changes that the cloud
// service has not yet confirmed. Every listed store write ends with one
// LocalChanges::saveChange; the synchronisation engine reads the current
// record when it sends an entry and deletes the entry once the cloud took it.
// The outbox keeps only entity type, event and id, never the record's data.

#include "core/utils/async_mutex.h"
#include "core/utils/date_time.h"
#include "core/utils/json.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class KeyValueBox;

enum class Entity {
    ORDER,
    TRANSACTION,
    INGREDIENT_TRANSACTION,
    PRODUCT,
    CATEGORY,
    EMPLOYEE,
    ROLE,
    CUSTOMER,
    PLACE,
    INGREDIENT,
    RECIPE,
    SHOPPING,
    PERCENT,
    PAYMENT,
    SYSTEM,
};

QString entityName(Entity entity);
// The entity of that exact name, or none.
std::optional<Entity> entityByName(const QString& name);
// Send priority: lower goes first.
int entitySendPriority(Entity entity);

// One value of the per-entity event enumerations; only its name is read.
class EntityEvent {
public:
    explicit EntityEvent(const char* name) : _name(QString::fromLatin1(name)) {}
    const QString& name() const { return _name; }
    // Creation 0, deletion 2, everything else 1 (read from the name's end).
    int order() const;
    bool operator==(const EntityEvent& o) const { return _name == o._name; }

    // The first event of that exact name in declaration order, else UNKNOWN.
    static EntityEvent byName(const QString& name);

private:
    QString _name;
};

#define TILL_EVENT(name) inline const EntityEvent name{#name}
namespace OrderEvent {
TILL_EVENT(ORDER_CREATED); TILL_EVENT(ORDER_UPDATED); TILL_EVENT(ORDER_DELETED); TILL_EVENT(ORDER_CLOSED);
}
namespace ProductEvent {
TILL_EVENT(PRODUCT_CREATED); TILL_EVENT(PRODUCT_DELETED); TILL_EVENT(PRODUCT_UPDATED);
}
namespace CategoryEvent {
TILL_EVENT(CATEGORY_CREATED); TILL_EVENT(CATEGORY_DELETED); TILL_EVENT(CATEGORY_UPDATED);
}
namespace EmployeeEvent {
TILL_EVENT(EMPLOYEE_CREATED); TILL_EVENT(EMPLOYEE_DELETED); TILL_EVENT(EMPLOYEE_UPDATED);
}
namespace RoleEvent {
TILL_EVENT(ROLE_CREATED); TILL_EVENT(ROLE_DELETED); TILL_EVENT(ROLE_UPDATED);
}
namespace CustomerEvent {
TILL_EVENT(CUSTOMER_CREATED); TILL_EVENT(CUSTOMER_DELETED); TILL_EVENT(CUSTOMER_UPDATED);
}
namespace PlaceEvent {
TILL_EVENT(PLACE_CREATED); TILL_EVENT(PLACE_DELETED); TILL_EVENT(PLACE_UPDATED);
}
namespace IngredientEvent {
TILL_EVENT(INGREDIENT_CREATED); TILL_EVENT(INGREDIENT_DELETED); TILL_EVENT(INGREDIENT_UPDATED);
}
namespace RecipeEvent {
TILL_EVENT(RECIPE_CREATED); TILL_EVENT(RECIPE_DELETED); TILL_EVENT(RECIPE_UPDATED);
}
namespace ShoppingEvent {
TILL_EVENT(SHOPPING_CREATED); TILL_EVENT(SHOPPING_DELETED); TILL_EVENT(SHOPPING_UPDATED);
}
namespace PercentEvent {
TILL_EVENT(PERCENT_CREATED); TILL_EVENT(PERCENT_DELETED); TILL_EVENT(PERCENT_UPDATED);
}
namespace TransactionEvent {
TILL_EVENT(TRANSACTION_CREATED); TILL_EVENT(TRANSACTION_UPDATED); TILL_EVENT(TRANSACTION_DELETED);
TILL_EVENT(TRANSACTION_RECORDED);
}
namespace IngredientTransactionEvent {
TILL_EVENT(INGREDIENT_TRANSACTION_CREATED); TILL_EVENT(INGREDIENT_TRANSACTION_UPDATED);
}
// The payment service's event record (core/cloud/models/payment_event.h)
// bears the same name: this one lives in `outbox`, so that one file can see
// both.
namespace outbox::PaymentEvent {
TILL_EVENT(PAYMENT_CREATED); TILL_EVENT(PAYMENT_UPDATED); TILL_EVENT(PAYMENT_CONFIRMED);
}
namespace SystemEvent {
TILL_EVENT(HEALTH_CHECK); TILL_EVENT(TEST_EVENT);
}
namespace Unknown {
TILL_EVENT(UNKNOWN);
}
#undef TILL_EVENT

// One outbox entry.
struct Change {
    QString id;
    Entity entityType = Entity::SYSTEM;
    EntityEvent eventType = Unknown::UNKNOWN;
    DateTime deviceTimestamp;
    QString entityId;
    qint64 entityVersion = 0;
    qint64 eventSeq = 0;
    std::optional<QString> imagePath;

    // Every key but "imagePath" is required; an unknown event name reads as
    // UNKNOWN, an unknown entity type fails.
    static Change fromJson(const Json& j);
    Json toJson() const;
    // toJson() as compact JSON text, the entry's stored form, written
    // without building the tree.
    QByteArray toText() const;
};

// Per-entity versions and the till-wide sequence numbers. Several instances
// may exist; they meet in the same boxes by name. The versions are kept in
// the outbox's file, written with the entries that take them; the box of
// that name held them before and moves into the file once.
class ChangeVersionsDB {
public:
    static inline const QString kPayloadVersion = QStringLiteral("1.0.0");
    static inline const QString kEntityVersionBox = QStringLiteral("entity_version_box");
    static inline const QString kEventSeqBox = QStringLiteral("event_seq_box");
    static inline const QString kValueKey = QStringLiteral("value");

    // Each increments and stores its counter, then gives the new value.
    QCoro::Task<qint64> getEntityVersion(QString entityId);
    QCoro::Task<qint64> getEventSeq();
    // Completes when the sequence counter is on the device.
    QCoro::Task<> flush();

    QCoro::Task<qint64> getLastAckedSeq();
    QCoro::Task<> setLastAckedSeq(qint64 seq);
    QCoro::Task<qint64> getLastReconciledSeq();
    QCoro::Task<> setLastReconciledSeq(qint64 seq);
    QCoro::Task<std::optional<DateTime>> getLastReconciledAt();
    QCoro::Task<> setLastReconciledAt(DateTime at);

private:
    QCoro::Task<qint64> increment(QString box, QString key);
    QCoro::Task<qint64> readInt(QString key);
};

// One entry to record: what changed and how.
struct ChangeRequest {
    Entity entity;
    EntityEvent event;
    QString entityId;
    std::optional<QString> imagePath = std::nullopt;
    // The entry's id; none: a new one. An entry written again under its id
    // replaces the first (a sale finished again after a kill).
    std::optional<QString> changeId = std::nullopt;
};

// The entries of the steps of one operation (a sale's stock, money and
// order), recorded together at its end with one saveChanges: their
// counters reach the device with one flush instead of one per step. A
// store write handed a batch appends its entry there instead of recording
// it; the operation records the batch once its writes are done.
using ChangeBatch = QList<ChangeRequest>;

// The rows one saveChanges wrote, each with the entry it replaced: what a
// write that fails after its entries were stored takes back.
struct SavedChanges {
    struct Row {
        QString key;
        QString id;
        std::optional<Change> replaced;
    };
    QString file; // the outbox file written
    QList<Row> rows;
};

class OutboxFile;

class LocalChanges {
public:
    // The box the outbox was kept in before its own file; its entries move
    // to the file when the outbox first opens.
    static inline const QString kBoxName = QStringLiteral("changes_box");
    // The outbox's file in the box store's folder.
    static inline const QString kFileName = QStringLiteral("changes_box.sqlite");
    static constexpr int kBatchLimit = 200;

    static LocalChanges& instance();
    ~LocalChanges();

    // Records one entry; completes when it is stored (the counters reach
    // the device before the entry is handed out by getChanges). A store
    // failure reaches the caller; no partial entry is stored.
    QCoro::Task<> saveChange(Entity entity, EntityEvent event, QString entityId,
                             std::optional<QString> imagePath = std::nullopt);
    // Records several entries as one step, in the given order: their
    // numbers are taken together and reach the device with one flush, and
    // the entries are stored with one write (all or none).
    //
    // The outbox keeps one entry per record (entity type and id): its latest
    // change, stored under the record's key. A change of a record whose
    // entry has not been handed out by getChanges yet replaces that entry
    // and keeps its sequence number (so the cloud sees no gap); a creation
    // not sent yet stays a creation unless the record was deleted. A change
    // of a record whose entry may have been sent already takes a new
    // sequence number. So a till that never syncs holds one entry per
    // record it changed, not one per change. A request whose change id the
    // record's entry already holds (a sale's step done again after a kill)
    // is stored already and takes no numbers.
    //
    // `savedRows` (not null) is given the rows written, for takeBack.
    QCoro::Task<> saveChanges(QList<ChangeRequest> requests, SavedChanges* savedRows = nullptr);
    // Takes back the entries a saveChanges stored, for a write they belong
    // to that failed after them: each row is put back as that save found it
    // (a record's entry a later save replaced stays). When the outbox cannot
    // be written (a disk still full), they are taken back at its next use
    // with room, and getChanges hands none of them out meanwhile. Never
    // throws.
    QCoro::Task<> takeBack(SavedChanges saved);
    // The next entries to send: the 200 with the lowest sequence numbers,
    // ordered for sending. The counters are flushed first when numbers were
    // taken since their last flush.
    QCoro::Task<QList<Change>> getChanges();
    // Removes the entry of that change id; an absent id (also an entry
    // replaced by a later change of its record meanwhile) is no error.
    QCoro::Task<> deleteChange(QString changeId);
    // Of the given sequence numbers, those no outbox entry holds, ascending.
    QCoro::Task<QList<qint64>> requeueBySeq(QList<qint64> seqs);
    // Every entry, by sequence number (diagnosis and tests); entries that
    // do not read are left out.
    QCoro::Task<QList<Change>> entries();

    ChangeVersionsDB& versions() { return _versions; }
    // Held while a call takes the two counters of its entry (tests hold it
    // to make calls overlap).
    AsyncMutex& counterLock() { return _counterLock; }

    // The send order of getChanges: priority, then creation before other
    // changes before deletion of one record, then sequence number.
    static QList<Change> sortForSending(QList<Change> changes);

private:
    LocalChanges();
    // The outbox file of the box store's folder, opened on first use and
    // again when the box store was opened anew.
    QCoro::Task<OutboxFile*> openFile();
    // Moves the entries of the former outbox box and the former version
    // counters into the file.
    QCoro::Task<> moveBoxEntries(OutboxFile& file);
    // The entry of that record key as this process stored it (none: not
    // kept); the file's body decodes to the same id, sequence number, event
    // and image path.
    const Change* keptEntry(const QString& key) const;
    void keepEntry(const QString& key, const Change& entry);
    // The version counters just written to the file.
    void keepVersions(const QList<std::pair<QString, qint64>>& versions);
    void forgetKeptEntries();
    // Takes back what waits to be taken back in the open file; what cannot
    // be written stays waiting. Run by a save before it reads the rows, and
    // on other uses only while no save is in flight (one that read a row
    // before it was put back would write over it).
    void takeBackWaiting();
    // The change ids of the rows waiting to be taken back from the open file.
    QSet<QString> waitingTakeBack() const;
    // Whether rows of the box store's outbox wait to be taken back.
    bool takeBackWaitsHere() const;
    // While they wait, they are tried again every kTakeBackRetryMs (room may
    // come back with no other use of the outbox), and as the till quits.
    void takeBackLater();
    QCoro::Task<> retryTakeBack();
    static constexpr int kTakeBackRetryMs = 1000;
    friend class ChangeVersionsDB;

    ChangeVersionsDB _versions;
    // The two counters of one entry are taken as one step.
    AsyncMutex _counterLock;
    AsyncMutex _openLock;
    std::unique_ptr<OutboxFile> _file;
    // The sequence counter's box when the file was opened: a new one means
    // the box store was opened anew.
    std::weak_ptr<KeyValueBox> _openedWith;
    // Numbers were taken since the counters were last flushed.
    bool _countersDirty = false;
    // Entries up to this sequence number may have been sent (handed out by
    // getChanges, or stored before this process opened the outbox).
    qint64 _handedOutUpTo = 0;
    // The entries this process stored in the open file, by record key, and
    // the key of each by change id: a record changed at every sale (a
    // product, an ingredient) is not read back and decoded at every sale.
    // Forgotten when another connection wrote the file.
    QHash<QString, Change> _kept;
    QHash<QString, QString> _keptKeyOfId;
    // The version counter of each record id as this process last wrote it
    // (forgotten with the kept entries).
    QHash<QString, qint64> _keptVersions;
    // Entries of failed writes not yet taken back (the outbox had no room).
    QList<SavedChanges> _toTakeBack;
    bool _takeBackTimed = false;
    bool _takeBackAtQuit = false;
};
