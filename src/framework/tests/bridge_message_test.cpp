#include "framework/bridge_message.hpp"

#include <gtest/gtest.h>

using namespace tavrin::framework;

namespace {

// `depth` arrays, one inside the other: [[[...]]]
std::string nested(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

std::string message_with_args(const std::string& args) {
    return R"({"key":"k1","cmd":"desk_act","args":)" + args + "}";
}

struct Case {
    std::string name;
    std::string text;
    std::string error; // empty: the message is read
};

// the texts run to megabytes: name the case only
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

std::vector<Case> cases() {
    return {
        {"good", R"({"key":"k1","cmd":"desk_act","args":{"name":"wait"}})", ""},
        {"good without args", R"({"key":"k1","cmd":"desk_reset"})", ""},
        {"good with null args", R"({"key":"k1","cmd":"desk_reset","args":null})", ""},
        {"extra fields are ignored", R"({"key":"k1","cmd":"c","args":{},"x":[1,2]})", ""},
        {"brackets inside texts do not nest", message_with_args('"' + std::string(500, '[') + '"'), ""},
        {"escaped quotes keep the text open", message_with_args(R"("\"[[[[\\\"[[[[[")"), ""},
        {"args 10 deep", message_with_args(nested(10)), ""},
        {"args 64 deep", message_with_args(nested(64)), ""},
        {"args 65 deep", message_with_args(nested(65)), "nested too deep"},
        {"args 100,000 deep", message_with_args(nested(100'000)), "nested too deep"},
        {"args 300,000 deep objects", message_with_args([] {
             std::string s;
             for (int i = 0; i < 300'000; ++i)
                 s += "{\"a\":";
             return s + "0" + std::string(300'000, '}');
         }()),
         "nested too deep"},
        {"deep nesting in the key", R"({"key":)" + nested(1000) + R"(,"cmd":"c"})", "nested too deep"},
        {"deep nesting in a truncated text", std::string(100'000, '['), "nested too deep"},
        {"key a number", R"({"key":0,"cmd":"desk_reset"})", "key"},
        {"key null", R"({"key":null,"cmd":"desk_reset"})", "key"},
        {"key an array", R"({"key":["k1"],"cmd":"desk_reset"})", "key"},
        {"key an object", R"({"key":{"k1":1},"cmd":"desk_reset"})", "key"},
        {"key missing", R"({"cmd":"desk_reset"})", "key"},
        {"cmd missing", R"({"key":"k1","args":{}})", "cmd"},
        {"cmd a number", R"({"key":"k1","cmd":7})", "cmd"},
        {"cmd null", R"({"key":"k1","cmd":null})", "cmd"},
        {"cmd an array", R"({"key":"k1","cmd":["desk_reset"]})", "cmd"},
        {"not JSON", "{\"key\":", "not JSON"},
        {"empty", "", "not JSON"},
        {"invalid UTF-8", "{\"key\":\"k\xff\",\"cmd\":\"c\"}", "not JSON"},
        {"an array", R"(["k1","desk_reset"])", "not a JSON object"},
        {"a text", R"("desk_reset")", "not a JSON object"},
        {"oversized", message_with_args('"' + std::string(MAX_BRIDGE_MESSAGE_BYTES, 'A') + '"'), "too large"},
    };
}

class BridgeMessageRead : public testing::TestWithParam<Case> {};

TEST_P(BridgeMessageRead, ReadsOrRefusesWithAReason) {
    const Case& c = GetParam();
    auto read = read_bridge_message(c.text);
    if (c.error.empty()) {
        ASSERT_TRUE(read.has_value()) << read.error();
        EXPECT_EQ(read->key, "k1");
    } else {
        ASSERT_FALSE(read.has_value()) << "read as cmd " << read->cmd;
        EXPECT_NE(read.error().find(c.error), std::string::npos) << read.error();
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BridgeMessageRead, testing::ValuesIn(cases()), [](const auto& info) {
    std::string name;
    for (char ch : info.param.name)
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    return name;
});

TEST(BridgeMessage, KeepsCommandAndArguments) {
    auto read = read_bridge_message(R"({"key":"abc","cmd":"desk_mode","args":{"mode":"bubble","n":[1,2]}})");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->key, "abc");
    EXPECT_EQ(read->cmd, "desk_mode");
    EXPECT_EQ(read->args, nlohmann::json::parse(R"({"mode":"bubble","n":[1,2]})"));
    auto bare = read_bridge_message(R"({"key":"abc","cmd":"desk_reset"})");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->args, nlohmann::json::object());
}

TEST(BridgeMessage, AFileOfTheLargestSizeAsBase64IsRead) {
    // 30 MiB as base64 is 40 MiB of text
    const std::string data((30u << 20) / 3 * 4, 'Q');
    auto read = read_bridge_message(
        R"({"key":"k1","cmd":"desk_save_file","args":{"sub":"uploads","name":"a.bin","data":")" + data +
        "\"}}");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(read->args["data"].get_ref<const std::string&>().size(), data.size());
}

TEST(BridgeMessage, NestingDepthTable) {
    const std::vector<std::pair<std::string, int>> depths{
        {"", 0},
        {"1", 0},
        {"[]", 1},
        {"[[],[[]]]", 3},
        {R"({"a":{"b":[]}})", 3},
        {R"(["[[["])", 1},
        {R"(["\"[["])", 1},
        {R"(["\\",[]])", 2},
        {"]]]]", 0},
        {"]][[", 2},
    };
    for (const auto& [text, depth] : depths)
        EXPECT_EQ(json_nesting_depth(text, 100), depth) << text;
    // counting stops just past the limit
    EXPECT_EQ(json_nesting_depth(nested(1000), 10), 11);
}

} // namespace
