#include "core/database/app_state_database.h"

#include "core/database/box/box_store.h"
#include "core/utils/pin_hash.h"

QCoro::Task<std::shared_ptr<KeyValueBox>> AppStateDatabase::box()
{
    if (!_box || !_box->isOpen())
        _box = co_await BoxStore::instance().open(kBoxName);
    co_return std::shared_ptr<KeyValueBox>(_box);
}

QCoro::Task<AppModel> AppStateDatabase::getApp()
{
    const std::shared_ptr<KeyValueBox> app = co_await box();
    // The record is read on every request the local server answers: the
    // last text read is kept with its record, and while the box is the one
    // read at that revision nothing is decoded or compared again.
    struct LastRead {
        QString text;
        AppModel model;
        std::weak_ptr<KeyValueBox> box;
        quint64 revision = 0;
    };
    static std::optional<LastRead> last;
    if (last && last->revision == app->revision() && last->box.lock() == app)
        co_return AppModel(last->model);
    const BoxValue stored = app->get(kKey);
    if (stored.isNull())
        co_return AppModel();
    if (stored.kind() != BoxValue::Kind::String)
        throw JsonReadError("the stored settings record is not a text");
    const QString text = stored.toString();
    if (last && last->text == text) {
        last->box = app;
        last->revision = app->revision();
        co_return AppModel(last->model);
    }
    Json j;
    try {
        j = json::parse(text);
    } catch (const JsonReadError& e) {
        throw JsonReadError(std::string("the stored settings record is not JSON: ") + e.what());
    }
    AppModel model = AppModel::fromJson(j);
    last = LastRead{text, model, app, app->revision()};
    co_return model;
}

Json AppStateDatabase::storedForm(AppModel model)
{
    // An administrator PIN an older version kept in clear is stored hashed
    // from this save on.
    if (!model.pincode.isEmpty() && !PinHash::isTagged(model.pincode))
        model.pincode = PinHash::hash(model.pincode, {PinHash::newSalt(), PinHash::defaultIterations()});
    return model.toJson();
}

QCoro::Task<> AppStateDatabase::updateApp(AppModel model)
{
    const Json stored = storedForm(std::move(model));
    const std::shared_ptr<KeyValueBox> app = co_await box();
    co_await app->put(kKey, json::dumpString(stored));
}

AppModel AppStateDatabase::readStored(const KeyValueBox& app)
{
    const BoxValue stored = app.get(kKey);
    if (stored.isNull())
        return AppModel();
    if (stored.kind() != BoxValue::Kind::String)
        throw JsonReadError("the stored settings record is not a text");
    Json j;
    try {
        j = json::parse(stored.toString());
    } catch (const JsonReadError& e) {
        throw JsonReadError(std::string("the stored settings record is not JSON: ") + e.what());
    }
    return AppModel::fromJson(j);
}

QCoro::Task<AppModel> AppStateDatabase::changeApp(Change change)
{
    const std::shared_ptr<KeyValueBox> app = co_await box();
    // Read, change and put without a wait between them: the put takes
    // effect in the box at once, so no other write falls in between.
    AppModel model = readStored(*app);
    if (change)
        change(model);
    const Json stored = storedForm(model);
    co_await app->put(kKey, json::dumpString(stored));
    co_return AppModel::fromJson(stored);
}

AppStateDatabase::Change AppStateDatabase::changesBetween(const AppModel& before, const AppModel& after)
{
    // Field by field through the stored form: a key whose value differs is
    // set, a key `after` no longer has is removed.
    const Json from = before.toJson();
    const Json to = after.toJson();
    Json set = Json::object();
    std::vector<std::string> removed;
    for (auto it = to.begin(); it != to.end(); ++it) {
        const auto was = from.find(it.key());
        if (was == from.end() || *was != it.value())
            set[it.key()] = it.value();
    }
    for (auto it = from.begin(); it != from.end(); ++it) {
        if (!to.contains(it.key()))
            removed.push_back(it.key());
    }
    if (set.empty() && removed.empty())
        return [](AppModel&) {};
    return [set, removed](AppModel& model) {
        Json j = model.toJson();
        for (auto it = set.begin(); it != set.end(); ++it)
            j[it.key()] = it.value();
        for (const std::string& key : removed)
            j.erase(key);
        // Fields the stored form does not carry stay as they were.
        AppModel changed = AppModel::fromJson(j);
        changed.cloudToken = model.cloudToken;
        changed.providerRef = model.providerRef;
        model = std::move(changed);
    };
}

QCoro::Task<TerminalSession::Address> AppStateDatabase::terminalAddress()
{
    const AppModel model = co_await AppStateDatabase().getApp();
    co_return TerminalSession::Address{model.apiUrl.value_or(QString()), int(model.localServerPort)};
}
