#include <gtest/gtest.h>

#include "tamo/Json.h"

namespace tamo {
namespace {

TEST(JsonStringTest, EscapesWhatJsonNeedsAndKeepsTheRest) {
    const struct {
        std::string In;
        std::string Out;
    } cases[] = {
        {"", "\"\""},
        {"C:\\Program Files\\x.exe", "\"C:\\\\Program Files\\\\x.exe\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\tb\nc\rd\be\ff", "\"a\\tb\\nc\\rd\\be\\ff\""},
        {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
        {std::string("nul\0in", 6), "\"nul\\u0000in\""},
        {"/ stays", "\"/ stays\""},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\""},
        // Not UTF-8: a code-page byte, a lone continuation, an overlong '/', a surrogate, a cut sequence.
        {"caf\xE9", "\"caf\xEF\xBF\xBD\""},
        {"\x80x", "\"\xEF\xBF\xBDx\""},
        {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Out);
        const std::string json = JsonString(c.In);
        EXPECT_EQ(json, c.Out);
        EXPECT_TRUE(IsValidUtf8(json));
        const auto parsed = ParseJson(json);
        ASSERT_TRUE(parsed);
        if (IsValidUtf8(c.In)) {
            EXPECT_EQ(parsed->Text, c.In);  // what was valid comes back byte for byte
        }
    }
}

TEST(ParseJsonTest, ReadsObjectsStringsNumbersAndWords) {
    const auto value = ParseJson(
        " {\"a\":1,\"b\":-2.5e3,\"c\":\"x\\u00e9\\ud83d\\ude00\",\"d\":[true,false,null],\"e\":{},\"f\":[]} ");
    ASSERT_TRUE(value);
    ASSERT_EQ(value->Kind, TJsonValue::TKind::Object);
    ASSERT_EQ(value->Members.size(), 6u);
    EXPECT_EQ(value->Find("a")->Text, "1");
    EXPECT_DOUBLE_EQ(value->Find("b")->Number, -2500);
    EXPECT_EQ(value->Find("c")->Text, "x\xC3\xA9\xF0\x9F\x98\x80");
    ASSERT_EQ(value->Find("d")->Items.size(), 3u);
    EXPECT_TRUE(value->Find("d")->Items[0].Bool);
    EXPECT_TRUE(value->Find("d")->Items[2].IsNull());
    EXPECT_EQ(value->Find("missing"), nullptr);
}

TEST(ParseJsonTest, RefusesWhatIsNotExactlyOneJsonValue) {
    const char* cases[] = {
        "",
        "{",
        "{\"a\":1,}",
        "{\"a\":1}x",
        "{\"a\":1}{}",
        "{'a':1}",
        "{\"a\" 1}",
        "{\"a\":1,\"a\":2}",
        "[1,]",
        "01",
        "1.",
        "-",
        "1e",
        "tru",
        "\"raw\ttab\"",
        "\"bad \\x escape\"",
        "\"\\ud800 alone\"",
        "\"\\udc00\"",
        "\"\xE9\"",
        "\"unterminated",
    };
    for (const char* c : cases) {
        SCOPED_TRACE(c);
        EXPECT_FALSE(ParseJson(c));
    }
    EXPECT_FALSE(ParseJson(std::string(100, '[') + std::string(100, ']')));  // nesting bounded
    EXPECT_TRUE(ParseJson(std::string(20, '[') + std::string(20, ']')));
}

}  // namespace
}  // namespace tamo
