// What the chat bot answers: commands, button presses, reports and pages,
// read from real stores.

#include "telegram_bot_fixture.h"

#include "core/database/box/box_store.h"
#include "core/database/employee_database.h"
#include "core/database/order_percent_database.h"
#include "core/database/product_database.h"
#include "core/services/logger_service.h"
#include "core/model/product_models/shopping_model.h"
#include "core/services/telegram/telegram_bot_handlers.h"

namespace {

using H = TelegramBotHandlers;

// Builds the order that the tests below vary. The id doubles as the order number, so "#o11" in a
// list and "order:o11" in its button carry the same text. The place and employee names hold HTML
// characters on purpose, so a reply that shows them unescaped fails its comparison.
Order botOrder(const QString& id, const QString& created, double price, const QString& status = "completed")
{
    Order o;
    o.id = id;
    o.createdDate = created;
    o.updatedDate = created;
    o.status = status;
    o.price = price;
    o.orderNumber = id;
    o.place.id = "t1";
    o.place.name = "Table <1>";
    o.employee.id = "e1";
    o.employee.fullname = "Ali & Vali";
    return o;
}

TEST(TelegramBotFormats, PricesQuantitiesAndDates)
{
    // Amounts are rounded to whole units before the thousands are grouped: 999.5 becomes 1000 and
    // so gains a space. Halves go away from zero, as -999.5 shows, and -0.4 must lose its minus
    // sign together with its fraction. NaN and infinity read as 0.
    const struct {
        double amount;
        const char* text;
    } prices[] = {
        {999.5, "1 000 UZS"},   {-1500, "-1 500 UZS"}, {1234567.6, "1 234 568 UZS"}, {-0.4, "0 UZS"},
        {0, "0 UZS"},           {100, "100 UZS"},      {-999.5, "-1 000 UZS"},       {NAN, "0 UZS"},
        {INFINITY, "0 UZS"},    {1000, "1 000 UZS"},
    };
    for (const auto& c : prices)
        EXPECT_EQ(H::_formatPrice(c.amount), QString::fromUtf8(c.text)) << c.amount;
    // Quantities keep one decimal, so 2.26 gives 2.3, but a whole number is shown without a
    // decimal part.
    EXPECT_EQ(H::_formatQuantity(2.26), "2.3");
    EXPECT_EQ(H::_formatQuantity(3), "3");
    EXPECT_EQ(H::_formatDate(DateTime::local(2026, 3, 5, 23, 59)), "05.03.2026");
}

TEST(TelegramBotFormats, DatesAndRangesAreReadAsTyped)
{
    // A day past the end of its month is not refused but rolls over: 32-01-2026 is read as 1
    // February. In a range line the time is optional, but once begun it needs hour and minute;
    // seconds and further words are dropped, so 18:00:59 gives 18:00.
    const struct {
        const char* text;
        bool withTime; // read as a range line
        std::optional<DateTime> expected;
    } cases[] = {
        {"31-03-2026", false, DateTime::local(2026, 3, 31)},
        {"31-3-2026", false, DateTime::local(2026, 3, 31)},
        {"32-01-2026", false, DateTime::local(2026, 2, 1)},
        {"31.03.2026", false, std::nullopt},
        {"31-03-2026 10:30", false, std::nullopt},
        {"31-03", false, std::nullopt},
        {"a-03-2026", false, std::nullopt},
        {"31-03-99999999", false, std::nullopt},
        {"25-03-2026", true, DateTime::local(2026, 3, 25)},
        {"25-03-2026 09:00", true, DateTime::local(2026, 3, 25, 9, 0)},
        {"30-03-2026 18:00:59", true, DateTime::local(2026, 3, 30, 18, 0)},
        {"30-03-2026 18:00 extra", true, DateTime::local(2026, 3, 30, 18, 0)},
        {"30-03-2026 18", true, std::nullopt},
        {"30-03-2026 aa:00", true, std::nullopt},
        {"30/03/2026", true, std::nullopt},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf8(c.text);
        // The flag picks the parser, and the two differ on purpose: a date with a time behind it
        // is refused by _parseDate but accepted by _parseDateTime.
        EXPECT_EQ(c.withTime ? H::_parseDateTime(text) : H::_parseDate(text), c.expected) << c.text;
    }
}

// Item buttons stand five to a row, then come the page buttons, then the navigation row. Page
// numbers in the callback data count from 0 while the labels count from 1, so the button labelled
// 2 sends orders_1.
TEST(TelegramBotFormats, PageButtonsAndNavigation)
{
    // Flattens the keyboard to one string per row, "label=data" for each button, so that a failed
    // comparison prints the whole layout readably.
    auto texts = [](const Json& rows) {
        QStringList out;
        for (const Json& row : rows) {
            QStringList r;
            for (const Json& b : row)
                r << json::asString(b["text"]) + "=" + json::asString(b["callback_data"]);
            out << r.join(' ');
        }
        return out;
    };
    // 11 items: two pages; the first shows ·1· and 2, then ❌ and ➡️.
    EXPECT_EQ(texts(H::_buildVkmPagination({"a:1", "a:2", "a:3", "a:4", "a:5", "a:6"}, 0, "orders", 2)),
              QStringList({"1=a:1 2=a:2 3=a:3 4=a:4 5=a:5", "6=a:6", "·1·=orders_0 2=orders_1",
                           "❌=orders_close ➡️=orders_1"}));
    // The last page has no ➡️; one page has no page row.
    EXPECT_EQ(texts(H::_buildVkmPagination({}, 1, "activity", 2)),
              QStringList({"1=activity_0 ·2·=activity_1", "⬅️=activity_0 ❌=activity_close"}));
    EXPECT_EQ(texts(H::_buildVkmPagination({}, 0, "activity", 1)), QStringList({"❌=activity_close"}));
    // 47 pages: ten rows of page buttons, none cut off.
    EXPECT_EQ(H::_buildVkmPagination({}, 3, "products", 47).size(), 11u);
}

class TelegramBotHandlersTest : public TelegramBotTest {
protected:
    void SetUp() override
    {
        // The base must run first: it stores the token and the allowed id 111 and sets the
        // server's default answers, all of which the bot's first poll depends on.
        TelegramBotTest::SetUp();
        startBot();
    }
    // The text of the last message sent.
    QString lastText() const { return json::asString(posted("sendMessage").last()["text"]); }
};

TEST_F(TelegramBotHandlersTest, ElevenOrdersMakeTwoPagesAndTheButtonsTurnThem)
{
    // The zero-padded number serves as both id and day of the month, giving eleven orders on
    // successive days. Only the newest, o11, is cancelled, so the first line of page 1 checks the
    // sort order and the status icon together.
    for (int i = 1; i <= 11; ++i)
        putOrder(botOrder(QStringLiteral("o%1").arg(i, 2, 10, QLatin1Char('0')),
                          QStringLiteral("2024-04-%1T10:00:00.000").arg(i, 2, 10, QLatin1Char('0')), 1000 * i,
                          i == 11 ? "cancelled" : "completed"));
    deliver(Json::array({privateMessage(1, 111, "📋 Buyurtmalar")}));

    // Copied, not bound to a reference: posted() builds a new list on each call, and its elements
    // are gone after this statement.
    const Json first = posted("sendMessage").last();
    const QStringList lines = json::asString(first["text"]).split('\n');
    EXPECT_EQ(lines[0], "📋 <b>Buyurtmalar</b> — 1/2");
    EXPECT_EQ(lines[2], "<b>1.</b> ❌ #o11 | 2024-04-11 | 11 000 UZS");
    // Title, blank line and ten orders: a page holds ten, which leaves o01 alone on page 2.
    EXPECT_EQ(lines.size(), 12);
    const Json& rows = first["reply_markup"]["inline_keyboard"];
    // Two rows of five order buttons, the page row and the navigation row. The assertion guards
    // the indexing below.
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[0][0], (Json{{"text", "1"}, {"callback_data", "order:o11"}}));
    EXPECT_EQ(rows[2], Json::array({Json{{"text", "·1·"}, {"callback_data", "orders_0"}},
                                    Json{{"text", "2"}, {"callback_data", "orders_1"}}}));
    EXPECT_EQ(rows[3], Json::array({Json{{"text", "❌"}, {"callback_data", "orders_close"}},
                                    Json{{"text", "➡️"}, {"callback_data", "orders_1"}}}));

    // ➡️ puts page 2 into the same message; ❌ deletes it; letters give page 1.
    deliver(Json::array({callback(2, 111, "orders_1", 41), callback(3, 111, "orders_x", 41),
                         callback(4, 111, "orders_close", 41)}));
    const QList<Json> edits = posted("editMessageText");
    // Three presses but two edits, since closing deletes the message instead of editing it.
    ASSERT_EQ(edits.size(), 2);
    EXPECT_EQ(edits[0]["chat_id"], "111");
    EXPECT_EQ(edits[0]["message_id"], 41);
    EXPECT_EQ(json::asString(edits[0]["text"]),
              "📋 <b>Buyurtmalar</b> — 2/2\n\n<b>1.</b> ✅ #o01 | 2024-04-01 | 1 000 UZS");
    EXPECT_EQ(edits[0]["reply_markup"]["inline_keyboard"].back()[0]["text"], "⬅️");
    EXPECT_TRUE(json::asString(edits[1]["text"]).startsWith("📋 <b>Buyurtmalar</b> — 1/2"));
    EXPECT_EQ(posted("deleteMessage"), QList<Json>({Json{{"chat_id", "111"}, {"message_id", 41}}}));
    // Every press was acknowledged first.
    EXPECT_EQ(posted("answerCallbackQuery").size(), 3);

    // The order's detail, its values escaped.
    deliver(Json::array({callback(5, 111, "order:o11"), callback(6, 111, "order:nope")}));
    // Order details arrive as new messages, not as edits of the list, so the last two sent are the
    // answers to these two presses.
    const QList<Json> sent = posted("sendMessage");
    EXPECT_EQ(json::asString(sent[sent.size() - 2]["text"]),
              "📋 <b>Buyurtma #o11</b>\n\n📅 Sana: 2024-04-11 10:00\n📍 Joy: Table &lt;1&gt;\n"
              "👤 Xodim: Ali &amp; Vali\nHolat: ❌ Bekor qilingan\n\n<b>Mahsulotlar:</b>\n\n"
              "💰 <b>Jami: 11 000 UZS</b>");
    EXPECT_EQ(lastText(), "Buyurtma topilmadi.");
}

TEST_F(TelegramBotHandlersTest, ADayReportCountsItsWholeDayAndNoMore)
{
    Percent service("service", 10);
    // The service percent applies to order a, whose place leaves it in force. Order b below opts
    // out through percentNull and brings a fixed place price instead.
    test::awaitTask(OrderPercentDatabase().set(service));
    Order a = botOrder("a", "2026-03-31T00:00:00.000", 1100);
    OrderItem line;
    line.product.id = "p1";
    line.product.name = "Tea";
    line.product.price = 150;
    line.product.percent = 50; // cost 100, margin 50
    line.amount = 2;
    a.products << line;
    putOrder(a);
    // Still open, yet it counts: sales are 1100 + 2200 = 3300. Its time lies in the day's last
    // second, after 23:59:59.000, so a day end cut to whole seconds would lose it.
    Order b = botOrder("b", "2026-03-31T23:59:59.500", 2200, "opened");
    b.place.percentNull = true;
    b.place.price = 5000;
    putOrder(b);
    // The large price makes a refunded order that slips into the totals impossible to miss.
    putOrder(botOrder("c", "2026-03-31T12:00:00.000", 99999, "refunded"));
    // The first instant after the day; the next order is the last millisecond before it. Together
    // they pin both borders of the report.
    putOrder(botOrder("d", "2026-04-01T00:00:00.000", 7000));
    putOrder(botOrder("e", "2026-03-30T23:59:59.999", 7000));
    // Purchases are subtracted from the net profit: 100 from products + 100 from percents + 5000
    // from the place - 300 = 4900. The sales total itself is no part of that sum.
    Shopping bought;
    bought.id = "s1";
    bought.createdDate = DateTime::local(2026, 3, 31, 15, 0);
    bought.totalPrice = 300;
    auto box = test::awaitTask(BoxStore::instance().open("shopping"));
    test::awaitTask(box->putJson("s1", bought.toMap()));

    deliver(Json::array({callback(1, 111, "pick_date")}));
    EXPECT_EQ(lastText(), "Sanani kiriting (format: <b>31-03-2026</b>):");
    // While the question waits, a menu word and a dotted date are answers
    // that cannot be read; the chat keeps waiting.
    deliver(Json::array({privateMessage(2, 111, "📋 Buyurtmalar"), privateMessage(3, 111, "31.03.2026"),
                         privateMessage(4, 111, "31-3-2026")}));
    const QList<Json> sent = posted("sendMessage");
    // The question, two refusals and the report. The third answer is accepted although its month
    // has one digit.
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(json::asString(sent[1]["text"]), "Noto'g'ri format. Qaytadan kiriting: <b>31-03-2026</b>");
    EXPECT_EQ(json::asString(sent[2]["text"]), "Noto'g'ri format. Qaytadan kiriting: <b>31-03-2026</b>");
    // a and b (the last half second of the day) count; c is refunded, d and
    // e belong to other days. Margin 2 × 150 × (1 − 100/150) = 100; service
    // part of a: 1100 × (1 − 100/110) = 100; b's place has no percent.
    EXPECT_EQ(json::asString(sent[3]["text"]), "📊 <b>Hisobot (31.03.2026)</b>\n\n"
                                               "📋 Buyurtmalar: <b>2</b> ta\n"
                                               "💰 Jami sotuv: <b>3 300 UZS</b>\n"
                                               "📦 Mahsulotlardan: <b>100 UZS</b>\n"
                                               "📊 Foizlardan: <b>100 UZS</b>\n"
                                               "🏪 Joy narxlaridan: <b>5 000 UZS</b>\n"
                                               "🛒 Xaridlar: <b>300 UZS</b>\n"
                                               "✅ Jami sof foyda: <b>4 900 UZS</b>");
    EXPECT_EQ(sent[3]["reply_markup"]["inline_keyboard"][0][1]["callback_data"], "pick_range");

    // The chat is back in menu mode.
    deliver(Json::array({privateMessage(5, 111, "31-03-2026")}));
    // The same kind of text that gave a report a moment ago now gets only the menu, because a
    // readable answer ends the waiting state.
    EXPECT_EQ(lastText(), "Quyidagi tugmalardan birini tanlang:");
}

TEST_F(TelegramBotHandlersTest, RangesOfDaysEndAtTheNextMidnightAndTypedTimesAreKept)
{
    // Each price is a different power of ten, so the digits of a total tell which orders were
    // counted: 11 111 means a to e, 110 means b and c.
    putOrder(botOrder("a", "2026-03-25T08:59:59.000", 1));
    putOrder(botOrder("b", "2026-03-25T09:00:00.000", 10));
    putOrder(botOrder("c", "2026-03-30T18:00:00.000", 100));
    putOrder(botOrder("d", "2026-03-30T18:00:01.000", 1000));
    putOrder(botOrder("e", "2026-03-30T23:59:59.900", 10000));
    putOrder(botOrder("f", "2026-03-31T00:00:00.000", 100000));

    auto reportOf = [&](qint64 id, const QString& answer) {
        deliver(Json::array({callback(id, 111, "pick_range"), privateMessage(id + 1, 111, answer)}));
        const QStringList lines = lastText().split('\n');
        return lines[0] + " " + lines[3];
    };
    // Without times the end day counts in full: e at 23:59:59.900 is in, f at the next midnight is
    // out. The blank line between the dates is skipped and a third line is ignored.
    EXPECT_EQ(reportOf(10, "25-03-2026\n\n30-03-2026\nignored"),
              "📊 <b>Hisobot (25.03.2026 — 30.03.2026)</b> 💰 Jami sotuv: <b>11 111 UZS</b>");
    // With typed times both ends are exact: b at 09:00 and c at 18:00 count, while a and d, one
    // second outside, do not.
    EXPECT_EQ(reportOf(20, "25-03-2026 09:00\n30-03-2026 18:00"),
              "📊 <b>Hisobot (25.03.2026 — 30.03.2026)</b> 💰 Jami sotuv: <b>110 UZS</b>");
    // A typed end of 00:00 cannot be told from a bare date, so it also covers the whole day: b, c,
    // d and e make 11 110.
    EXPECT_EQ(reportOf(30, "25-03-2026 09:00\n30-03-2026 00:00"),
              "📊 <b>Hisobot (25.03.2026 — 30.03.2026)</b> 💰 Jami sotuv: <b>11 110 UZS</b>");
    // A range that runs backwards is neither swapped nor refused; it gives a report with no sales.
    EXPECT_EQ(reportOf(40, "30-03-2026\n25-03-2026 12:00"),
              "📊 <b>Hisobot (30.03.2026 — 25.03.2026)</b> 💰 Jami sotuv: <b>0 UZS</b>");

    deliver(Json::array({callback(50, 111, "pick_range"), privateMessage(51, 111, "25-03-2026"),
                         privateMessage(52, 111, "25-03-2026\n30.03.2026")}));
    const QList<Json> sent = posted("sendMessage");
    // The two refusals differ: a single line means a date is missing, while two lines with an
    // unreadable date give the format message.
    EXPECT_EQ(json::asString(sent[sent.size() - 2]["text"]), "Ikki sanani yangi qatorda kiriting.");
    EXPECT_EQ(lastText(), "Noto'g'ri format. Qaytadan kiriting.");
    // The question stays open until a readable answer comes.
    deliver(Json::array({privateMessage(53, 111, "25-03-2026\n30-03-2026")}));
    EXPECT_TRUE(lastText().startsWith("📊 <b>Hisobot (25.03.2026 — 30.03.2026)</b>"));
}

TEST_F(TelegramBotHandlersTest, ListsOfProductsStaffAndActivityEscapeWhatTheyShow)
{
    // The two products cover a whole and a fractional stock, and an ampersand and a tag in the
    // name. The price 1500.4 must show as 1 500 in both lists.
    for (int i = 0; i < 2; ++i) {
        Product p;
        p.id = QStringLiteral("p%1").arg(i);
        p.name = i ? "Cake <i>big</i>" : "Tea & co";
        p.price = 1500.4;
        p.amount = i ? 2.26 : 3;
        p.measure = "kg";
        test::awaitTask(ProductDatabase().set(p));
    }
    Employee e;
    e.fullname = "<script>";
    e.roleName = "cashier";
    e.pincode = "4321";
    // The stored copy is needed, since e was given no id here; the order, the log entry and the
    // "emp:" button all refer to stored.id.
    const Employee stored = test::awaitTask(EmployeeDatabase().set(e));
    // Dated now, so that the order falls under today and not yesterday in the product and employee
    // statistics.
    Order o = botOrder("o1", DateTime::now().toIso8601(), 3000);
    o.employee.id = stored.id;
    OrderItem line;
    line.product.id = "p0";
    line.product.name = "Tea & co";
    line.amount = 2;
    o.products << line << line;
    putOrder(o);
    LoggerService::Entry entry;
    entry.actor = stored;
    test::awaitTask(LoggerService::save(ActionType::create, LogType::product, entry));

    deliver(Json::array({privateMessage(1, 111, "📦 Mahsulotlar"), privateMessage(2, 111, "🏪 Omborxona"),
                         privateMessage(3, 111, "👥 Xodimlar"), callback(4, 111, "prod:p0"),
                         callback(5, 111, "emp:" + stored.id), callback(6, 111, "prod:none"),
                         privateMessage(7, 111, "📝 Faollik")}));
    QStringList texts;
    for (const Json& b : posted("sendMessage"))
        texts << json::asString(b["text"]);
    // Each of the seven updates gives exactly one message, in the order delivered, so texts[i]
    // answers update i + 1.
    ASSERT_EQ(texts.size(), 7);
    EXPECT_EQ(texts[0], "📦 <b>Mahsulotlar</b> — 1/1\n\n<b>1.</b> Tea &amp; co — 1 500 UZS | Qoldiq: 3\n"
                        "<b>2.</b> Cake &lt;i&gt;big&lt;/i&gt; — 1 500 UZS | Qoldiq: 2.3");
    EXPECT_EQ(texts[1], "🏪 <b>Omborxona</b> — 1/1\n\n<b>1.</b> Tea &amp; co — 3 kg | 1 500 UZS\n"
                        "<b>2.</b> Cake &lt;i&gt;big&lt;/i&gt; — 2.3 kg | 1 500 UZS");
    EXPECT_EQ(texts[2], "👥 <b>Xodimlar</b>\n\n<b>1.</b> &lt;script&gt; (cashier)\n\nXodimni tanlang:");
    // The button carries the same data that the fifth update above sends as a press.
    EXPECT_EQ(posted("sendMessage")[2]["reply_markup"]["inline_keyboard"][0][0]["callback_data"],
              ("emp:" + stored.id).toStdString());
    // Two lines of the product in one order count twice.
    EXPECT_EQ(texts[3], "📦 <b>Tea &amp; co</b>\nNarxi: 1 500 UZS\nQoldiq: <b>3</b>\n\n"
                        "<b>Bugun:</b> 2 ta buyurtma | 4.0 dona\n<b>Kecha:</b> 0 ta | 0.0 dona\n"
                        "<b>Jami:</b> 2 ta | 4.0 dona");
    // Here the order counts once although it has two product lines: staff figures go by order,
    // product figures by line.
    EXPECT_EQ(texts[4], "👤 <b>&lt;script&gt;</b> (cashier)\n\n<b>Bugun:</b> 1 ta | 3 000 UZS\n"
                        "<b>Kecha:</b> 0 ta | 0 UZS\n<b>Jami:</b> 1 ta | 3 000 UZS");
    EXPECT_EQ(texts[5], "Mahsulot topilmadi.");
    // Only the hour is compared, and the rest of the line is checked from its end, so the minutes
    // may vary.
    EXPECT_TRUE(texts[6].startsWith("📝 <b>Faollik</b> — 1/1\n\n<b>1.</b> 01.05 09:")) << texts[6].toStdString();
    EXPECT_TRUE(texts[6].endsWith(" | &lt;script&gt; | create product")) << texts[6].toStdString();
}

TEST_F(TelegramBotHandlersTest, StartGreetsAndReportsTodayOtherTextsGetTheMenu)
{
    // The command must match exactly: with a bot name attached it is treated as other text. The
    // third update has neither text nor sender and still gets the menu.
    deliver(Json::array({privateMessage(1, 111, "/start"), privateMessage(2, 111, "/start@till_bot"),
                         Json{{"update_id", 3},
                              {"message", {{"message_id", 9}, {"chat", {{"id", 111}, {"type", "private"}}}}}}}));
    const QList<Json> sent = posted("sendMessage");
    // Three updates but four messages, because /start sends the greeting and then today's report.
    ASSERT_EQ(sent.size(), 4);
    EXPECT_EQ(json::asString(sent[0]["text"]),
              "Assalomu alaykum! Tavrix POS botiga xush kelibsiz.\nQuyidagi menyudan foydalaning:");
    EXPECT_EQ(sent[0]["reply_markup"]["keyboard"][2][1]["text"], "📝 Faollik");
    EXPECT_TRUE(json::asString(sent[1]["text"]).startsWith("📊 <b>Bugungi hisobot (01.05.2024)</b>"));
    EXPECT_EQ(json::asString(sent[2]["text"]), "Quyidagi tugmalardan birini tanlang:");
    EXPECT_EQ(json::asString(sent[3]["text"]), "Quyidagi tugmalardan birini tanlang:");
}

} // namespace
