/*
 * Checks the framework's small text and decision functions without opening a window or a socket.
 * Inputs go straight in and results are compared with exact strings or with tables of cases. Much
 * of this text crosses a border, to a second process, to a page's script or to a page's error
 * handling, so a changed character here can matter to the other side.
 */
#include "framework/app.hpp"
#include "framework/bridge_script.hpp"
#include "framework/shortcut.hpp"
#include "framework/single_instance.hpp"

#include <gtest/gtest.h>

using namespace tavrin::framework;

namespace {

// Modifiers are combined as bits, so their order cannot matter, and the letter is folded to one
// case. The id has to differ as soon as the key does.
TEST(Shortcuts, EqualCombinationsAreEqual) {
    auto a = Shortcut::make(MOD_CONTROL | MOD_ALT, 'q');
    EXPECT_EQ(a, Shortcut::make(MOD_ALT | MOD_CONTROL, 'Q'));
    EXPECT_NE(a, Shortcut::make(MOD_CONTROL | MOD_ALT | MOD_SHIFT, 'q'));
    EXPECT_NE(a.id, Shortcut::make(MOD_CONTROL | MOD_ALT, 'w').id);
    EXPECT_EQ(shortcut_text(a), "ctrl+alt+q");
}

TEST(SingleInstance, NoticeRoundTrips) {
    // The arguments include non-Latin text, a line break and an empty string, all of which must
    // come back unchanged.
    SecondStart n{{"/usr/bin/app", "--other", "ملف عربي", "a\nb", ""}, "/home/u"};
    const std::string line = encode_notice(n);
    ASSERT_EQ(line.back(), '\n');
    // The line break inside "a\nb" has to be escaped, because the first raw one marks the end of
    // the notice for the reader.
    EXPECT_EQ(line.find('\n'), line.size() - 1); // one line, whatever the arguments hold
    EXPECT_EQ(*decode_notice(line), n);
}

TEST(SingleInstance, MalformedNoticesAreRefused) {
    // In turn: nothing at all, a list at the top, no args, an argument that is not a string, args
    // that is no list, and text that is not JSON.
    for (const char* bad : {"", "[]", "{\"cwd\":\"/\"}", "{\"args\":[1]}", "{\"args\":\"x\"}", "not json"})
        EXPECT_FALSE(decode_notice(bad)) << bad;
    // The working folder is optional and comes out empty when it is left out; only args is
    // required.
    EXPECT_EQ(decode_notice("{\"args\":[\"t\"]}")->cwd, "");
    EXPECT_EQ(instance_socket_path("/run/user/1000", "org.example.app"),
              "/run/user/1000/org.example.app.instance");
}

// A value of the wrong type and a missing key get different endings after the same opening. The
// text "yes" is not converted to a boolean.
TEST(Arguments, NameTheKeyAndTheCommand) {
    Invoke call{"set_hidden", {{"hide", "yes"}, {"n", 3}}, "main", nullptr, nullptr};
    EXPECT_EQ(arg_bool(call, "hide").error(),
              "invalid args `hide` for command `set_hidden`: expected a boolean");
    EXPECT_EQ(arg_string(call, "mode").error(),
              "invalid args `mode` for command `set_hidden`: command set_hidden missing required key mode");
    EXPECT_EQ(*arg_number(call, "n"), 3);
    EXPECT_EQ(not_found_text("desk_actt"), "command desk_actt not found");
}

// Values are put into the script as JSON strings, so the quote in the label arrives escaped and
// cannot end the literal early.
TEST(Bridge, ScriptCarriesLabelKeyAndNamesAsJsonStrings) {
    AppNames names;
    names.bridge_global = "__SHOP_IPC__";
    names.bridge_handler = "shop";
    const std::string s = bridge_script(names, "ma\"in", "k1");
    EXPECT_NE(s.find("const label = \"ma\\\"in\";"), std::string::npos);
    EXPECT_NE(s.find("const key = \"k1\";"), std::string::npos);
    EXPECT_NE(s.find("const global = \"__SHOP_IPC__\";"), std::string::npos);
    EXPECT_NE(s.find("messageHandlers[\"shop\"]"), std::string::npos);
    // The payload is inserted as JSON source, so null stays unquoted. The && keeps the script from
    // throwing on a page where the global does not exist.
    EXPECT_EQ(dispatch_script(names, "stopped", "null"),
              "window[\"__SHOP_IPC__\"] && window[\"__SHOP_IPC__\"].__dispatch(\"stopped\", null);");
}

TEST(Names, NeutralByDefault) {
    AppNames names;
    EXPECT_EQ(page_origin(names), "app://app/");
    EXPECT_TRUE(names.print_dir_variable.empty());
    EXPECT_TRUE(names.capture_variable.empty());
}

// Without automation the devices are the real ones whatever the value says. Under automation only
// the exact text "system" asks for them; another case or a trailing space still gives the mock.
TEST(Capture, MockDevicesUnderAutomationUnlessTheSystemsAreAsked) {
    struct Case {
        bool automation;
        const char* value;
        bool mock;
    };
    for (const Case& c : std::vector<Case>{{false, nullptr, false},
                                           {false, "system", false},
                                           {true, nullptr, true},
                                           {true, "", true},
                                           {true, "mock", true},
                                           {true, "System", true},
                                           {true, "system ", true},
                                           {true, "system", false}})
        EXPECT_EQ(uses_mock_capture(c.automation, c.value), c.mock)
            << c.automation << " " << (c.value ? c.value : "(unset)");
}

// The render node decides only while the variable is unset. Once it is set, CPU painting is not
// asked for here, not even with "0" and no render node.
TEST(Painting, OnTheCpuOnlyWithoutARenderNodeAndUnlessTheVariableSays) {
    struct Case {
        bool render_node;
        const char* value;
        bool cpu;
    };
    for (const auto& c : std::vector<Case>{{false, nullptr, true},
                                           {true, nullptr, false},
                                           {false, "0", false},
                                           {false, "1", false},
                                           {true, "1", false}})
        EXPECT_EQ(asks_cpu_painting(c.render_node, c.value), c.cpu)
            << c.render_node << " " << (c.value ? c.value : "(unset)");
}

// Sources are joined by spaces and directives by "; ", with nothing after the last one.
TEST(Csp, DirectivesJoinInOrder) {
    std::vector<CspDirective> d{{"default-src", {"'self'"}}, {"img-src", {"'self'", "https:"}}};
    EXPECT_EQ(join_csp(d), "default-src 'self'; img-src 'self' https:");
}

} // namespace
