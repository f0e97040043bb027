#include "fakes.hpp"
#include "main/shell.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

using namespace tavrin::shell;
using tavrin::framework::Monitor;
using tavrin::framework::Shortcut;
using tavrin::framework::ShortcutState;
using tavrin::testing::FakeApp;

namespace {

const auto no_stop = [](bool) { return false; };

TEST(AssistantFlag, MatchesOnlyTheExactSwitchAnywhere) {
    struct Case {
        std::vector<std::string> args;
        bool want;
    };
    const std::vector<Case> cases{
        {{"tavrin", "--assistant"}, true},
        {{"--assistant"}, true},
        {{"tavrin", "x", "--assistant", "--assistant"}, true},
        {{"tavrin"}, false},
        {{"tavrin", "--Assistant"}, false},
        {{"tavrin", "--assistant=1"}, false},
        {{"tavrin", "-assistant"}, false},
        {{"tavrin", "--assistant "}, false},
        {{}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(has_assistant_flag(c.args), c.want) << ::testing::PrintToString(c.args);
}

TEST(SecondStart, BringsMainBackTryingEveryStep) {
    FakeApp app;
    auto main = app.add("main");
    main->failing = {"unminimize", "show"};
    on_second_instance(app, {"tavrin"}, "/tmp");
    std::vector<std::string> want{"main:unminimize", "main:show", "main:focus"};
    EXPECT_EQ(app.log, want);
}

TEST(SecondStart, RebuildsAClosedMainWithTheMicrophone) {
    FakeApp app;
    on_second_instance(app, {"tavrin", "--other"}, "/");
    ASSERT_EQ(app.built.size(), 1u);
    const auto& d = app.built[0];
    EXPECT_EQ(d.label, "main");
    EXPECT_EQ(d.page, "index.html");
    EXPECT_EQ(d.title, "تافرين");
    EXPECT_EQ(d.size, (Size{1280, 800}));
    EXPECT_EQ(d.min_size, (Size{900, 600}));
    EXPECT_TRUE(d.maximized);
    EXPECT_TRUE(d.transparent);
    EXPECT_TRUE(app.windows.at("main")->mic);
}

TEST(SecondStart, AFailedRebuildIsDropped) {
    FakeApp app;
    app.build_error = "no display";
    on_second_instance(app, {"tavrin"}, "/");
    EXPECT_TRUE(app.windows.empty());
}

TEST(SecondStart, AssistantSwitchLeavesMainAlone) {
    FakeApp app;
    auto main = app.add("main");
    main->minimized = true;
    app.primary = std::optional<Monitor>{Monitor{"s", 0, 0, 1920, 1080, 1.0, false}};
    on_second_instance(app, {"tavrin", "--assistant"}, "/");
    EXPECT_TRUE(main->minimized);
    for (const auto& entry : app.log)
        EXPECT_FALSE(entry.starts_with("main:")) << entry;
    ASSERT_TRUE(app.windows.contains("assist"));
}

TEST(AssistantWindow, BuildsGrantsPlacesAndFocuses) {
    FakeApp app;
    app.primary = std::optional<Monitor>{Monitor{"s", 0, 0, 1920, 1080, 1.0, false}};
    ASSERT_TRUE(open_assistant_window(app));
    std::vector<std::string> want{"build:assist", "assist:microphone", "assist:position", "assist:focus"};
    EXPECT_EQ(app.log, want);
    const auto& d = app.built.at(0);
    EXPECT_EQ(d.title, "مساعد تافرين");
    EXPECT_EQ(d.size, (Size{390, 580}));
    EXPECT_FALSE(d.resizable);
    EXPECT_FALSE(d.decorations);
    EXPECT_TRUE(d.transparent);
    EXPECT_TRUE(d.always_on_top);
    EXPECT_FALSE(d.maximized);
    EXPECT_DOUBLE_EQ(app.windows.at("assist")->position->x, 1920 - 390 - 18);
}

TEST(AssistantWindow, AnExistingOneIsRestoredNotRebuiltNorMoved) {
    struct Case {
        std::set<std::string> failing;
        std::vector<std::string> log;
        std::string error; // empty: success
    };
    const std::vector<Case> cases{
        {{}, {"assist:unminimize", "assist:show", "assist:focus"}, ""},
        {{"unminimize"}, {"assist:unminimize"}, "failed unminimize"},
        {{"show"}, {"assist:unminimize", "assist:show"}, "failed show"},
        {{"focus"}, {"assist:unminimize", "assist:show", "assist:focus"}, "failed focus"},
    };
    for (const auto& c : cases) {
        FakeApp app;
        app.primary = std::optional<Monitor>{Monitor{"s", 0, 0, 1920, 1080, 1.0, false}};
        auto assist = app.add("assist");
        assist->minimized = true;
        assist->failing = c.failing;
        auto r = open_assistant_window(app);
        EXPECT_EQ(r ? std::string() : r.error(), c.error);
        EXPECT_EQ(app.log, c.log);
        EXPECT_TRUE(app.built.empty());
        EXPECT_FALSE(assist->position); // its place and mode are left as they are
        EXPECT_FALSE(assist->mic);      // the hook came with the build
    }
}

TEST(AssistantWindow, TwiceMakesOneWindow) {
    FakeApp app;
    ASSERT_TRUE(open_assistant_task(app));
    ASSERT_TRUE(open_assistant_task(app));
    EXPECT_EQ(app.built.size(), 1u);
}

TEST(AssistantWindow, BuildAndPlacementFailuresAnswerTheirText) {
    FakeApp app;
    app.build_error = "cannot build";
    EXPECT_EQ(open_assistant_task(app).error(), "cannot build");
    FakeApp other;
    other.primary = std::unexpected(std::string("no monitors"));
    EXPECT_EQ(open_assistant_window(other).error(), "no monitors");
    EXPECT_EQ(other.log.back(), "assist:microphone"); // not focused after the failure
}

TEST(AssistantWindow, TheTestRefusalNeedsAutomationAndTheVariable) {
    struct Case {
        std::vector<std::string> args;
        const char* env;
        bool refused;
    };
    const std::vector<Case> cases{
        {{"tavrin", "--automation"}, "1", true},      {{"tavrin"}, "1", false},
        {{"tavrin", "--automation"}, nullptr, false}, {{"tavrin", "--automation"}, "0", false},
        {{"tavrin", "--automation"}, "", false},      {{"tavrin", "--Automation"}, "1", false},
        {{"tavrin", "--automation=1"}, "1", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(refuses_assistant_window(c.args, c.env), c.refused)
            << c.args.back() << " " << (c.env ? c.env : "unset");
}

TEST(AssistantWindow, RefusedForTestsItIsNeitherBuiltNorRaised) {
    ::setenv(std::string(NO_ASSIST_WINDOW_ENV).c_str(), "1", 1);
    FakeApp app;
    app.argv = {"tavrin", "--automation"};
    auto r = open_assistant_task(app);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), ASSIST_WINDOW_REFUSED);
    EXPECT_TRUE(app.log.empty());
    app.add("assist");
    EXPECT_FALSE(open_assistant_window(app));
    EXPECT_TRUE(app.log.empty());
    // a normal start ignores the variable
    FakeApp plain;
    EXPECT_TRUE(open_assistant_window(plain));
    EXPECT_EQ(plain.built.size(), 1u);
    ::unsetenv(std::string(NO_ASSIST_WINDOW_ENV).c_str());
}

TEST(Setup, ReportsAShortcutFailureAndGoesOn) {
    FakeApp app;
    app.add("main");
    app.shortcut_result = std::unexpected(std::string("ctrl+alt+q is taken"));
    app.argv = {"tavrin", "--assistant"};
    std::string err;
    ASSERT_TRUE(setup_app(
        app, stop_shortcut(), [&](std::string_view t) { err += t; }, no_stop));
    EXPECT_EQ(err, "stop shortcut: ctrl+alt+q is taken\n");
    EXPECT_TRUE(app.windows.at("main")->mic);
    EXPECT_TRUE(app.windows.contains("assist"));
}

TEST(Setup, WithoutMainOrSwitchDoesNothingElse) {
    FakeApp app;
    std::string err;
    ASSERT_TRUE(setup_app(
        app, stop_shortcut(), [&](std::string_view t) { err += t; }, no_stop));
    EXPECT_TRUE(err.empty());
    EXPECT_TRUE(app.log.empty());
    ASSERT_EQ(app.shortcuts.size(), 1u);
    EXPECT_EQ(app.shortcuts[0], stop_shortcut());
}

TEST(StopShortcut, OnlyAPressOfTheOwnCombinationStops) {
    using namespace tavrin::framework;
    struct Case {
        Shortcut event;
        ShortcutState state;
        bool stops;
    };
    const std::vector<Case> cases{
        {stop_shortcut(), ShortcutState::pressed, true},
        {stop_shortcut(), ShortcutState::released, false},
        {Shortcut::make(MOD_CONTROL | MOD_ALT | MOD_SHIFT, 'q'), ShortcutState::pressed, false},
        {Shortcut::make(MOD_CONTROL, 'q'), ShortcutState::pressed, false},
        {Shortcut::make(MOD_CONTROL | MOD_ALT, 'w'), ShortcutState::pressed, false},
        {Shortcut::make(MOD_CONTROL | MOD_ALT, 'Q'), ShortcutState::pressed, true},
    };
    for (const auto& c : cases) {
        FakeApp app;
        std::vector<bool> stops;
        on_stop_shortcut(app, stop_shortcut(), c.event, c.state, [&](bool on) {
            EXPECT_TRUE(app.emitted.empty()); // the flag is set before the event goes out
            stops.push_back(on);
            return false;
        });
        EXPECT_EQ(stops.size(), c.stops ? 1u : 0u) << shortcut_text(c.event);
        ASSERT_EQ(app.emitted.size(), c.stops ? 1u : 0u);
        if (c.stops) {
            EXPECT_EQ(app.emitted[0].first, "desk-stop");
            EXPECT_TRUE(app.emitted[0].second.is_null());
        }
    }
}

TEST(StopShortcut, AShortcutWithAnotherIdentifierIsAnother) {
    Shortcut other = stop_shortcut();
    other.id ^= 1;
    FakeApp app;
    int stops = 0;
    on_stop_shortcut(app, stop_shortcut(), other, ShortcutState::pressed,
                     [&](bool) { return ++stops, false; });
    EXPECT_EQ(stops, 0);
}

} // namespace
