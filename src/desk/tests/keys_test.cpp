#include "desk/keys.hpp"
#include "fakes.hpp"

#include <gtest/gtest.h>

using namespace tavrin::desk;
using tavrin::desk::testing::key_text;

namespace {
// Keys joined with " ", or the error text.
std::string combo(std::string_view text) {
    auto r = parse_key_combo(text);
    if (!r) return "error: " + r.error();
    std::string out;
    for (const auto& k : *r) {
        if (!out.empty()) out += ' ';
        out += key_text(k);
    }
    return out;
}
} // namespace

struct ComboCase {
    std::string text;
    std::string want;
};

class KeyCombos : public ::testing::TestWithParam<ComboCase> {};

TEST_P(KeyCombos, Parse) {
    EXPECT_EQ(combo(GetParam().text), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Table, KeyCombos,
    ::testing::Values(
        ComboCase{"Ctrl + Shift + T", "Control Shift t"}, ComboCase{"CTRL+c", "Control c"},
        ComboCase{"ctrl+C", "Control c"}, ComboCase{"ctrl+", "Control"}, ComboCase{"+ctrl", "Control"},
        ComboCase{"ctrl++c", "Control c"}, ComboCase{"+", ""}, ComboCase{"", ""},
        ComboCase{"ctrl+ +c", "error: unknown key: "}, ComboCase{"Enter", "Enter"},
        ComboCase{"KP_ENTER", "Enter"}, ComboCase{"return", "Enter"},
        ComboCase{"Super_R", "error: unknown key: Super_R"}, ComboCase{"é", "é"}, ComboCase{"Ä", "Ä"},
        ComboCase{"ab", "error: unknown key: ab"}, ComboCase{"ctrl+zz", "error: unknown key: zz"},
        ComboCase{"f13", "error: unknown key: f13"}, ComboCase{"pgup", "error: unknown key: pgup"},
        ComboCase{"plus", "error: unknown key: plus"}, ComboCase{"Page_Down", "PgDn"},
        ComboCase{"prior", "PgUp"}, ComboCase{"next", "PgDn"},
        ComboCase{"esc+del+insert", "Escape Delete Insert"}, ComboCase{"F12", "F12"},
        ComboCase{"alt_r+control_r+shift_l", "Alt Control Shift"},
        ComboCase{"win+cmd+meta+super+super_l", "Meta Meta Meta Meta Meta"},
        ComboCase{"Caps_Lock", "CapsLock"}, ComboCase{"capslock", "CapsLock"}, ComboCase{"/", "/"},
        ComboCase{"ش", "ش"}, ComboCase{"7", "7"},
        // Unicode white space is trimmed from each part, and only there.
        ComboCase{"\u00a0ctrl\u3000+\u2003a\u00a0", "Control a"}, ComboCase{"\tspace\n", "Space"},
        ComboCase{"  X  ", "x"}, ComboCase{"e n", "error: unknown key: e n"}));

TEST(KeyCombos, SixteenKeysAtMost) {
    std::string sixteen = "a";
    for (int i = 1; i < 16; ++i)
        sixteen += "+a";
    EXPECT_EQ(parse_key_combo(sixteen)->size(), 16u);
    EXPECT_EQ(parse_key_combo(sixteen + "+a").error(), "too many keys");
    // empty parts are no keys
    EXPECT_EQ(parse_key_combo(sixteen + "+++").value().size(), 16u);
}

TEST(KeyName, ErrorKeepsTheCaseOfTheTrimmedText) {
    EXPECT_EQ(parse_key_name("  FooBar ").error(), "unknown key: FooBar");
    EXPECT_EQ(parse_key_name("   ").error(), "unknown key: ");
}
