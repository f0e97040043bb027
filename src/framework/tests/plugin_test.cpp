/*
 * Runs page commands through the plugin table against the fake runtime. command_table collects the
 * plugins' commands, check looks one up and compares its permission with the capabilities of the
 * calling window, and the body does the work and answers through the responder. Tests grant
 * permissions by filling rt.cfg.capabilities after the table is built. Work posted to the main
 * thread stays in rt.posted until a test runs it, which makes the order of answers and effects
 * visible.
 */
#include "fake_runtime.hpp"
#include "framework/plugin.hpp"
#include "framework/updater.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace tavrin::framework;
using tavrin::framework::testing::FakeRuntime;
using tavrin::framework::testing::grant_all;
using json = nlohmann::json;

namespace {

// The core list brings the window, event and print commands; the updater and process plugins have
// to be named.
PluginList all_plugins() {
    return with_core_plugins({std::make_shared<UpdaterPlugin>(), std::make_shared<ProcessPlugin>()});
}

// An empty result means that no answer has come. A present one holds either the JSON value or an
// error text, which is why the tests dereference twice to reach the value.
struct Answer {
    std::optional<CommandResult> result;
};

// Runs one framework command of the table as the page of `label` calls it.
Answer run(FakeRuntime& rt, const CommandTable& table, const std::string& name, json args,
           const std::string& label = "main") {
    Answer a;
    Invoke call{name, std::move(args), label, rt.get_window(label), [&a](CommandResult r) { a.result = r; }};
    // The check comes first, as for a real page. A refusal becomes the answer and the body does
    // not run.
    auto command = table.check(rt.cfg.capabilities, label, name);
    if (!command) {
        a.result = std::unexpected(command.error());
        return a;
    }
    (*command)->body(rt, call);
    return a;
}

TEST(PluginTable, EachPluginRegistersItsCommandsWithTheirPermissions) {
    FakeRuntime rt;
    const auto table = command_table(all_plugins(), rt.cfg);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"plugin:window|close", "window:allow-close"},
        {"plugin:window|hide", "window:allow-hide"},
        {"plugin:window|start_dragging", "window:allow-start-dragging"},
        {"plugin:event|emit", "event:default"},
        {"plugin:print|document", "print:default"},
        {"plugin:updater|check", "updater:allow-check"},
        {"plugin:updater|download", "updater:allow-download"},
        {"plugin:updater|install", "updater:allow-install"},
        {"plugin:updater|download_and_install", "updater:allow-download-and-install"},
        {"plugin:process|restart", "process:allow-restart"},
    };
    // Equal counts together with the lookups below rule out an extra command that the list does
    // not mention. ASSERT stops here, before the lookups, when the count is off.
    ASSERT_EQ(table.commands().size(), expected.size());
    for (const auto& [name, permission] : expected) {
        const auto* c = table.find(name);
        ASSERT_NE(c, nullptr) << name;
        EXPECT_EQ(c->permission, permission) << name;
    }
}

// Leaving a plugin out removes its commands altogether, so a page gets "not found" for them and no
// permission can bring them back.
TEST(PluginTable, OnlyRegisteredPluginsGiveCommands) {
    FakeRuntime rt;
    const auto table = command_table(with_core_plugins({}), rt.cfg);
    EXPECT_NE(table.find("plugin:window|close"), nullptr);
    EXPECT_EQ(table.find("plugin:process|restart"), nullptr);
    EXPECT_EQ(table.find("plugin:updater|check"), nullptr);
}

TEST(PluginTable, UnknownAndRefusedCommands) {
    FakeRuntime rt;
    const auto table = command_table(all_plugins(), rt.cfg);
    auto cap = grant_all(table, {"main", "side"});
    // Takes away a single permission, so close is known but refused while the other commands stay
    // granted.
    std::erase(cap.permissions, "window:allow-close");
    rt.cfg.capabilities = {cap};
    struct Case {
        std::string label;
        std::string command;
        std::optional<std::string> refusal; // none: granted
    };
    // A command that does not exist is "not found" whatever the window; one that exists but is not
    // granted is "not allowed" and names the window. Labels and command names are compared
    // exactly, so "Main" and "Close" match nothing.
    const std::vector<Case> cases{
        {"main", "plugin:window|hide", std::nullopt},
        {"side", "plugin:event|emit", std::nullopt},
        {"main", "plugin:window|close", "plugin:window|close not allowed on window \"main\""},
        {"popup", "plugin:event|emit", "plugin:event|emit not allowed on window \"popup\""},
        {"Main", "plugin:window|hide", "plugin:window|hide not allowed on window \"Main\""},
        {"main", "plugin:fs|read_file", "command plugin:fs|read_file not found"},
        {"main", "plugin:window|Close", "command plugin:window|Close not found"},
        {"main", "plugin:window|", "command plugin:window| not found"},
    };
    for (const auto& c : cases) {
        auto r = table.check(rt.cfg.capabilities, c.label, c.command);
        if (!c.refusal) {
            EXPECT_TRUE(r) << c.label << " " << c.command;
        } else {
            ASSERT_FALSE(r) << c.label << " " << c.command;
            EXPECT_EQ(r.error(), *c.refusal);
        }
    }
    // Commands of the application carry no "plugin:" prefix, and desk_stop is therefore not taken
    // for one of the framework's.
    EXPECT_TRUE(is_framework_command("plugin:event|emit"));
    EXPECT_FALSE(is_framework_command("desk_stop"));
}

TEST(PluginCommands, WindowEventPrintAndProcessDoTheirWork) {
    FakeRuntime rt;
    const auto table = command_table(all_plugins(), rt.cfg);
    rt.cfg.capabilities = {grant_all(table, {"main", "side"})};
    rt.add("main");
    rt.add("side");

    // Without a label in the arguments the command acts on the window that called it; the next
    // call names another window.
    EXPECT_EQ(**run(rt, table, "plugin:window|hide", json::object()).result, nullptr);
    EXPECT_EQ(**run(rt, table, "plugin:window|start_dragging", {{"label", "side"}}).result, nullptr);
    EXPECT_EQ(run(rt, table, "plugin:window|hide", {{"label", "gone"}}).result->error(), "window not found");
    // close answers first, then closes on the main thread
    EXPECT_EQ(**run(rt, table, "plugin:window|close", {{"label", "side"}}).result, nullptr);
    // The close has been answered but is not in the log yet, because it is only waiting in
    // rt.posted.
    EXPECT_EQ(rt.log, (std::vector<std::string>{"main:hide", "side:start_dragging"}));
    ASSERT_EQ(rt.posted.size(), 1u);
    rt.posted[0]();
    EXPECT_EQ(rt.log.back(), "side:close");

    EXPECT_EQ(**run(rt, table, "plugin:event|emit", {{"event", "lang"}, {"payload", "en"}}).result, nullptr);
    ASSERT_EQ(rt.emitted.size(), 1u);
    EXPECT_EQ(rt.emitted[0], (std::pair<std::string, json>{"lang", "en"}));
    EXPECT_EQ(
        run(rt, table, "plugin:event|emit", json::object()).result->error(),
        "invalid args `event` for command `plugin:event|emit`: command plugin:event|emit missing required "
        "key event");

    // No lang is given, so the recorded job ends with the width.
    EXPECT_EQ(**run(rt, table, "plugin:print|document", {{"html", "<p>"}, {"width_mm", 80}}).result, nullptr);
    EXPECT_EQ(rt.prints, (std::vector<std::string>{"main:<p>:80"}));
    // Zero, a negative width and one just above 1000 are refused with the same text.
    for (json bad : {json(0), json(-5), json(1001)})
        EXPECT_EQ(
            run(rt, table, "plugin:print|document", {{"html", "x"}, {"width_mm", bad}}).result->error(),
            "invalid args `width_mm` for command `plugin:print|document`: expected a paper width in mm");
    // the dialog's language rides along; null is the program's own; anything else is refused
    EXPECT_EQ(
        **run(rt, table, "plugin:print|document", {{"html", "<p>"}, {"width_mm", 58}, {"lang", "ar"}}).result,
        nullptr);
    EXPECT_EQ(
        **run(rt, table, "plugin:print|document", {{"html", "<p>"}, {"width_mm", 58}, {"lang", nullptr}})
              .result,
        nullptr);
    EXPECT_EQ(rt.prints, (std::vector<std::string>{"main:<p>:80", "main:<p>:58:ar", "main:<p>:58"}));
    // A number, a code with a colon in it and an empty string are refused, although null and a
    // missing lang are accepted.
    for (json bad : {json(7), json("ar:en"), json("")})
        EXPECT_EQ(run(rt, table, "plugin:print|document", {{"html", "x"}, {"width_mm", 80}, {"lang", bad}})
                      .result->error(),
                  "invalid args `lang` for command `plugin:print|document`: expected a language code");
    // Still the three good jobs: the refused calls failed before they reached the printer.
    EXPECT_EQ(rt.prints.size(), 3u);

    EXPECT_EQ(**run(rt, table, "plugin:process|restart", json::object()).result, nullptr);
    EXPECT_EQ(rt.restarts, 1);
}

TEST(ProcessPlugin, RestartAnswersThePageBeforeTheLoopIsToldToEnd) {
    FakeRuntime rt;
    rt.add("main");
    const auto table = command_table(all_plugins(), rt.cfg);
    rt.cfg.capabilities = {grant_all(table, {"main"})};
    std::optional<CommandResult> answer;
    bool answered_before = false;
    // The hook runs at the moment of the restart and notes whether the page has its answer by
    // then. Looking only after the call could not tell the two orders apart.
    rt.on_restart = [&] { answered_before = answer.has_value(); };
    Invoke call{"plugin:process|restart", json::object(), "main", rt.get_window("main"),
                [&](CommandResult r) { answer = r; }};
    (*table.check(rt.cfg.capabilities, "main", call.name))->body(rt, call);
    EXPECT_TRUE(answered_before);
    // Both layers are checked before the value is read: an answer came, and it is not an error.
    ASSERT_TRUE(answer && *answer);
    EXPECT_EQ(**answer, nullptr);
}

// The plugin lives on the stack and is lent to the table through a shared pointer whose deleter
// does nothing. The test can so ask the same object afterwards, and nothing tries to delete it.
TEST(UpdaterPlugin, RestartProgramOfACopyNotInstalledIsItsOwn) {
    // the test binary runs from the build folder: not an installed layout
    UpdaterPlugin plugin;
    FakeRuntime rt;
    (void)command_table({std::shared_ptr<Plugin>(&plugin, [](Plugin*) {})}, rt.cfg);
    // No value means there is no installed program to start in place of the running one.
    EXPECT_EQ(plugin.restart_program(), std::nullopt);
    EXPECT_EQ(plugin.restart_failed(), std::nullopt);
}

TEST(Updater, WithoutAFeedOffersNoUpdateAndInstallsNothing) {
    FakeRuntime rt;
    const auto table = command_table(all_plugins(), rt.cfg);
    rt.cfg.capabilities = {grant_all(table, {"main"})};
    // Having no update is a successful answer of null, not an error. Only the commands that need
    // an update fail.
    EXPECT_EQ(**run(rt, table, "plugin:updater|check", json::object()).result, nullptr);
    for (const char* c :
         {"plugin:updater|download", "plugin:updater|install", "plugin:updater|download_and_install"}) {
        // The posted jobs are taken out of the runtime before they run, so a job that posts
        // another does not change the list being walked, and the next command starts with an empty
        // one.
        auto a = run(rt, table, c, json::object());
        // the download's answer waits behind its progress events on the main thread
        for (auto& job : std::exchange(rt.posted, {}))
            job();
        ASSERT_TRUE(a.result) << c;
        EXPECT_EQ(a.result->error(), "no update available") << c;
    }
    EXPECT_EQ(update_json(std::nullopt), nullptr);
    // The page gets the two versions, the notes and the date. The last two fields of the update,
    // the address and "s", are left out of the JSON.
    EXPECT_EQ(update_json(Update{"1.3.0", "1.2.4", "n", "d", "https://x/p", "s"}),
              (json{{"version", "1.3.0"}, {"current_version", "1.2.4"}, {"notes", "n"}, {"pub_date", "d"}}));
}

} // namespace
