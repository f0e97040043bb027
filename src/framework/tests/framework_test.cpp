#include "framework/app.hpp"
#include "framework/bridge_script.hpp"
#include "framework/permissions.hpp"
#include "framework/shortcut.hpp"
#include "framework/single_instance.hpp"

#include <gtest/gtest.h>

using namespace tavrin::framework;

namespace {

std::vector<Capability> pages() {
    return {Capability{"pages",
                       {"main", "assist"},
                       {"window:allow-close", "window:allow-hide", "window:allow-start-dragging",
                        "process:allow-restart", "updater:allow-check", "updater:allow-download",
                        "updater:allow-install", "updater:allow-download-and-install", "event:default",
                        "print:default"}}};
}

TEST(Permissions, FrameworkCommandsOnlyForTheNamedWindows) {
    const auto caps = pages();
    for (const char* command : {"plugin:window|close", "plugin:window|hide", "plugin:window|start_dragging",
                                "plugin:process|restart", "plugin:updater|check", "plugin:updater|download",
                                "plugin:updater|install", "plugin:updater|download_and_install",
                                "plugin:event|emit", "plugin:print|document"}) {
        EXPECT_TRUE(check_framework_command(caps, "main", command)) << command;
        EXPECT_TRUE(check_framework_command(caps, "assist", command)) << command;
        auto other = check_framework_command(caps, "popup", command);
        ASSERT_FALSE(other) << command;
        EXPECT_EQ(other.error(), std::string(command) + " not allowed on window \"popup\"");
        EXPECT_FALSE(check_framework_command(caps, "Main", command));
    }
}

TEST(Permissions, UngrantedAndUnknownCommandsAreRefused) {
    auto caps = pages();
    caps[0].permissions.erase(caps[0].permissions.begin()); // no window close
    EXPECT_FALSE(check_framework_command(caps, "main", "plugin:window|close"));
    EXPECT_EQ(check_framework_command(caps, "main", "plugin:fs|read_file").error(),
              "command plugin:fs|read_file not found");
    EXPECT_TRUE(is_framework_command("plugin:event|emit"));
    EXPECT_FALSE(is_framework_command("desk_stop"));
}

TEST(Shortcuts, EqualCombinationsAreEqual) {
    auto a = Shortcut::make(MOD_CONTROL | MOD_ALT, 'q');
    EXPECT_EQ(a, Shortcut::make(MOD_ALT | MOD_CONTROL, 'Q'));
    EXPECT_NE(a, Shortcut::make(MOD_CONTROL | MOD_ALT | MOD_SHIFT, 'q'));
    EXPECT_NE(a.id, Shortcut::make(MOD_CONTROL | MOD_ALT, 'w').id);
    EXPECT_EQ(shortcut_text(a), "ctrl+alt+q");
}

TEST(SingleInstance, NoticeRoundTrips) {
    SecondStart n{{"/usr/bin/tavrin", "--assistant", "ملف عربي", "a\nb", ""}, "/home/u"};
    const std::string line = encode_notice(n);
    ASSERT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1); // one line, whatever the arguments hold
    EXPECT_EQ(*decode_notice(line), n);
}

TEST(SingleInstance, MalformedNoticesAreRefused) {
    for (const char* bad : {"", "[]", "{\"cwd\":\"/\"}", "{\"args\":[1]}", "{\"args\":\"x\"}", "not json"})
        EXPECT_FALSE(decode_notice(bad)) << bad;
    EXPECT_EQ(decode_notice("{\"args\":[\"t\"]}")->cwd, "");
    EXPECT_EQ(instance_socket_path("/run/user/1000", "eg.tavrin.pos"),
              "/run/user/1000/eg.tavrin.pos.instance");
}

TEST(Arguments, NameTheKeyAndTheCommand) {
    Invoke call{"cashier_hide", {{"hide", "yes"}, {"n", 3}}, "main", nullptr, nullptr};
    EXPECT_EQ(arg_bool(call, "hide").error(),
              "invalid args `hide` for command `cashier_hide`: expected a boolean");
    EXPECT_EQ(
        arg_string(call, "mode").error(),
        "invalid args `mode` for command `cashier_hide`: command cashier_hide missing required key mode");
    EXPECT_EQ(*arg_number(call, "n"), 3);
    EXPECT_EQ(not_found_text("desk_actt"), "command desk_actt not found");
}

TEST(Bridge, ScriptCarriesLabelAndKeyAsJsonStrings) {
    const std::string s = bridge_script("ma\"in", "k1");
    EXPECT_NE(s.find("const label = \"ma\\\"in\";"), std::string::npos);
    EXPECT_NE(s.find("const key = \"k1\";"), std::string::npos);
    EXPECT_EQ(dispatch_script("desk-stop", "null"),
              "window.__TAVRIN_IPC__ && window.__TAVRIN_IPC__.__dispatch(\"desk-stop\", null);");
}

TEST(Csp, DirectivesJoinInOrder) {
    std::vector<CspDirective> d{{"default-src", {"'self'"}}, {"img-src", {"'self'", "https:"}}};
    EXPECT_EQ(join_csp(d), "default-src 'self'; img-src 'self' https:");
}

} // namespace
