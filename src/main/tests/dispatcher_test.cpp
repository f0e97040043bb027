/*
 * Checks which command names the dispatcher takes, how it rejects bad arguments, and which route
 * each call follows. Each test drives `invoke_handler` or `invoke_now` with a fake application and
 * with bodies that count their calls, so a body reached by mistake shows up as a nonzero total.
 * The `call` helper builds the Invoke, runs the handler and collects the answer. Reading that
 * answer straight away works because the fake application runs posted and spawned jobs before
 * returning.
 */
#include "fakes.hpp"
#include "main/shell.hpp"

#include <gtest/gtest.h>

#include <optional>

using namespace tavrin::shell;
using tavrin::testing::FakeApp;
using json = nlohmann::json;

namespace {

struct Counting {
    int act = 0, shot = 0, save = 0, reveal = 0;
    std::vector<bool> stops;
    // The lambdas capture `this`, so the Counting object must stay alive and in place for as long
    // as the returned Bodies may be called.
    Bodies bodies() {
        return Bodies{
            [this](std::string_view, const json&) -> CommandResult { return ++act, json("OK"); },
            [this]() -> CommandResult {
                return ++shot, json{{"data", ""}, {"width", 1}, {"height", 1}};
            },
            [this](std::string_view, std::string_view,
                   std::string_view) -> std::expected<std::string, std::string> {
                return ++save, std::string("/home/u/Documents/Tavrin/designs/a.png");
            },
            [this](std::string_view) -> std::expected<void, std::string> {
                ++reveal;
                return std::unexpected(std::string("outside Tavrin folder"));
            },
            [this](bool on) { return stops.push_back(on), false; },
        };
    }
    // Stop calls are included, so zero proves that no body ran at all.
    int total() const { return act + shot + save + reveal + int(stops.size()); }
};

// Keeps two facts apart: whether the handler claimed the name, and whether it answered. An unknown
// name must leave `handled` false and `result` empty.
struct Answer {
    bool handled = false;
    std::optional<CommandResult> result;
};

// Sends one command from "main" through `invoke_handler`. With `whole_window` false the Invoke
// carries a null window while its label stays "main".
Answer call(FakeApp& app, Counting& c, const std::string& name, json args, bool whole_window = true) {
    // Static, so a reference kept by a job would still point to a live object; it is refilled on
    // each call so the counts go to the current Counting.
    static Bodies bodies;
    bodies = c.bodies();
    // Shared with the responder, which holds its own copy of the pointer, so the slot survives
    // wherever the Invoke is moved.
    auto answer = std::make_shared<std::optional<CommandResult>>();
    Invoke inv{name, std::move(args), "main", nullptr, [answer](CommandResult r) { *answer = std::move(r); }};
    if (whole_window) {
        // Adding again would replace the window and lose its state, so repeated calls on one
        // application reuse the first.
        if (!app.windows.contains("main")) app.add("main");
        inv.window = app.windows.at("main");
    }
    Answer a;
    a.handled = invoke_handler(app, inv, bodies);
    a.result = *answer;
    return a;
}

// Near misses of real names: an extra or missing letter, other case, a hyphen, a leading space,
// and the empty string. None may be claimed, answered or passed to a body.
TEST(Dispatcher, NamesMatchExactly) {
    for (std::string name : {"desk_actt", "Desk_act", "desk_ac", "DESK_STOP", "desk-stop", "deskstop",
                             " desk_stop", "", "open_Assistant", "cashier_hid"}) {
        FakeApp app;
        Counting c;
        auto a = call(app, c, name, json::object());
        EXPECT_FALSE(a.handled) << name;
        EXPECT_FALSE(a.result) << name;
        EXPECT_EQ(c.total(), 0) << name;
    }
}

// Each case has one argument missing or of the wrong type. The call is still claimed, but the
// answer is an error and neither a body nor a window is touched.
TEST(Dispatcher, BadArgumentsNeverReachABody) {
    struct Case {
        std::string name;
        json args;
        // The argument the error text must quote in backticks, next to the command name.
        std::string key;
    };
    // No conversion is accepted: "true" and 1 are both refused for `hide`, and `Hide` does not
    // count as `hide`. An array in place of the argument object is reported like a missing key.
    const std::vector<Case> cases{
        {"desk_act", json::object(), "name"},
        {"desk_act", {{"name", 5}, {"input", json::object()}}, "name"},
        {"desk_act", {{"name", "wait"}}, "input"},
        {"desk_mode", json::object(), "mode"},
        {"desk_mode", {{"mode", true}}, "mode"},
        {"cashier_hide", json::object(), "hide"},
        {"cashier_hide", {{"hide", "true"}}, "hide"},
        {"cashier_hide", {{"hide", 1}}, "hide"},
        {"cashier_hide", {{"Hide", true}}, "hide"},
        {"desk_save_file", {{"sub", "designs"}, {"name", "a.png"}}, "data"},
        {"desk_save_file", {{"sub", 1}, {"name", "a.png"}, {"data", ""}}, "sub"},
        {"desk_save_file", {{"sub", "designs"}, {"name", nullptr}, {"data", ""}}, "name"},
        {"desk_reveal", json::object(), "path"},
        {"desk_reveal", {{"path", json::array()}}, "path"},
        {"desk_reveal", json::array(), "path"},
    };
    for (const auto& k : cases) {
        FakeApp app;
        Counting c;
        auto a = call(app, c, k.name, k.args);
        ASSERT_TRUE(a.handled) << k.name;
        ASSERT_TRUE(a.result) << k.name;
        // The first dereference opens the optional, the second tests the expected: false means an
        // error was answered.
        ASSERT_FALSE(*a.result) << k.name << " " << k.args;
        const std::string& text = a.result->error();
        EXPECT_NE(text.find("`" + k.key + "`"), std::string::npos) << text;
        EXPECT_NE(text.find("`" + k.name + "`"), std::string::npos) << text;
        EXPECT_EQ(c.total(), 0) << k.name;
        std::erase_if(app.log, [](const std::string& s) { return s.empty(); });
        EXPECT_TRUE(app.log.empty()) << k.name;
    }
}

// `spawned` rises to 1 and then 2 for the action and the screenshot, and stays at 2 after
// `desk_stop`, which is answered without the pool.
TEST(Dispatcher, AsyncCommandsGoToThePool) {
    FakeApp app;
    Counting c;
    auto a = call(app, c, "desk_act", {{"name", "wait"}, {"input", {{"duration", 0}}}});
    EXPECT_EQ(app.spawned, 1);
    EXPECT_EQ(**a.result, "OK");
    a = call(app, c, "desk_screenshot", json::object());
    EXPECT_EQ(app.spawned, 2);
    EXPECT_EQ((**a.result)["width"], 1);
    a = call(app, c, "desk_stop", json::object());
    EXPECT_EQ(app.spawned, 2);
}

TEST(Dispatcher, StopAndResetAnswerNull) {
    FakeApp app;
    Counting c;
    EXPECT_EQ(**call(app, c, "desk_stop", json::object()).result, nullptr);
    EXPECT_EQ(**call(app, c, "desk_reset", json::object()).result, nullptr);
    // One value per command, in call order: stop stores true, reset stores false.
    EXPECT_EQ(c.stops, (std::vector<bool>{true, false}));
}

TEST(Dispatcher, OnlyTheFlagCommandsRunWhereTheyArrive) {
    // stop and reset are both taken at once, so they keep their order between themselves
    struct Case {
        std::string name;
        json args;
        bool at_once;
    };
    const std::vector<Case> cases{
        {"desk_stop", json::object(), true},
        {"desk_reset", json::object(), true},
        {"desk_mode", {{"mode", "full"}}, false},
        {"cashier_hide", {{"hide", true}}, false},
        {"desk_act", {{"name", "wait"}, {"input", json::object()}}, false},
        {"open_assistant", json::object(), false},
        {"desk_save_file", {{"sub", "a"}, {"name", "b"}, {"data", ""}}, false},
        {"nothing", json::object(), false},
    };
    for (const auto& k : cases) {
        FakeApp app;
        app.add("main");
        Counting c;
        static Bodies bodies;
        bodies = c.bodies();
        std::optional<CommandResult> answer;
        Invoke inv{k.name, k.args, "main", app.windows.at("main"), [&](CommandResult r) { answer = r; }};
        EXPECT_EQ(invoke_now(app, inv, bodies), k.at_once) << k.name;
        EXPECT_EQ(answer.has_value(), k.at_once) << k.name;
        // A refused call must leave no trace, because it can still go to `invoke_handler` later.
        // The unknown name "nothing" gets the same false as a known command that has to wait its
        // turn.
        if (!k.at_once) {
            EXPECT_EQ(c.total(), 0) << k.name;
            EXPECT_TRUE(app.log.empty()) << k.name;
            EXPECT_EQ(app.spawned, 0) << k.name;
        }
    }
}

// A body's value or error text must reach the caller unchanged. "Chat" is a string, so it passes
// the argument check and is refused later, as a mode.
TEST(Dispatcher, BodiesAnswerTheirValuesAndTexts) {
    FakeApp app;
    Counting c;
    auto saved = call(app, c, "desk_save_file", {{"sub", "designs"}, {"name", "a.png"}, {"data", "AA=="}});
    EXPECT_EQ(**saved.result, "/home/u/Documents/Tavrin/designs/a.png");
    auto reveal = call(app, c, "desk_reveal", {{"path", "/etc/passwd"}});
    EXPECT_EQ(reveal.result->error(), "outside Tavrin folder");
    auto mode = call(app, c, "desk_mode", {{"mode", "Chat"}});
    EXPECT_EQ(mode.result->error(), "bad mode");
}

// Both the window and the `mode` argument are missing here, so the error text shows which check
// comes first. With a window present, the same empty arguments produce the error that names
// `mode`.
TEST(Dispatcher, DeskModeNeedsAWholeWindowBeforeReadingTheMode) {
    FakeApp app;
    Counting c;
    auto a = call(app, c, "desk_mode", json::object(), false);
    EXPECT_EQ(a.result->error(), "current webview is not a WebviewWindow");
}

// The "main:" prefix in the log proves that the window carried by the call was the one changed.
TEST(Dispatcher, DeskModeReshapesTheCallingWindow) {
    FakeApp app;
    Counting c;
    auto a = call(app, c, "desk_mode", {{"mode", "full"}});
    EXPECT_EQ(**a.result, nullptr);
    EXPECT_EQ(app.log.front(), "main:always_on_top(off)");
}

// Success is seen by the new "assist" entry in the window map. In the second application
// `build_error` makes the build fail, and its text must come back word for word.
TEST(Dispatcher, OpenAssistantAnswersNullOrTheText) {
    FakeApp app;
    Counting c;
    EXPECT_EQ(**call(app, c, "open_assistant", json::object()).result, nullptr);
    EXPECT_TRUE(app.windows.contains("assist"));
    FakeApp broken;
    broken.build_error = "no display";
    EXPECT_EQ(call(broken, c, "open_assistant", json::object()).result->error(), "no display");
}

} // namespace
