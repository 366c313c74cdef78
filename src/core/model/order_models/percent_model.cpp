/*
 * Reads and writes percent records, which serve both as payment lines and as service percents. The
 * payment forms pass the name through normalizePaymentType in both directions; the service forms
 * reuse them for the other fields and then put the raw name back.
 */
#include "core/model/order_models/percent_model.h"

#include <QHash>

// Lower-cases and trims the text before the lookup, so the table entries must themselves be lower
// case and without outer spaces. " Карта " becomes "карта" and gives "card"; "Gift" is not in the
// table and comes back as "gift".
QString Percent::normalizePaymentType(const QString& text)
{
    static const QHash<QString, QString> keys = [] {
        QHash<QString, QString> t;
        for (const char* key : {"cash", "card", "uzcard", "humo", "visa", "mastercard", "debt",
                                "online", "other", "click", "payme", "oson", "uzum", "yandex",
                                "wolt", "alif"})
            t.insert(QString::fromLatin1(key), QString::fromLatin1(key));
        const std::pair<const char*, const char*> words[] = {
            {"naqd pul", "cash"},  {"karta", "card"},         {"nasiya", "debt"},
            {"onlayn", "online"},  {"boshqa", "other"},       {"нақд пул", "cash"},
            {"карта", "card"},     {"насия", "debt"},         {"онлайн", "online"},
            {"бошқа", "other"},    {"наличные", "cash"},      {"карточка", "card"},
            {"долг", "debt"},      {"другое", "other"},
        };
        // The words include Cyrillic and are decoded as UTF-8; the keys are plain ASCII, for which
        // Latin-1 is enough.
        for (const auto& [word, key] : words)
            t.insert(QString::fromUtf8(word), QString::fromLatin1(key));
        return t;
    }();
    const QString normalized = text.toLower().trimmed();
    return keys.value(normalized, normalized);
}

Percent Percent::fromJson(const Json& j)
{
    Percent p;
    p.id = json::stringOr(j, "id");
    p.updatedDate = json::stringOr(j, "updatedDate");
    p.name = normalizePaymentType(json::stringOr(j, "name"));
    p.percent = json::numberOr(j, "percent", 0);
    return p;
}

// Normalising again on writing covers records whose name was set in code, for example through the
// constructor, and never went through fromJson.
Json Percent::toJson() const
{
    Json j = Json::object();
    j["id"] = id;
    j["name"] = normalizePaymentType(name);
    j["percent"] = percent;
    j["updatedDate"] = updatedDate;
    return j;
}

// fromJson has already turned the name into a payment key, so it is read again from the source.
// Without this a service named "Karta" would come back as "card".
Percent Percent::servicePercentFromJson(const Json& j)
{
    Percent p = fromJson(j);
    p.name = json::stringOr(j, "name");
    return p;
}

Json Percent::servicePercentJson() const
{
    Json j = toJson();
    // Overwrites the normalised name that toJson has just written.
    j["name"] = name;
    return j;
}
