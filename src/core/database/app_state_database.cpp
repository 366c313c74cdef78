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

QCoro::Task<> AppStateDatabase::updateApp(AppModel model)
{
    // An administrator PIN an older version kept in clear is stored hashed
    // from this save on.
    if (!model.pincode.isEmpty() && !PinHash::isTagged(model.pincode))
        model.pincode = PinHash::hash(model.pincode, {PinHash::newSalt(), PinHash::defaultIterations()});
    const std::shared_ptr<KeyValueBox> app = co_await box();
    co_await app->put(kKey, json::dumpString(model.toJson()));
}

QCoro::Task<TerminalSession::Address> AppStateDatabase::terminalAddress()
{
    const AppModel model = co_await AppStateDatabase().getApp();
    co_return TerminalSession::Address{model.apiUrl.value_or(QString()), int(model.localServerPort)};
}
