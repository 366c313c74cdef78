/*
 * Holds the JSON helpers to how they read, write and convert values: integers and reals stay
 * apart, object keys keep their written order, text crosses between UTF-16 and UTF-8, and nesting
 * has a limit. A typical test parses a short literal or builds a value in memory, then reads
 * fields through the typed readers or dumps the value and compares the bytes. What cannot be read
 * is expected as a JsonReadError, whether the syntax, the kind or the depth is at fault. The tests
 * share no state, so they can run alone and in any order.
 */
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
    // Being whole is not enough: 5000.0 equals an integer in value, but its kind is real, so the
    // integer reader throws instead of narrowing it.
    EXPECT_THROW(json::requireInt(j, "big"), JsonReadError);

    // Writing keeps the kind: reals get ".0" when whole.
    Json out = Json::object();
    out["real"] = 5000.0;
    // The type on the right picks the kind: the same amount is written as 5000 here and as 5000.0
    // one key above.
    out["int"] = qint64(5000);
    // The sum is not exactly 0.3 in binary, so the writer has to give enough digits to read back
    // the very same double.
    out["sum"] = 0.1 + 0.2;
    out["seven"] = 7.0;
    EXPECT_EQ(json::dump(out), QByteArray(R"({"real":5000.0,"int":5000,"sum":0.30000000000000004,"seven":7.0})"));
    // And a real read back stays a real.
    EXPECT_EQ(json::dump(json::parse(QByteArray("[5000.0,7]"))), QByteArray("[5000.0,7]"));
}

TEST(Json, KeyOrderIsKept)
{
    Json out = Json::object();
    // The keys are deliberately out of alphabetical order: an object that sorted its keys would
    // write alpha first and fail.
    out["zeta"] = 1;
    out["alpha"] = 2;
    out["mid"] = QStringLiteral("x");
    EXPECT_EQ(json::dump(out), QByteArray(R"({"zeta":1,"alpha":2,"mid":"x"})"));
    // Here d stands before c, so the order has to survive a parse in inner objects too, and the
    // text returns byte for byte without added blanks.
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
        // Serves two checks: what requireString returns when it does not throw, and what stringOr
        // returns with "def" as its fallback.
        QString orValue;
    };
    const Case cases[] = {
        {"s", false, true, QStringLiteral("text")},
        {"n", true, false, QStringLiteral("def")},       // null reads as absent
        {"missing", true, false, QStringLiteral("def")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        if (c.requireThrows) {
            EXPECT_THROW(json::requireString(j, c.key), JsonReadError);
        } else {
            EXPECT_EQ(json::requireString(j, c.key), c.orValue);
        }
        EXPECT_EQ(json::optionalString(j, c.key).has_value(), c.optionalPresent);
        EXPECT_EQ(json::stringOr(j, c.key, QStringLiteral("def")), c.orValue);
    }
    // The wrong kind fails in every form, even with a default.
    EXPECT_THROW(json::requireString(j, "b"), JsonReadError);
    // An optional read forgives only a key that is absent or null; a boolean where text belongs
    // still throws, so a malformed field is not taken for a missing one.
    EXPECT_THROW(json::optionalString(j, "b"), JsonReadError);
    EXPECT_THROW(json::stringOr(j, "b", {}), JsonReadError);
    // The text "12" is not converted to the number 12.
    EXPECT_THROW(json::numberOr(j, "num", 0), JsonReadError);
    EXPECT_THROW(json::boolOr(j, "s", false), JsonReadError);
    EXPECT_THROW(json::requireString(Json::array(), "s"), JsonReadError);
    // Syntax errors arrive as the same exception type as wrong fields, so a caller has one type to
    // catch.
    EXPECT_THROW(json::parse(QByteArray("{bad")), JsonReadError);
}

TEST(Json, TextIsUtf8AndUnpairedSurrogatesAreReplaced)
{
    const QString text = QStringLiteral("oʻzbek ўзбек 😀");
    Json j = text;
    EXPECT_EQ(j.get<QString>(), text);

    QString broken = QStringLiteral("a");
    // A high surrogate without a low one after it, which UTF-8 has no valid encoding for.
    broken.append(QChar(0xD800));
    broken.append(QLatin1Char('b'));
    const std::string utf8 = json::toUtf8(broken);
    // EF BF BD is U+FFFD in UTF-8. The literal is split because the hex escape would otherwise
    // take the b as a further digit.
    EXPECT_EQ(utf8, std::string("a\xEF\xBF\xBD" "b"));
    EXPECT_EQ(json::fromUtf8(utf8), QString::fromUtf16(u"a\uFFFDb"));
}

TEST(Json, TextIsUtf8WhereverItsOtherCharactersStand)
{
    // ASCII text of every length up to twelve with one other character (of
    // two, three and four bytes, and an unpaired surrogate) at every place.
    for (const QString& other : {QStringLiteral("ў"), QStringLiteral("€"), QStringLiteral("😀")}) {
        for (int length = 0; length <= 12; ++length) {
            // The place runs up to and including length, so the character also stands after the
            // last letter; length 0 leaves it alone in the text.
            for (int at = 0; at <= length; ++at) {
                QString text = QString(length, QLatin1Char('a'));
                text.insert(at, other);
                EXPECT_EQ(QByteArray::fromStdString(json::toUtf8(text)), text.toUtf8()) << length << " " << at;
                QString broken = QString(length, QLatin1Char('b'));
                broken.insert(at, QChar(0xDC00));
                // Built by hand as the reference for broken text: each b is one byte, so the place
                // counted in characters is also the byte offset for the replacement.
                QByteArray expected = QByteArray(length, 'b');
                expected.insert(at, "\xEF\xBF\xBD");
                EXPECT_EQ(QByteArray::fromStdString(json::toUtf8(broken)), expected) << length << " " << at;
            }
        }
    }
}

TEST(Json, VariantBridgeKeepsKinds)
{
    const Json j = json::parse(QByteArray(R"({"i":3,"r":2.5,"s":"x","l":[true,null],"m":{"k":1}})"));
    const QVariant v = json::toVariant(j);
    const QVariantMap m = v.toMap();
    EXPECT_EQ(m.value("i").typeId(), QMetaType::LongLong);
    EXPECT_EQ(m.value("r").typeId(), QMetaType::Double);
    // The keys return sorted (i, l, m, r, s) because a QVariantMap orders by key: the bridge keeps
    // kinds, not the order of the text.
    EXPECT_EQ(json::dump(json::fromVariant(v)), QByteArray(R"({"i":3,"l":[true,null],"m":{"k":1},"r":2.5,"s":"x"})"));
}

TEST(Json, NonFiniteRealsAreWrittenReadably)
{
    const double inf = std::numeric_limits<double>::infinity();
    Json j = Json::object();
    j["price"] = std::numeric_limits<double>::quiet_NaN();
    j["up"] = inf;
    j["down"] = -inf;
    // A NaN in an object within a list: the replacement has to reach nested values, not just the
    // top level.
    j["lines"] = Json::array({Json::object({{"amount", std::nan("")}})});
    j["fine"] = 5000.0;
    const QByteArray text = json::dump(j);
    // JSON has no spelling for these values. NaN is written as zero and each infinity as the
    // largest finite double of its sign, so a required real can still be read back.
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
    // Built in memory (a parse refuses this depth before the bridge sees it).
    Json deep = Json::array();
    // Each turn wraps the value in one more list, so it ends 301 lists deep, counting the one it
    // starts from.
    for (int i = 0; i < 300; ++i)
        deep = Json::array({std::move(deep)});
    EXPECT_THROW(json::toVariant(deep), JsonReadError);
    // As deep as the stored values may be (256) still converts.
    const int allowed = 256;
    // The innermost list is empty, so the depth is exactly 256, the last one allowed.
    const Json ok = json::parse(QByteArray(allowed, '[') + QByteArray(allowed, ']'));
    EXPECT_NO_THROW(json::toVariant(ok));
}

TEST(Json, NestingPastTheLimitIsRefusedWithoutQuotingTheText)
{
    struct Case {
        const char* what;
        QByteArray text;
        bool readable;
    };
    auto nested = [](int depth, const QByteArray& open, const QByteArray& close) {
        // The 1 in the middle is a plain number and adds no level, so depth is the exact nesting.
        return open.repeated(depth) + "1" + close.repeated(depth);
    };
    // The last text is only one list deep. Its string holds 1000 brackets, an escaped quote and a
    // brace; a depth count that took the escaped quote for the end of the string would misread
    // what follows.
    const Case cases[] = {
        {"256 lists", nested(256, "[", "]"), true},
        {"257 lists", nested(257, "[", "]"), false},
        {"256 objects", nested(256, "{\"a\":", "}"), true},
        {"257 objects", nested(257, "{\"a\":", "}"), false},
        // Copying a value this deep ended the process.
        {"100,000 lists in an object", "{\"a\":" + nested(100000, "[", "]") + ",\"type\":\"x\"}", false},
        {"brackets inside texts do not count", "[\"" + QByteArray(1000, '[') + "\\\"{\"]", true},
    };
    for (const Case& c : cases) {
        if (c.readable) {
            EXPECT_NO_THROW(json::parse(c.text)) << c.what;
            continue;
        }
        try {
            json::parse(c.text);
            // Without this line a parse that wrongly succeeds would let the case pass unnoticed.
            ADD_FAILURE() << c.what << ": read";
        } catch (const JsonReadError& e) {
            EXPECT_STREQ(e.what(), "JSON nested deeper than 256 levels") << c.what;
        }
    }
    // A text cut off inside a PIN: the error names the place, not the text.
    try {
        json::parse(QByteArray(R"({"fullname":"Ali","pincode":"7391)"));
        ADD_FAILURE() << "a cut text was read";
    } catch (const JsonReadError& e) {
        EXPECT_EQ(std::string(e.what()).find("7391"), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("Ali"), std::string::npos) << e.what();
    }
}

TEST(Json, EscapedUnpairedSurrogatesReadAsReplacementCharacters)
{
    const struct {
        const char* text;
        const char16_t* read;
    } cases[] = {
        {R"("\ud83d")", u"\uFFFD"},
        {R"("a\ud83db")", u"a\uFFFDb"},
        {R"("\ude00x")", u"\uFFFDx"},
        {R"("\ud83d\ud83d\ude00")", u"\uFFFD\U0001F600"},
        {R"("\ud83d\u0041")", u"\uFFFDA"},
        {R"("\ud83d\ude00")", u"\U0001F600"},
        {R"("\\ud83d")", u"\\ud83d"}, // an escaped backslash, not an escape
    };
    for (const auto& c : cases) {
        const Json j = json::parse(QByteArray(c.text));
        EXPECT_EQ(j.get<QString>(), QString::fromUtf16(c.read)) << c.text;
        EXPECT_TRUE(QString::fromUtf8(json::dump(j)).isValidUtf16()) << c.text;
    }
    // Inside a record the rest of it is kept.
    const Json record = json::parse(QByteArray(R"({"name":"Lag'mon \ud83d","price":5000.0})"));
    EXPECT_EQ(json::requireString(record, "name"), QString::fromUtf16(u"Lag'mon \uFFFD"));
    EXPECT_EQ(json::requireReal(record, "price"), 5000.0);
}

TEST(Json, AStringAppendedAsTextIsWhatTheWriterWrites)
{
    // The last text holds the edges of UTF-8 lengths: U+007F is the last one-byte character,
    // U+0080 and U+07FF bound the two-byte ones, U+0800 and U+FFFF the three-byte ones.
    QStringList texts = {QString(), QStringLiteral("plain"), QStringLiteral("say \"hi\" \\ / ok"),
                         QStringLiteral("oʻzbek ўзбек 😀 text"), QString::fromUtf16(u"\u007F\u0080\u07FF\u0800\uFFFF")};
    QString controls;
    // Starts at U+0000, which does not end the text, since a QString carries its length.
    for (char16_t c = 0; c < 0x20; ++c)
        controls.append(QChar(c));
    texts << controls;
    QString broken = QStringLiteral("a");
    broken.append(QChar(0xD83D)); // a high surrogate alone, between texts
    broken.append(QStringLiteral("ў"));
    broken.append(QChar(0xDE00)); // a low surrogate alone
    broken.append(QLatin1Char('b'));
    broken.append(QChar(0xD83D)); // and one at the very end
    texts << broken;
    for (const QString& text : texts) {
        // The buffer is not empty at the start, so the test also shows that appendString adds to
        // it and leaves what is there.
        QByteArray out = "x";
        json::appendString(out, text);
        // The ordinary writer is the reference, so quotes, escapes and replaced surrogates must
        // come out the same by both ways.
        EXPECT_EQ(out, "x" + json::dump(Json(text))) << json::dump(Json(text)).toStdString();
    }
}
