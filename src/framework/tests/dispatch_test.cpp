#include "fake_runtime.hpp"
#include "framework/dispatch.hpp"
#include "framework/exclusive.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>

using namespace tavrin::framework;
using tavrin::framework::testing::FakeRuntime;
using tavrin::framework::testing::grant_all;
using json = nlohmann::json;

namespace {

TEST(Exclusive, AThrowingJobLeavesNothingBusy) {
    Exclusive ex;
    std::vector<std::string> ran;
    EXPECT_THROW(ex.run([&] {
        ex.run([&] { ran.push_back("queued behind the failing job"); });
        throw std::runtime_error("boom");
    }),
                 std::runtime_error);
    EXPECT_FALSE(ex.busy());
    EXPECT_EQ(ex.queued(), 0u);
    EXPECT_EQ(ran, (std::vector<std::string>{"queued behind the failing job"}));
    ex.run([&] { ran.push_back("next"); });
    EXPECT_EQ(ran.back(), "next"); // ran at once: not deferred behind a stuck flag
}

TEST(Exclusive, JobsArrivingMeanwhileRunAfterInOrder) {
    Exclusive ex;
    std::vector<int> order;
    ex.run([&] {
        ex.run([&] { order.push_back(2); });
        ex.run([&] {
            order.push_back(3);
            ex.run([&] { order.push_back(4); });
        });
        order.push_back(1);
    });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

constexpr const char* KEY = "k";

std::string message(const std::string& cmd, json args = json::object()) {
    return json{{"key", KEY}, {"cmd", cmd}, {"args", std::move(args)}}.dump();
}

struct Fixture {
    FakeRuntime rt;
    std::atomic<bool> stop{false};
    std::vector<std::string> handled;
    std::vector<std::string> shortcut_events;
    std::unique_ptr<Dispatcher> dispatcher;

    explicit Fixture(PluginList extra = {}) {
        rt.add("main");
        Dispatcher::Handlers handlers;
        handlers.immediate = [this](App&, Invoke& call) {
            if (call.name != "stop") return false;
            stop.exchange(true);
            call.respond(nullptr);
            return true;
        };
        handlers.handler = [this](App& app, Invoke& call) {
            if (call.name == "boom") throw std::runtime_error("broken body");
            if (call.name == "mode") {
                // a window operation that waits for the window manager
                (void)app.get_window(call.label)->maximize();
                handled.push_back("mode");
                call.respond(nullptr);
                return true;
            }
            if (call.name == "echo") {
                handled.push_back("echo");
                call.respond(call.args);
                return true;
            }
            return false;
        };
        auto shortcut = std::make_shared<GlobalShortcutPlugin>(
            [this](App& app, const Shortcut&, ShortcutState state) {
                if (state == ShortcutState::pressed) (void)app.emit("stopped", nullptr);
            },
            [this](App&, const Shortcut&, ShortcutState state) {
                if (state == ShortcutState::pressed) stop.exchange(true);
            });
        PluginList plugins = with_core_plugins(extra);
        plugins.push_back(shortcut);
        dispatcher = std::make_unique<Dispatcher>(rt, plugins, handlers, KEY);
        rt.cfg.capabilities = {grant_all(dispatcher->table(), {"main"})};
    }

    std::optional<CommandResult> send(const std::string& text, bool ours = true,
                                      const std::string& label = "main") {
        auto answer = std::make_shared<std::optional<CommandResult>>();
        dispatcher->message(label, rt.get_window(label), ours, text, [answer](CommandResult r) {
            ASSERT_FALSE(answer->has_value()) << "answered twice";
            *answer = std::move(r);
        });
        return *answer;
    }
};

TEST(Dispatch, RefusesWhatIsNotOurs) {
    Fixture f;
    // a wrong shape says what is wrong; a wrong key is refused without saying why
    const std::vector<std::pair<std::string, std::string>> cases{
        {"not json", "message is not JSON"},
        {"[]", "message is not a JSON object"},
        {json{{"cmd", "echo"}}.dump(), "message key is missing or not a text"},
        {json{{"key", "other"}, {"cmd", "echo"}}.dump(), "command refused"},
        {json{{"key", KEY}}.dump(), "message cmd is missing or not a text"},
        {json{{"key", KEY}, {"cmd", 5}}.dump(), "message cmd is missing or not a text"},
        {json{{"key", 0}, {"cmd", "echo"}}.dump(), "message key is missing or not a text"},
    };
    for (const auto& [bad, why] : cases) {
        auto a = f.send(bad);
        ASSERT_TRUE(a) << bad;
        EXPECT_EQ(a->error(), why) << bad;
    }
    EXPECT_EQ(f.send(message("echo"), false)->error(), "command refused");
    EXPECT_TRUE(f.handled.empty());
}

TEST(Dispatch, RoutesToPluginsAndTheProgram) {
    Fixture f;
    EXPECT_EQ(**f.send(message("echo", {{"a", 1}})), (json{{"a", 1}}));
    EXPECT_EQ(f.send(message("nothing"))->error(), "command nothing not found");
    EXPECT_EQ(f.send(message("plugin:nothing|here"))->error(), "command plugin:nothing|here not found");
    EXPECT_EQ(**f.send(message("plugin:window|hide")), nullptr);
    EXPECT_EQ(f.rt.log, (std::vector<std::string>{"main:hide"}));
    // only a registered process plugin gives restart
    EXPECT_EQ(f.send(message("plugin:process|restart"))->error(), "command plugin:process|restart not found");
    Fixture g({std::make_shared<ProcessPlugin>()});
    EXPECT_EQ(**g.send(message("plugin:process|restart")), nullptr);
    EXPECT_EQ(g.rt.restarts, 1);
}

TEST(Dispatch, APermissionNotGrantedIsRefused) {
    Fixture f;
    std::erase(f.rt.cfg.capabilities[0].permissions, "window:allow-hide");
    EXPECT_EQ(f.send(message("plugin:window|hide"))->error(),
              "plugin:window|hide not allowed on window \"main\"");
    f.rt.add("other");
    EXPECT_EQ(f.send(message("plugin:event|emit", {{"event", "x"}}), true, "other")->error(),
              "plugin:event|emit not allowed on window \"other\"");
    EXPECT_TRUE(f.rt.log.empty());
}

TEST(Dispatch, AThrowingBodyIsAnsweredAndTheNextCallRuns) {
    Fixture f;
    auto a = f.send(message("boom"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->error(), "internal error: broken body");
    EXPECT_FALSE(f.dispatcher->busy());
    EXPECT_EQ(**f.send(message("echo", 1)), 1);
}

TEST(Dispatch, ACallFromAClosedWindowIsAnswered) {
    Fixture f;
    std::optional<CommandResult> answer;
    std::weak_ptr<Window> gone;
    {
        auto w = std::make_shared<tavrin::framework::testing::FakeWindow>("main", &f.rt.log);
        gone = w;
    }
    f.dispatcher->message("main", gone, true, message("echo"), [&](CommandResult r) { answer = r; });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->error(), "window closed");
}

TEST(Stop, TheFlagIsSetAtOnceWhileAWindowOperationWaits) {
    Fixture f;
    auto main = f.rt.windows.at("main");
    std::vector<std::string> seen_while_waiting;
    std::optional<CommandResult> stop_answer;
    main->while_waiting = [&] {
        // what arrives while the window manager is awaited: the key, then the page's desk stop
        f.dispatcher->shortcut(Shortcut::make(MOD_CONTROL | MOD_ALT, 'q'), ShortcutState::pressed);
        seen_while_waiting.push_back(f.stop ? "flag set by the key" : "flag clear");
        f.stop = false;
        f.dispatcher->message("main", main, true, message("stop"), [&](CommandResult r) { stop_answer = r; });
        seen_while_waiting.push_back(f.stop ? "flag set by the command" : "flag clear");
        seen_while_waiting.push_back(stop_answer ? "stop answered" : "stop waits");
        seen_while_waiting.push_back(f.rt.emitted.empty() ? "no event yet" : "event sent");
    };
    auto a = f.send(message("mode"));
    EXPECT_EQ(seen_while_waiting, (std::vector<std::string>{"flag set by the key", "flag set by the command",
                                                            "stop answered", "no event yet"}));
    // the event goes out once the window operation has ended
    ASSERT_TRUE(a);
    ASSERT_EQ(f.rt.emitted.size(), 1u);
    EXPECT_EQ(f.rt.emitted[0].first, "stopped");
    EXPECT_EQ(f.handled, (std::vector<std::string>{"mode"}));
}

TEST(Stop, AReleaseOrAnotherCommandStillWaitsItsTurn) {
    Fixture f;
    auto main = f.rt.windows.at("main");
    std::optional<CommandResult> echo;
    bool once = false;
    main->while_waiting = [&] {
        if (std::exchange(once, true)) return;
        f.dispatcher->shortcut(Shortcut::make(MOD_CONTROL | MOD_ALT, 'q'), ShortcutState::released);
        f.dispatcher->message("main", main, true, message("echo", 2), [&](CommandResult r) { echo = r; });
        EXPECT_FALSE(f.stop);
        EXPECT_FALSE(echo); // behind the window operation
    };
    f.send(message("mode"));
    ASSERT_TRUE(echo);
    EXPECT_EQ(**echo, 2);
    EXPECT_EQ(f.handled, (std::vector<std::string>{"mode", "echo"}));
}

TEST(Dispatch, SecondStartsWaitTheirTurnAndReachThePlugin) {
    FakeRuntime rt;
    std::vector<std::string> got;
    auto single = std::make_shared<SingleInstancePlugin>(
        [&](App&, std::vector<std::string> args, std::string cwd) { got.push_back(args.at(1) + "@" + cwd); });
    Dispatcher d(rt, with_core_plugins({single}), {}, KEY);
    d.run([&] {
        d.second_start({"/usr/bin/app", "--x"}, "/tmp");
        EXPECT_TRUE(got.empty());
    });
    EXPECT_EQ(got, (std::vector<std::string>{"--x@/tmp"}));
}

} // namespace
