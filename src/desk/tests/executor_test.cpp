#include "desk/executor.hpp"
#include "fakes.hpp"

#include <gtest/gtest.h>

using namespace tavrin::desk;
using namespace tavrin::desk::testing;
using nlohmann::json;
using std::chrono::milliseconds;

namespace {
struct Rig {
    Log log;
    FakeClock clock;
    GeometryStore geometry;
    HeldInputs held;
    bool stop = false;
    std::optional<Region> captured;
    bool capture_called = false;
    DeskEnv env;

    Rig() {
        env.make_device = [this] { return std::make_unique<FakeDevice>(log, std::pair{1281, 720}); };
        env.clock = &clock;
        env.stopped = [this] { return stop; };
        env.capture = [this](const std::optional<Region>& r) -> std::expected<Shot, std::string> {
            capture_called = true;
            captured = r;
            return Shot{"AAAA", 4, 3};
        };
        env.geometry = &geometry;
        env.held = &held;
    }
    Answer run(std::string_view name, const json& input = json::object()) {
        return run_desk_action(name, input, env);
    }
    // Events without the closing teardown.
    std::vector<std::string> events() const {
        auto e = log.events;
        if (!e.empty() && e.back() == "teardown") e.pop_back();
        return e;
    }
};
using E = std::vector<std::string>;
} // namespace

TEST(FieldReaders, StringsAndNumbers) {
    json in{{"s", "x"}, {"n", 3}, {"u", 4u}, {"f", 2.5}, {"null", nullptr}, {"o", json::object()}};
    EXPECT_EQ(arg_string(in, "s"), "x");
    for (const char* k : {"n", "null", "o", "absent"})
        EXPECT_EQ(arg_string(in, k), "") << k;
    EXPECT_EQ(arg_number(in, "n", 9), 3);
    EXPECT_EQ(arg_number(in, "u", 9), 4);
    EXPECT_EQ(arg_number(in, "f", 9), 2.5);
    for (const char* k : {"s", "null", "o", "absent"})
        EXPECT_EQ(arg_number(in, k, 9), 9) << k;
    // Not an object: every field absent.
    EXPECT_EQ(arg_string(json::array({"s"}), "s"), "");
    EXPECT_EQ(arg_number(json(5), "n", 1), 1);
}

struct ActionCase {
    std::string name;
    json input;
    std::string answer; // "OK", another text, or "error: ..."
    E events;
    milliseconds slept{-1}; // -1: not checked
};

class Actions : public ::testing::TestWithParam<ActionCase> {};

TEST_P(Actions, Table) {
    const auto& c = GetParam();
    Rig rig;
    rig.geometry.set({0.5, 0, 0});
    auto a = rig.run(c.name, c.input);
    std::string got = a ? (a->is_string() ? a->get<std::string>() : a->dump()) : "error: " + a.error();
    EXPECT_EQ(got, c.answer);
    EXPECT_EQ(rig.events(), c.events);
    if (c.slept.count() >= 0) {
        EXPECT_EQ(rig.clock.slept, c.slept);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pointer, Actions,
    ::testing::Values(
        ActionCase{"left_click",
                   {{"coordinate", {10, 20}}},
                   "OK",
                   E{"move 20,40", "click left"},
                   milliseconds(60 + 40 + 120)},
        // Without a coordinate: where the pointer is, no move pause.
        ActionCase{"left_click", json::object(), "OK", E{"click left"}, milliseconds(40 + 120)},
        ActionCase{"left_click", {{"coordinate", nullptr}}, "error: bad coordinate", E{}, milliseconds(0)},
        ActionCase{
            "right_click",
            {{"coordinate", {1, 1}}, {"text", "ctrl+shift"}},
            "OK",
            E{"move 2,2", "press Control", "press Shift", "click right", "release Shift", "release Control"}},
        ActionCase{"middle_click", {{"text", "  "}}, "OK", E{"click middle"}},
        // Modifiers only from a text: a number holds nothing.
        ActionCase{"middle_click", {{"text", 5}}, "OK", E{"click middle"}},
        // The whole text is parsed, blanks around the parts included.
        ActionCase{"left_click",
                   {{"text", " ctrl + alt "}},
                   "OK",
                   E{"press Control", "press Alt", "click left", "release Alt", "release Control"}},
        ActionCase{"double_click", json::object(), "OK", E{"click left", "click left"},
                   milliseconds(80 + 120)},
        ActionCase{"triple_click", json::object(), "OK", E{"click left", "click left", "click left"}},
        // An unknown modifier fails after the move.
        ActionCase{"left_click",
                   {{"coordinate", {1, 1}}, {"text", "ctrl+zz"}},
                   "error: unknown key: zz",
                   E{"move 2,2"}},
        ActionCase{"mouse_move", {{"coordinate", {3, 4}}}, "OK", E{"move 6,8"}, milliseconds(120)},
        ActionCase{"mouse_move", json::object(), "error: bad coordinate", E{}},
        ActionCase{"mouse_move", {{"coordinate", {3}}}, "error: bad coordinate", E{}},
        ActionCase{"left_mouse_down", json::object(), "OK", E{"down left"}},
        ActionCase{"left_mouse_up", json::object(), "OK", E{"up left"}},
        ActionCase{"left_click_drag", {{"coordinate", {10, 10}}}, "error: bad start", E{}},
        ActionCase{"left_click_drag",
                   {{"start_coordinate", {0, 0}}, {"coordinate", "x"}},
                   "error: bad coordinate",
                   E{}},
        ActionCase{"left_click_drag",
                   {{"start_coordinate", {0, 0}}, {"coordinate", {5, -5}}, {"text", "shift"}},
                   "OK",
                   E{"press Shift", "move 0,0", "down left", "move 1,-1", "move 2,-2", "move 3,-3",
                     "move 4,-4", "move 5,-5", "move 6,-6", "move 7,-7", "move 8,-8", "move 9,-9",
                     "move 10,-10", "up left", "release Shift"},
                   milliseconds(60 + 10 * 25 + 120)}));

INSTANTIATE_TEST_SUITE_P(
    Scroll, Actions,
    ::testing::Values(
        ActionCase{"scroll",
                   {{"coordinate", {5, 5}}, {"scroll_direction", "down"}},
                   "OK",
                   E{"move 10,10", "wheel -360"},
                   milliseconds(120)},
        ActionCase{"scroll", {{"scroll_direction", "up"}, {"scroll_amount", 0}}, "OK", E{"wheel 120"}},
        ActionCase{"scroll", {{"scroll_direction", "left"}, {"scroll_amount", 80}}, "OK", E{"hwheel -6000"}},
        ActionCase{"scroll", {{"scroll_direction", "right"}, {"scroll_amount", 2.9}}, "OK", E{"hwheel 240"}},
        ActionCase{"scroll",
                   {{"scroll_direction", "down"}, {"text", "ctrl"}},
                   "OK",
                   E{"press Control", "wheel -360", "release Control"}},
        // A capital answers after the pointer has moved.
        ActionCase{"scroll",
                   {{"coordinate", {5, 5}}, {"scroll_direction", "Up"}},
                   "error: bad scroll_direction",
                   E{"move 10,10"},
                   milliseconds(0)},
        ActionCase{
            "scroll", {{"coordinate", true}, {"scroll_direction", "up"}}, "error: bad coordinate", E{}}));

INSTANTIATE_TEST_SUITE_P(
    Keys, Actions,
    ::testing::Values(
        ActionCase{"key",
                   {{"text", "ctrl+a"}},
                   "OK",
                   E{"press Control", "press a", "release a", "release Control"},
                   milliseconds(30 + 120)},
        ActionCase{
            "key", {{"text", "backspace"}, {"repeat", 0}}, "OK", E{"press Backspace", "release Backspace"}},
        ActionCase{"key",
                   {{"text", "Tab"}, {"repeat", 2.7}},
                   "OK",
                   E{"press Tab", "release Tab", "press Tab", "release Tab"},
                   milliseconds(60 + 120)},
        ActionCase{"key", {{"text", ""}}, "error: empty key", E{}},
        ActionCase{"key", {{"text", "+"}}, "error: empty key", E{}},
        ActionCase{"key", json::object(), "error: empty key", E{}},
        ActionCase{"key", {{"text", "ctrl+zz"}}, "error: unknown key: zz", E{}},
        ActionCase{"hold_key",
                   {{"text", "shift"}, {"duration", 0.2}},
                   "OK",
                   E{"press Shift", "release Shift"},
                   milliseconds(200 + 120)},
        // Default 1 s; clamped to [0, 30].
        ActionCase{
            "hold_key", {{"text", "alt"}}, "OK", E{"press Alt", "release Alt"}, milliseconds(1000 + 120)},
        ActionCase{"hold_key",
                   {{"text", "alt"}, {"duration", 45}},
                   "OK",
                   E{"press Alt", "release Alt"},
                   milliseconds(30000 + 120)},
        ActionCase{"hold_key",
                   {{"text", "alt"}, {"duration", -1}},
                   "OK",
                   E{"press Alt", "release Alt"},
                   milliseconds(120)},
        // Nothing to hold: still waits.
        ActionCase{"hold_key", {{"text", ""}, {"duration", 0.1}}, "OK", E{}, milliseconds(100 + 120)},
        ActionCase{"hold_key", {{"text", "ab"}}, "error: unknown key: ab", E{}},
        // Reading the pointer is an input action too: it settles like the others.
        ActionCase{"cursor_position", json::object(), "[641, 360]", E{}, milliseconds(120)},
        ActionCase{"frobnicate", json::object(), "error: unsupported action: frobnicate", E{}},
        ActionCase{"Left_click", json::object(), "error: unsupported action: Left_click", E{}}));

INSTANTIATE_TEST_SUITE_P(
    Typing, Actions,
    ::testing::Values(
        ActionCase{"type", {{"text", "سلام a1 😀\n"}}, "OK", E{"text سلام a1 😀\n"}, milliseconds(120)},
        ActionCase{"type", json::object(), "OK", E{}, milliseconds(120)},
        ActionCase{"wait", {{"duration", 0}}, "OK", E{}, milliseconds(0)},
        ActionCase{"wait", {{"duration", 45}}, "OK", E{}, milliseconds(30000)},
        ActionCase{"wait", {{"duration", "2"}}, "OK", E{}, milliseconds(1000)},
        ActionCase{"wait", {{"duration", -3}}, "OK", E{}, milliseconds(0)},
        // A whole step each time: a deadline between steps overruns.
        ActionCase{"wait", {{"duration", 0.25}}, "OK", E{}, milliseconds(300)}));

TEST(Type, ChunksOfFortyCodePoints) {
    Rig rig;
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += (i % 2 ? "😀" : "ع");
    ASSERT_TRUE(rig.run("type", {{"text", text}}));
    ASSERT_EQ(rig.events().size(), 3u);
    EXPECT_EQ(utf8_to_u32(rig.events()[0].substr(5)).size(), 40u);
    EXPECT_EQ(utf8_to_u32(rig.events()[1].substr(5)).size(), 40u);
    EXPECT_EQ(utf8_to_u32(rig.events()[2].substr(5)).size(), 20u);
}

TEST(Type, StopAfterTheFirstChunk) {
    Rig rig;
    rig.log.on_event = [&](const std::string&) { rig.stop = true; };
    auto a = rig.run("type", {{"text", std::string(100, 'x')}});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), STOPPED_BY_USER);
    EXPECT_EQ(rig.events(), (E{"text " + std::string(40, 'x')}));
    EXPECT_EQ(rig.clock.slept, milliseconds(0));
}

TEST(Type, NulInTheSecondChunkKeepsTheFirst) {
    Rig rig;
    std::string text(100, 'y');
    text[45] = '\0';
    auto a = rig.run("type", {{"text", text}});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "you tried to simulate invalid input: (the text contained a null byte)");
    EXPECT_EQ(rig.events(), (E{"text " + std::string(40, 'y'), "text-refused"}));
}

TEST(Wait, StopCutsItShort) {
    Rig rig;
    rig.clock.on_sleep = [&] {
        if (rig.clock.slept >= milliseconds(300)) rig.stop = true;
    };
    auto a = rig.run("wait", {{"duration", 30}});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), STOPPED_BY_USER);
    EXPECT_EQ(rig.clock.slept, milliseconds(300));
}

TEST(HoldKey, StopEndsTheHoldAndReleases) {
    Rig rig;
    rig.clock.on_sleep = [&] {
        if (rig.clock.slept >= milliseconds(100)) rig.stop = true;
    };
    auto a = rig.run("hold_key", {{"text", "shift+a"}, {"duration", 30}});
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, "OK");
    EXPECT_EQ(rig.events(), (E{"press Shift", "press a", "release a", "release Shift"}));
    EXPECT_EQ(rig.clock.slept, milliseconds(100 + 120));
}

TEST(Key, StopBeforeARepetition) {
    Rig rig;
    int releases = 0;
    rig.log.on_event = [&](const std::string& e) {
        if (e == "release x" && ++releases == 3) rig.stop = true;
    };
    auto a = rig.run("key", {{"text", "x"}, {"repeat", 250}});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), STOPPED_BY_USER);
    EXPECT_EQ(releases, 3);
}

namespace {
// "a+b+…" of n keys.
std::string letters(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) {
        if (i) s += '+';
        s += char('a' + i % 26);
    }
    return s;
}
} // namespace

struct ComboLength {
    std::string action;
    int keys;
    bool ok;
};

class ComboLengths : public ::testing::TestWithParam<ComboLength> {};

// A combination of up to 16 keys is struck; a longer one is refused before any key goes down.
TEST_P(ComboLengths, SixteenAtMost) {
    const auto& c = GetParam();
    Rig rig;
    json in{{"text", letters(c.keys)}};
    if (c.action == "left_click") in["coordinate"] = json::array({1, 1});
    auto a = rig.run(c.action, in);
    if (c.ok) {
        ASSERT_TRUE(a) << a.error();
        EXPECT_EQ(std::count_if(rig.log.events.begin(), rig.log.events.end(),
                                [](const std::string& e) { return e.starts_with("press "); }),
                  c.keys);
    } else {
        ASSERT_FALSE(a);
        EXPECT_EQ(a.error(), "too many keys");
        EXPECT_EQ(std::count_if(rig.log.events.begin(), rig.log.events.end(),
                                [](const std::string& e) { return e.starts_with("press "); }),
                  0);
    }
    EXPECT_TRUE(rig.held.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, ComboLengths,
                         ::testing::Values(ComboLength{"key", 1, true}, ComboLength{"key", 16, true},
                                           ComboLength{"key", 17, false}, ComboLength{"key", 20000, false},
                                           ComboLength{"hold_key", 16, true},
                                           ComboLength{"hold_key", 17, false},
                                           ComboLength{"left_click", 16, true},
                                           ComboLength{"left_click", 17, false}));

struct StopAt {
    std::string event; // the stop comes right after this one
    int presses;       // presses done in all
};

class KeyStopMidway : public ::testing::TestWithParam<StopAt> {};

// The stop is read before every press and release: nothing more is pressed after it, and what is
// down goes up.
TEST_P(KeyStopMidway, WithinOneKey) {
    Rig rig;
    rig.log.on_event = [&](const std::string& e) {
        if (e == GetParam().event) rig.stop = true;
    };
    auto a = rig.run("key", {{"text", letters(16)}, {"repeat", 100}});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), STOPPED_BY_USER);
    auto& ev = rig.log.events;
    auto stop_at = std::find(ev.begin(), ev.end(), GetParam().event);
    ASSERT_NE(stop_at, ev.end());
    EXPECT_EQ(
        std::count_if(stop_at + 1, ev.end(), [](const std::string& e) { return e.starts_with("press "); }),
        0);
    EXPECT_EQ(
        std::count_if(ev.begin(), ev.end(), [](const std::string& e) { return e.starts_with("press "); }),
        GetParam().presses);
    EXPECT_EQ(
        std::count_if(ev.begin(), ev.end(), [](const std::string& e) { return e.starts_with("release "); }),
        GetParam().presses);
    EXPECT_TRUE(rig.held.empty());
}

INSTANTIATE_TEST_SUITE_P(Table, KeyStopMidway,
                         ::testing::Values(StopAt{"press a", 1}, StopAt{"press e", 5}, StopAt{"press p", 16},
                                           StopAt{"release p", 16}, StopAt{"release h", 16}));

TEST(Key, RepeatClampedToOneHundred) {
    Rig rig;
    ASSERT_TRUE(rig.run("key", {{"text", "x"}, {"repeat", 250}}));
    EXPECT_EQ(std::count(rig.log.events.begin(), rig.log.events.end(), "press x"), 100);
}

TEST(Key, FailedPressLeavesTheTeardownToRelease) {
    Rig rig;
    rig.log.fail_on = "press a";
    auto a = rig.run("key", {{"text", "ctrl+a"}});
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error(), "simulating input failed: (blocked)");
    EXPECT_EQ(rig.log.events, (E{"press Control", "press a", "release Control", "teardown"}));
    EXPECT_TRUE(rig.held.empty());
}

TEST(Click, FailureReleasesModifiers) {
    Rig rig;
    rig.log.fail_on = "click left";
    auto a = rig.run("left_click", {{"text", "alt"}});
    ASSERT_FALSE(a);
    EXPECT_EQ(rig.events(), (E{"press Alt", "click left", "release Alt"}));
    EXPECT_EQ(rig.clock.slept, milliseconds(0));
}

TEST(Drag, AcrossTheWhole32BitRangeLandsOnItsEnd) {
    Rig rig;
    // Both points saturate: from -2^31 to 2^31 - 1, an offset that no 32-bit integer holds.
    ASSERT_TRUE(rig.run("left_click_drag", {{"start_coordinate", {-3e9, 0}}, {"coordinate", {3e9, 0}}}));
    auto e = rig.events();
    ASSERT_EQ(e.size(), 13u);
    EXPECT_EQ(e[0], "move -2147483648,0");
    EXPECT_EQ(e[2], "move -1717986919,0"); // -2^31 + trunc(4294967295 / 10)
    EXPECT_EQ(e[11], "move 2147483647,0");
    EXPECT_EQ(e[12], "up left");
}

TEST(Held, MouseDownSurvivesTheActionAndIsLiftedOnRequest) {
    Rig rig;
    ASSERT_TRUE(rig.run("left_mouse_down"));
    EXPECT_FALSE(rig.held.empty());
    // The teardown releases keys only.
    EXPECT_EQ(rig.log.events, (E{"down left", "teardown"}));
    FakeDevice releaser(rig.log, {0, 0});
    rig.held.release_all(releaser);
    EXPECT_EQ(rig.log.events.back(), "up left");
    EXPECT_TRUE(rig.held.empty());
}

TEST(Held, FailedDragLeavesTheButtonRecorded) {
    Rig rig;
    rig.log.fail_on = "move 4,4";
    auto a = rig.run("left_click_drag", {{"start_coordinate", {0, 0}}, {"coordinate", {20, 20}}});
    ASSERT_FALSE(a);
    EXPECT_FALSE(rig.held.empty());
    ASSERT_TRUE(rig.run("left_mouse_up"));
    EXPECT_TRUE(rig.held.empty());
}

TEST(Held, ClickLiftsAHeldButton) {
    Rig rig;
    ASSERT_TRUE(rig.run("left_mouse_down"));
    ASSERT_TRUE(rig.run("left_click"));
    EXPECT_TRUE(rig.held.empty());
}

TEST(Capture, ScreenshotAndZoom) {
    Rig rig;
    auto a = rig.run("screenshot");
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (json{{"data", "AAAA"}, {"width", 4}, {"height", 3}}));
    EXPECT_FALSE(rig.captured.has_value());
    EXPECT_TRUE(rig.log.events.empty());

    ASSERT_TRUE(rig.run("zoom", {{"region", {10, "x", 20, 30, 40}}}));
    ASSERT_TRUE(rig.captured.has_value());
    EXPECT_EQ(*rig.captured, (Region{10, 20, 30, 40}));

    for (json bad : {json::array({1, 2, 3}), json::array({1, 2, 3, 4, 5}), json("1,2,3,4"), json(nullptr)}) {
        rig.capture_called = false;
        auto z = rig.run("zoom", {{"region", bad}});
        ASSERT_FALSE(z);
        EXPECT_EQ(z.error(), "bad region");
        EXPECT_FALSE(rig.capture_called);
    }
    auto z = rig.run("zoom");
    EXPECT_EQ(z.error(), "bad region");
}

TEST(Capture, ErrorTextPassesThrough) {
    Rig rig;
    rig.env.capture = [](const std::optional<Region>&) -> std::expected<Shot, std::string> {
        return std::unexpected(std::string("no monitor"));
    };
    EXPECT_EQ(rig.run("screenshot").error(), "no monitor");
}
