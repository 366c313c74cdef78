// The staff store: PINs kept as salted hashes, found by hash, refused when
// malformed or taken; legacy clear PINs; the logged-in employee's id.

#include "store_fixture.h"

#include "core/database/app_database.h"
#include "core/database/box/key_value_box.h"
#include "core/database/employee_database.h"
#include "core/utils/worker_pool.h"

#include "support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSemaphore>
#include <QThreadPool>

using test::awaitTask;

namespace {

// Drives the employee store against real boxes and checks PINs by two routes: getEmployee shows
// whom a PIN logs in, and storedPin reads the raw text beneath the store. Tests hand set() a
// record without an id and get back the saved employee, with its id and the stored hash, which
// they then edit and pass to update(). Those calls return tasks that are already running, so
// several can overlap before one is awaited, and a refused PIN surfaces only when its task is
// awaited.
Employee storedEmployee(const QString& name, const QString& pin)
{
    Employee e;
    e.fullname = name;
    e.createdDate = QStringLiteral("2024-05-01T08:00:00.000");
    e.roleId = QStringLiteral("r1");
    e.roleName = QStringLiteral("Waiter");
    e.pincode = pin;
    return e;
}

// Opens the box the store itself uses, so a test can plant records that set() would refuse, such
// as clear or duplicate PINs.
std::shared_ptr<KeyValueBox> employeesBox()
{
    return awaitTask(AppDatabase::openBox(EmployeeDatabase::kBoxName));
}

QString storedPin(const QString& id)
{
    return json::stringOr(employeesBox()->getJson(id), "pincode");
}

// The exception stays inside the task until it is awaited, so a call started earlier can be passed
// in and judged here. Any other exception type passes through and fails the test. The final return
// only supplies a value: ADD_FAILURE has already failed the test, even where Malformed was
// expected.
EmployeePinError::Reason refusal(QCoro::Task<Employee> task)
{
    try {
        awaitTask(std::move(task));
    } catch (const EmployeePinError& e) {
        return e.reason();
    }
    ADD_FAILURE() << "the PIN was accepted";
    return EmployeePinError::Reason::Malformed;
}

} // namespace

using EmployeeDatabaseTest = StoreTest;

TEST_F(EmployeeDatabaseTest, PinsAreStoredAsSaltedHashesOfOneSaltAndFoundByHash)
{
    EmployeeDatabase employees;
    const Employee ali = awaitTask(employees.set(storedEmployee("Ali", "1234")));
    const Employee vali = awaitTask(employees.set(storedEmployee("Vali", "5678")));

    // Nothing on disk or in the record holds the clear PIN.
    for (const QString& id : {ali.id, vali.id}) {
        const QString stored = storedPin(id);
        EXPECT_TRUE(stored.startsWith("pbkdf2-sha256$1000$")) << stored.toStdString();
        EXPECT_FALSE(stored.contains("1234") || stored.contains("5678"));
    }
    // The returned employee carries the stored form and not the typed PIN. Later tests copy it and
    // set pincode only when they mean to change it.
    EXPECT_EQ(ali.pincode, storedPin(ali.id));
    // One salt for the till: a login computes one hash.
    EXPECT_EQ(PinHash::paramsOf(storedPin(ali.id)), PinHash::paramsOf(storedPin(vali.id)));
    reopenBoxes();
    QFile file(BoxStore::instance().dataPath(EmployeeDatabase::kBoxName));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_FALSE(bytes.contains("1234") || bytes.contains("5678"));

    EXPECT_EQ(awaitTask(employees.getEmployee("1234"))->id, ali.id);
    EXPECT_EQ(awaitTask(employees.getEmployee("5678"))->fullname, "Vali");
    // The last entry is Ali's stored hash typed as if it were a PIN. It must not match, although a
    // legacy clear PIN does match by its own text.
    for (const QString& wrong : {QString("0000"), QString(""), storedPin(ali.id)})
        EXPECT_FALSE(awaitTask(employees.getEmployee(wrong))) << wrong.toStdString();
}

TEST_F(EmployeeDatabaseTest, ANewOrChangedPinMustBeFourDigitsAndFree)
{
    EmployeeDatabase employees;
    const Employee ali = awaitTask(employees.set(storedEmployee("Ali", "1234")));

    using R = EmployeePinError::Reason;
    // One broken rule for each row: empty, too short, too long, a letter, a leading space, and
    // digits that Unicode counts as digits but which are not 0 to 9. The last row is well formed
    // but belongs to Ali.
    const struct {
        const char* pin;
        R reason;
    } refused[] = {
        {"", R::Malformed},   {"123", R::Malformed}, {"12345", R::Malformed}, {"12a4", R::Malformed},
        {" 123", R::Malformed}, {"١٢٣٤", R::Malformed}, // Arabic-Indic digits
        {"1234", R::InUse},
    };
    for (const auto& c : refused)
        EXPECT_EQ(refusal(employees.set(storedEmployee("Vali", c.pin))), c.reason) << c.pin;
    EXPECT_EQ(awaitTask(employees.get()).size(), 1); // nothing stored, nothing recorded
    EXPECT_EQ(outbox().size(), 1);

    const Employee vali = awaitTask(employees.set(storedEmployee("Vali", "5678")));
    Employee changed = vali;
    changed.pincode = "1234";
    // Whose PIN it is decides: 1234 is Ali's and refused to Vali, while Vali's own 5678 passes
    // below.
    EXPECT_EQ(refusal(employees.update(changed, vali.id)), R::InUse);
    changed.pincode = "99";
    EXPECT_EQ(refusal(employees.update(changed, vali.id)), R::Malformed);

    // An employee may keep or re-enter its own PIN.
    changed.pincode = "5678";
    awaitTask(employees.update(changed, vali.id));
    changed.pincode = "4321";
    awaitTask(employees.update(changed, vali.id));
    // Once 4321 is saved the old PIN stops working at once, and Ali's login is untouched.
    EXPECT_FALSE(awaitTask(employees.getEmployee("5678")));
    EXPECT_EQ(awaitTask(employees.getEmployee("4321"))->id, vali.id);
    EXPECT_EQ(awaitTask(employees.getEmployee("1234"))->id, ali.id);
}

TEST_F(EmployeeDatabaseTest, TwoWritesAtOnceCannotGiveTwoEmployeesOnePin)
{
    EmployeeDatabase employees;
    const Employee ali = awaitTask(employees.set(storedEmployee("Ali", "1111")));
    Employee changed = ali;
    changed.pincode = "2468";
    // All three are under way (hashing on a worker) before any has written.
    QCoro::Task<Employee> first = employees.set(storedEmployee("Vali", "2468"));
    QCoro::Task<Employee> second = employees.set(storedEmployee("Gani", "2468"));
    QCoro::Task<Employee> edit = employees.update(changed, ali.id);
    // The call started first wins. All three wanted 2468 while nobody had it, so a check made only
    // before the hashing would let every one through; it has to hold at the moment of writing.
    const Employee vali = awaitTask(std::move(first));
    EXPECT_EQ(refusal(std::move(second)), EmployeePinError::Reason::InUse);
    EXPECT_EQ(refusal(std::move(edit)), EmployeePinError::Reason::InUse);
    // Ali and Vali. The refused edit must also leave Ali's old PIN working, as the last line
    // checks.
    EXPECT_EQ(awaitTask(employees.get()).size(), 2);
    EXPECT_EQ(awaitTask(employees.getEmployee("2468"))->id, vali.id);
    EXPECT_EQ(awaitTask(employees.getEmployee("1111"))->id, ali.id);
}

TEST_F(EmployeeDatabaseTest, APinHandedInAlreadyHashedIsRefused)
{
    // Neither rule can be checked on a hash: it might be of "12" or of a PIN
    // another employee has under another salt.
    EmployeeDatabase employees;
    const Employee ali = awaitTask(employees.set(storedEmployee("Ali", "1234")));
    // The same PIN under a new salt gives a different text, so comparing it with the stored hashes
    // would not reveal that Ali already has it.
    const QString sameUnderAnotherSalt = PinHash::hash("1234", PinHash::Params{PinHash::newSalt(), 1000});
    const QString shortOne = PinHash::hash("12", PinHash::Params{PinHash::newSalt(), 1000});
    // The first entry is Ali's own stored text. In an edit of Ali it would mean "unchanged", but
    // for a new employee it is refused like the other hashes.
    for (const QString& hashed : {storedPin(ali.id), sameUnderAnotherSalt, shortOne})
        EXPECT_EQ(refusal(employees.set(storedEmployee("Vali", hashed))), EmployeePinError::Reason::Malformed);
    const Employee vali = awaitTask(employees.set(storedEmployee("Vali", "5678")));
    Employee changed = vali;
    changed.pincode = sameUnderAnotherSalt;
    EXPECT_EQ(refusal(employees.update(changed, vali.id)), EmployeePinError::Reason::Malformed);
    EXPECT_EQ(awaitTask(employees.get()).size(), 2);
    EXPECT_EQ(awaitTask(employees.getEmployee("5678"))->id, vali.id);
}

TEST_F(EmployeeDatabaseTest, PinsAreHashedOffTheEventLoop)
{
    // Every worker thread is held, so a hash done on the calling thread would
    // complete the call at once; one done by a worker has to wait for the gate.
    QThreadPool* pool = &Async::workerPool();
    QSemaphore gate;
    // Starts one blocking job for each thread the pool may have, so any further job has to queue.
    // With four threads, four jobs wait on the gate and release(4) frees them all.
    auto holdWorkers = [&] {
        for (int i = 0; i < pool->maxThreadCount(); ++i)
            pool->start([&gate] { gate.acquire(); });
    };
    const int workers = pool->maxThreadCount();

    EmployeeDatabase employees;
    holdWorkers();
    QCoro::Task<Employee> saving = employees.set(storedEmployee("Ali", "1234"));
    // The task began running inside set(), so not being ready means it is waiting for a worker.
    EXPECT_FALSE(saving.isReady());
    // The gate has to open before the await, or the hash would never get a thread and the test
    // would hang.
    gate.release(workers);
    const Employee ali = awaitTask(std::move(saving));
    // All held jobs must be gone before the next round, which needs every thread free to block
    // again.
    pool->waitForDone();

    holdWorkers();
    QCoro::Task<std::optional<Employee>> login = employees.getEmployee("1234");
    EXPECT_FALSE(login.isReady());
    gate.release(workers);
    EXPECT_EQ(awaitTask(std::move(login))->id, ali.id);
    pool->waitForDone(); // the held jobs use the gate on this stack
}

TEST_F(EmployeeDatabaseTest, AnEditThatLeavesThePinAloneKeepsIt)
{
    EmployeeDatabase employees;
    const Employee ali = awaitTask(employees.set(storedEmployee("Ali", "1234")));
    const QString hashed = storedPin(ali.id);

    // The editor never shows the stored PIN: an empty one means "unchanged",
    // and so does the stored text handed back whole.
    Employee renamed = *awaitTask(employees.getOne(ali.id));
    renamed.fullname = "Ali Valiyev";
    renamed.pincode.clear();
    awaitTask(employees.update(renamed, ali.id));
    EXPECT_EQ(storedPin(ali.id), hashed);
    renamed.pincode = hashed;
    awaitTask(employees.update(renamed, ali.id));
    EXPECT_EQ(storedPin(ali.id), hashed);
    // The new name shows that the edits were really written, and not skipped along with the PIN.
    EXPECT_EQ(awaitTask(employees.getEmployee("1234"))->fullname, "Ali Valiyev");
}

TEST_F(EmployeeDatabaseTest, ALegacyClearPinLogsInAndIsHashedOnTheNextSave)
{
    // Written by an older version: PINs in clear, one of them not four digits.
    auto box = employeesBox();
    Employee old = storedEmployee("Old", "1111");
    old.id = "e1";
    Employee shorty = storedEmployee("Short", "77");
    shorty.id = "e2";
    awaitTask(box->putJson("e1", old.toJson()));
    awaitTask(box->putJson("e2", shorty.toJson()));

    EmployeeDatabase employees;
    EXPECT_EQ(awaitTask(employees.getEmployee("1111"))->id, "e1");
    EXPECT_EQ(awaitTask(employees.getEmployee("77"))->id, "e2");
    // A clear PIN counts as taken.
    EXPECT_EQ(refusal(employees.set(storedEmployee("New", "1111"))), EmployeePinError::Reason::InUse);

    // The two edits take the two ways of saying "unchanged": e1 hands its stored clear text back,
    // e2 comes with an empty PIN. Both must end up hashed.
    Employee edited = *awaitTask(employees.getOne("e1"));
    edited.fullname = "Old One";
    awaitTask(employees.update(edited, "e1"));
    // An unchanged PIN is not held to the four-digit rule, so 77 is hashed as it is and still logs
    // in afterwards.
    shorty.pincode.clear();
    awaitTask(employees.update(shorty, "e2"));
    for (const char* id : {"e1", "e2"})
        EXPECT_TRUE(PinHash::isTagged(storedPin(id))) << id;
    EXPECT_EQ(awaitTask(employees.getEmployee("1111"))->fullname, "Old One");
    EXPECT_EQ(awaitTask(employees.getEmployee("77"))->id, "e2");
}

TEST_F(EmployeeDatabaseTest, TheFirstOfTwoEmployeesWithOnePinInKeyOrderIsFound)
{
    auto box = employeesBox();
    // Planted in the box, since set() would refuse the second 2222. "b" is written first, so
    // finding "a" shows that key order decides and not the order of writing.
    for (const char* id : {"b", "a"}) {
        Employee e = storedEmployee(QStringLiteral("Name ") + QString::fromLatin1(id), "2222");
        e.id = id;
        awaitTask(box->putJson(id, e.toJson()));
    }
    EXPECT_EQ(awaitTask(EmployeeDatabase().getEmployee("2222"))->id, "a");
}

TEST_F(EmployeeDatabaseTest, NoPinReachesTheConsoleOrTheOutbox)
{
    // Has to exist before the first store call, so that everything logged during the test is
    // captured.
    LogCapture log;
    EmployeeDatabase employees;
    const Employee ali = awaitTask(employees.set(storedEmployee("Ali", "4826")));
    // Read before handOut(), which takes the listed changes away. Without it the creation would be
    // listed again with the update, and the comparison at the end would fail.
    QStringList recorded = outboxLines();
    handOut();
    Employee changed = ali;
    changed.pincode = "9173";
    awaitTask(employees.update(changed, ali.id));
    recorded << outboxLines();
    handOut();
    awaitTask(employees.getEmployee("9173"));
    awaitTask(employees.delete_(ali.id));
    awaitTask(employees.delete_(ali.id)); // gone: nothing more recorded
    recorded << outboxLines();

    for (const QString& line : log.lines())
        EXPECT_FALSE(line.contains("4826") || line.contains("9173") || line.contains("pbkdf2")) << line.toStdString();
    // The outbox file and its write-ahead log.
    const QString outboxPath = QFileInfo(BoxStore::instance().dataPath(LocalChanges::kBoxName)).dir().filePath(LocalChanges::kFileName);
    // SQLite may keep the newest changes only in the write-ahead log until they are moved to the
    // main file, so searching one of the two would not be enough.
    for (const QString& path : {outboxPath, outboxPath + "-wal"}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        const QByteArray bytes = file.readAll();
        EXPECT_FALSE(bytes.contains("4826") || bytes.contains("9173") || bytes.contains("pbkdf2")) << path.toStdString();
    }
    // Three entries for four writes, as the second delete adds none. The numbers go on rising
    // after each handOut() and do not start again at 1.
    EXPECT_EQ(recorded, QStringList({
                            "EMPLOYEE EMPLOYEE_CREATED " + ali.id + " v1 #1",
                            "EMPLOYEE EMPLOYEE_UPDATED " + ali.id + " v2 #2",
                            "EMPLOYEE EMPLOYEE_DELETED " + ali.id + " v3 #3",
                        }));
    EXPECT_TRUE(awaitTask(employees.get()).isEmpty());
}

TEST_F(EmployeeDatabaseTest, TheCurrentEmployeeIsRememberedAsText)
{
    // With nothing saved yet the answer is the text "null", not an empty string, so a caller has
    // to compare with that word.
    EXPECT_EQ(awaitTask(EmployeeDatabase::getCurrent()), "null");
    awaitTask(EmployeeDatabase::saveCurrent("x"));
    EXPECT_EQ(awaitTask(EmployeeDatabase::getCurrent()), "x");
    // Opening the boxes again shows the id was stored and not just held in memory.
    reopenBoxes();
    EXPECT_EQ(awaitTask(EmployeeDatabase::getCurrent()), "x");
    // Replaces the earlier value. Text that looks like an expression is kept literally, as any
    // other id would be.
    awaitTask(EmployeeDatabase::saveCurrent("employee.id"));
    EXPECT_EQ(awaitTask(EmployeeDatabase::getCurrent()), "employee.id");
}
