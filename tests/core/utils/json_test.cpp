#include "core/utils/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

TEST(Json, NumberRulesKeepIntegersAndRealsApart)
{
    const Json j = json::parse(QByteArray(R"({"i":7,"r":7.0,"big":5000.0,"neg":-3})"));
    // A number accepts both kinds and gives a double.
    EXPECT_DOUBLE_EQ(json::requireNumber(j, "i"), 7.0);
    EXPECT_DOUBLE_EQ(json::requireNumber(j, "r"), 7.0);
    // A real field widens an integer written by a peer.
    EXPECT_DOUBLE_EQ(json::requireReal(j, "i"), 7.0);
    // An integer accepts only an integer.
    EXPECT_EQ(json::requireInt(j, "i"), 7);
    EXPECT_EQ(json::requireInt(j, "neg"), -3);
    EXPECT_THROW(json::requireInt(j, "r"), JsonReadError);
    EXPECT_THROW(json::requireInt(j, "big"), JsonReadError);

    // Writing keeps the kind: reals get ".0" when whole.
    Json out = Json::object();
    out["real"] = 5000.0;
    out["int"] = qint64(5000);
    out["sum"] = 0.1 + 0.2;
    out["seven"] = 7.0;
    EXPECT_EQ(json::dump(out), QByteArray(R"({"real":5000.0,"int":5000,"sum":0.30000000000000004,"seven":7.0})"));
    // And a real read back stays a real.
    EXPECT_EQ(json::dump(json::parse(QByteArray("[5000.0,7]"))), QByteArray("[5000.0,7]"));
}

TEST(Json, KeyOrderIsKept)
{
    Json out = Json::object();
    out["zeta"] = 1;
    out["alpha"] = 2;
    out["mid"] = QStringLiteral("x");
    EXPECT_EQ(json::dump(out), QByteArray(R"({"zeta":1,"alpha":2,"mid":"x"})"));
    const QByteArray text = R"({"b":1,"a":{"d":null,"c":[1,2]}})";
    EXPECT_EQ(json::dump(json::parse(text)), text);
}

TEST(Json, RequiredOptionalAndDefaultedKeys)
{
    const Json j = json::parse(QByteArray(R"({"s":"text","n":null,"b":true,"num":"12"})"));
    struct Case {
        const char* key;
        bool requireThrows;
        bool optionalPresent;
        QString orValue;
    };
    const Case cases[] = {
        {"s", false, true, QStringLiteral("text")},
        {"n", true, false, QStringLiteral("def")},       // null reads as absent
        {"missing", true, false, QStringLiteral("def")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        if (c.requireThrows)
            EXPECT_THROW(json::requireString(j, c.key), JsonReadError);
        else
            EXPECT_EQ(json::requireString(j, c.key), c.orValue);
        EXPECT_EQ(json::optionalString(j, c.key).has_value(), c.optionalPresent);
        EXPECT_EQ(json::stringOr(j, c.key, QStringLiteral("def")), c.orValue);
    }
    // The wrong kind fails in every form, even with a default.
    EXPECT_THROW(json::requireString(j, "b"), JsonReadError);
    EXPECT_THROW(json::optionalString(j, "b"), JsonReadError);
    EXPECT_THROW(json::stringOr(j, "b", {}), JsonReadError);
    EXPECT_THROW(json::numberOr(j, "num", 0), JsonReadError);
    EXPECT_THROW(json::boolOr(j, "s", false), JsonReadError);
    EXPECT_THROW(json::requireString(Json::array(), "s"), JsonReadError);
    EXPECT_THROW(json::parse(QByteArray("{bad")), JsonReadError);
}

TEST(Json, TextIsUtf8AndUnpairedSurrogatesAreReplaced)
{
    const QString text = QStringLiteral("oʻzbek ўзбек 😀");
    Json j = text;
    EXPECT_EQ(j.get<QString>(), text);

    QString broken = QStringLiteral("a");
    broken.append(QChar(0xD800));
    broken.append(QLatin1Char('b'));
    const std::string utf8 = json::toUtf8(broken);
    EXPECT_EQ(utf8, std::string("a\xEF\xBF\xBD" "b"));
    EXPECT_EQ(json::fromUtf8(utf8), QString::fromUtf16(u"a\uFFFDb"));
}

TEST(Json, VariantBridgeKeepsKinds)
{
    const Json j = json::parse(QByteArray(R"({"i":3,"r":2.5,"s":"x","l":[true,null],"m":{"k":1}})"));
    const QVariant v = json::toVariant(j);
    const QVariantMap m = v.toMap();
    EXPECT_EQ(m.value("i").typeId(), QMetaType::LongLong);
    EXPECT_EQ(m.value("r").typeId(), QMetaType::Double);
    EXPECT_EQ(json::dump(json::fromVariant(v)), QByteArray(R"({"i":3,"l":[true,null],"m":{"k":1},"r":2.5,"s":"x"})"));
}

TEST(Json, NonFiniteRealsAreWrittenReadably)
{
    const double inf = std::numeric_limits<double>::infinity();
    Json j = Json::object();
    j["price"] = std::numeric_limits<double>::quiet_NaN();
    j["up"] = inf;
    j["down"] = -inf;
    j["lines"] = Json::array({Json::object({{"amount", std::nan("")}})});
    j["fine"] = 5000.0;
    const QByteArray text = json::dump(j);
    EXPECT_EQ(text.count("null"), 0) << text.toStdString();
    const Json back = json::parse(text);
    EXPECT_EQ(json::requireReal(back, "price"), 0.0);
    EXPECT_EQ(json::requireReal(back, "up"), std::numeric_limits<double>::max());
    EXPECT_EQ(json::requireReal(back, "down"), -std::numeric_limits<double>::max());
    EXPECT_EQ(json::requireReal(back["lines"][0], "amount"), 0.0);
    EXPECT_TRUE(text.contains("\"fine\":5000.0"));
    // The value written from stays as it was.
    EXPECT_TRUE(std::isnan(j["price"].get<double>()));
}

TEST(Json, VariantBridgeRefusesValuesNestedTooDeeply)
{
    const int deep = 200000;
    const QByteArray text = QByteArray(deep, '[') + QByteArray(deep, ']');
    const Json j = json::parse(text);
    EXPECT_THROW(json::toVariant(j), JsonReadError);
    // As deep as the stored values may be (256) still converts.
    const int allowed = 256;
    const Json ok = json::parse(QByteArray(allowed, '[') + QByteArray(allowed, ']'));
    EXPECT_NO_THROW(json::toVariant(ok));
}
