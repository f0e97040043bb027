#include "fakes.hpp"
#include "main/shell.hpp"

#include <gtest/gtest.h>

using namespace tavrin::shell;
using tavrin::framework::Monitor;
using tavrin::testing::FakeApp;

namespace {

const auto no_stop = [](bool) { return false; };

Monitor screen_1080() {
    return Monitor{"screen", 0, 0, 1920, 1080, 1.0, false};
}

struct ModeCase {
    std::string mode;
    std::vector<std::string> steps;
};

TEST(DeskMode, RunsEachModesStepsInOrder) {
    const std::vector<ModeCase> cases{
        {"full",
         {"always_on_top(off)", "decorations(on)", "shadow(on)", "resizable(on)", "min_size(900x600)",
          "maximize", "focus"}},
        {"chat",
         {"unmaximize", "decorations(off)", "shadow(on)", "resizable(off)", "always_on_top(on)",
          "min_size(none)", "size(390x580)", "position"}},
        {"bubble",
         {"unmaximize", "decorations(off)", "shadow(off)", "resizable(off)", "always_on_top(on)",
          "min_size(none)", "size(76x76)", "position"}},
        {"big",
         {"unmaximize", "decorations(on)", "shadow(on)", "resizable(on)", "always_on_top(off)",
          "min_size(640x480)", "size(960x760)", "center", "focus"}},
    };
    for (const auto& c : cases) {
        FakeApp app;
        auto w = app.add("assist");
        w->monitor = std::optional<Monitor>{screen_1080()};
        ASSERT_TRUE(desk_mode(app, *w, c.mode)) << c.mode;
        std::vector<std::string> want;
        for (const auto& s : c.steps)
            want.push_back("assist:" + s);
        EXPECT_EQ(app.log, want) << c.mode;
    }
}

TEST(DeskMode, DocksChatAndBubbleAtTheBottomRight) {
    for (auto [mode, w, h] : {std::tuple{"chat", 390.0, 580.0}, std::tuple{"bubble", 76.0, 76.0}}) {
        FakeApp app;
        auto win = app.add("assist");
        win->monitor = std::optional<Monitor>{screen_1080()};
        ASSERT_TRUE(desk_mode(app, *win, mode));
        ASSERT_TRUE(win->position);
        EXPECT_DOUBLE_EQ(win->position->x, 1920 - w - 18) << mode;
        EXPECT_DOUBLE_EQ(win->position->y, 1080 - h - 64) << mode;
    }
}

TEST(DeskMode, OtherTextsAreBadModeAndChangeNothing) {
    for (const std::string& mode : std::vector<std::string>{"Chat", "", "BUBBLE", "chat ", " full",
                                                            std::string("full\0", 5), "large"}) {
        FakeApp app;
        auto w = app.add("assist");
        auto r = desk_mode(app, *w, mode);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), "bad mode");
        EXPECT_TRUE(app.log.empty());
    }
}

TEST(DeskMode, TheFirstFailingStepEndsTheCommand) {
    FakeApp app;
    auto w = app.add("assist");
    w->failing = {"resizable"};
    auto r = desk_mode(app, *w, "bubble");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "failed resizable");
    EXPECT_EQ(app.log.back(), "assist:resizable(off)");
    EXPECT_EQ(app.log.size(), 4u);
}

TEST(Placement, UsesTheWindowsOwnMonitorBoundsAndScale) {
    FakeApp app;
    auto w = app.add("assist");
    // 150 % scale, left of the primary: logical origin (-1280, 0), logical size 1920 x 1080
    w->monitor = std::optional<Monitor>{Monitor{"left", -1920, 0, 2880, 1620, 1.5, false}};
    app.primary = std::optional<Monitor>{screen_1080()};
    ASSERT_TRUE(place_window_bottom_right(app, *w, 390, 580));
    EXPECT_DOUBLE_EQ(w->position->x, -1280.0 + 1920.0 - 390 - 18);
    EXPECT_DOUBLE_EQ(w->position->y, 0.0 + 1080.0 - 580 - 64);
}

TEST(Placement, FallsBackToThePrimaryThenStaysWhereItIs) {
    FakeApp app;
    auto w = app.add("assist");
    app.primary = std::optional<Monitor>{Monitor{"p", 100, 50, 1920, 1080, 1.0, true}};
    ASSERT_TRUE(place_window_bottom_right(app, *w, 76, 76));
    EXPECT_DOUBLE_EQ(w->position->x, 100 + 1920 - 76 - 18);
    EXPECT_DOUBLE_EQ(w->position->y, 50 + 1080 - 76 - 64);

    FakeApp none;
    auto v = none.add("assist");
    EXPECT_TRUE(place_window_bottom_right(none, *v, 76, 76));
    EXPECT_FALSE(v->position);
}

TEST(Placement, PassesMonitorAndMoveFailuresOn) {
    FakeApp app;
    auto w = app.add("assist");
    w->monitor = std::unexpected(tavrin::framework::WindowError{"no monitor info"});
    EXPECT_EQ(place_window_bottom_right(app, *w, 1, 1).error(), "no monitor info");
    w->monitor = std::optional<Monitor>{};
    app.primary = std::unexpected(std::string("randr failed"));
    EXPECT_EQ(place_window_bottom_right(app, *w, 1, 1).error(), "randr failed");
    app.primary = std::optional<Monitor>{screen_1080()};
    w->failing = {"position"};
    EXPECT_EQ(place_window_bottom_right(app, *w, 1, 1).error(), "failed position");
}

class CashierHide : public ::testing::Test {
  protected:
    void SetUp() override { CASHIER_HIDDEN.store(false); }
    void TearDown() override { CASHIER_HIDDEN.store(false); }
};

TEST_F(CashierHide, TrueTwiceThenFalseTwiceRestoresOnce) {
    FakeApp app;
    auto main = app.add("main");
    EXPECT_TRUE(cashier_hide(app, true));
    EXPECT_TRUE(cashier_hide(app, true));
    EXPECT_TRUE(cashier_hide(app, false));
    EXPECT_TRUE(cashier_hide(app, false));
    std::vector<std::string> want{"main:is_visible", "main:is_minimized", "main:minimize",
                                  "main:is_visible", "main:is_minimized", "main:unminimize"};
    EXPECT_EQ(app.log, want);
    EXPECT_FALSE(CASHIER_HIDDEN.load());
}

TEST_F(CashierHide, LeavesWhatTheUserMinimisedOrHid) {
    for (bool hidden_by_user : {true, false}) {
        FakeApp app;
        auto main = app.add("main");
        if (hidden_by_user)
            main->visible = false;
        else
            main->minimized = true;
        EXPECT_TRUE(cashier_hide(app, true));
        EXPECT_TRUE(cashier_hide(app, false));
        EXPECT_EQ(std::count(app.log.begin(), app.log.end(), "main:unminimize"), 0);
        EXPECT_EQ(std::count(app.log.begin(), app.log.end(), "main:minimize"), 0);
    }
}

TEST_F(CashierHide, FailuresAnswerTheirTextAndLeaveTheFlag) {
    FakeApp app;
    auto main = app.add("main");
    main->failing = {"minimize"};
    EXPECT_EQ(cashier_hide(app, true).error(), "failed minimize");
    EXPECT_FALSE(CASHIER_HIDDEN.load());
    main->failing = {"is_visible"};
    EXPECT_EQ(cashier_hide(app, true).error(), "failed is_visible");
    main->failing = {};
    ASSERT_TRUE(cashier_hide(app, true));
    main->failing = {"unminimize"};
    EXPECT_EQ(cashier_hide(app, false).error(), "failed unminimize");
    EXPECT_FALSE(CASHIER_HIDDEN.load()); // exchanged before the restore was tried
}

TEST_F(CashierHide, WithoutMainAnswersNullAndKeepsTheFlag) {
    FakeApp app;
    CASHIER_HIDDEN.store(true);
    EXPECT_EQ(*cashier_hide(app, false), nullptr);
    EXPECT_TRUE(CASHIER_HIDDEN.load());
}

TEST_F(CashierHide, ClosingMainClearsTheFlag) {
    FakeApp app;
    app.add("main");
    ASSERT_TRUE(setup_app(
        app, stop_shortcut(), [](std::string_view) {}, no_stop));
    ASSERT_TRUE(cashier_hide(app, true));
    ASSERT_TRUE(CASHIER_HIDDEN.load());
    app.destroy("main");
    EXPECT_FALSE(CASHIER_HIDDEN.load());
    // "main" rebuilt and minimised by the user: a later run leaves it minimised
    auto main = app.add("main");
    main->minimized = true;
    app.log.clear();
    EXPECT_TRUE(cashier_hide(app, true));
    EXPECT_TRUE(cashier_hide(app, false));
    EXPECT_EQ(std::count(app.log.begin(), app.log.end(), "main:unminimize"), 0);
}

TEST_F(CashierHide, ClosingTheAssistantStopsAndBringsBackOnlyWhatARunHid) {
    struct Case {
        std::string name;
        bool main_open;
        bool hidden; // CASHIER_HIDDEN when "assist" goes
        std::set<std::string> failing;
        int unminimized; // calls to "main:unminimize"
    };
    const std::vector<Case> cases{
        {"during a run", true, true, {}, 1},
        {"no run under way", true, false, {}, 0},
        {"main already closed", false, true, {}, 0},
        {"the restore fails", true, true, {"unminimize"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApp app;
        std::vector<bool> stops;
        if (c.main_open) app.add("main")->failing = c.failing;
        app.add("assist");
        ASSERT_TRUE(setup_app(
            app, stop_shortcut(), [](std::string_view) {},
            [&](bool on) {
                stops.push_back(on);
                return false;
            }));
        if (c.main_open) app.windows.at("main")->minimized = c.hidden;
        CASHIER_HIDDEN.store(c.hidden);
        app.log.clear();
        app.destroy("assist");
        EXPECT_EQ(stops, std::vector<bool>{true});
        EXPECT_FALSE(CASHIER_HIDDEN.load());
        EXPECT_EQ(std::count(app.log.begin(), app.log.end(), "main:unminimize"), c.unminimized);
        // nothing is shown or focused: "main" comes back as the run's end would bring it
        EXPECT_EQ(app.log.size(), std::size_t(c.unminimized));
    }
}

TEST_F(CashierHide, ClosingAnotherWindowNeitherStopsNorRestores) {
    FakeApp app;
    app.add("main")->minimized = true;
    app.add("other");
    int stops = 0;
    ASSERT_TRUE(setup_app(
        app, stop_shortcut(), [](std::string_view) {}, [&](bool) { return ++stops, false; }));
    CASHIER_HIDDEN.store(true);
    app.log.clear();
    app.destroy("other");
    EXPECT_EQ(stops, 0);
    EXPECT_TRUE(CASHIER_HIDDEN.load());
    EXPECT_TRUE(app.log.empty());
    app.destroy("main");
    EXPECT_EQ(stops, 0);
    EXPECT_FALSE(CASHIER_HIDDEN.load());
}

} // namespace
