#include "desk/stop.hpp"
#include "fakes.hpp"

#include <gtest/gtest.h>

#include <future>
#include <mutex>

using namespace tavrin;
using namespace tavrin::desk;
using namespace tavrin::desk::testing;
using nlohmann::json;

namespace {

// Stands for the one input connection: every operation takes `connection` first, as the X11
// device does. The typing worker's text() keeps it while it waits for `go`, as a keymap pause does.
struct Connection {
    std::mutex connection;
    std::mutex log_mutex;
    Log log;
    std::promise<void> typing; // the worker holds the connection
    std::shared_future<void> go;
    bool block_text = true;

    platform::InputResult record(std::string e) {
        std::lock_guard lock(log_mutex);
        return log.record(std::move(e));
    }
    std::vector<std::string> events() {
        std::lock_guard lock(log_mutex);
        return log.events;
    }
};

class SharedDevice final : public platform::InputDevice {
  public:
    explicit SharedDevice(Connection& c) : c_(c) {}
    platform::InputResult move_to(int, int) override { return locked("move"); }
    platform::InputResult button(platform::Button b, platform::Direction d) override {
        return locked(std::string(d == platform::Direction::release ? "up " : "down ") +
                      (b == platform::Button::left ? "left" : "other"));
    }
    platform::InputResult wheel(int, bool) override { return locked("wheel"); }
    platform::InputResult key(const platform::Key& k, platform::Direction d) override {
        return locked(std::string(d == platform::Direction::release ? "release " : "press ") + key_text(k));
    }
    platform::InputResult text(std::u32string_view t) override {
        std::lock_guard lock(c_.connection);
        if (c_.block_text) {
            c_.block_text = false;
            c_.typing.set_value();
            c_.go.wait();
        }
        return c_.record("text " + u32_to_utf8(t));
    }
    std::expected<std::pair<int, int>, std::string> cursor() override { return std::pair{0, 0}; }

  private:
    platform::InputResult locked(std::string e) {
        std::lock_guard lock(c_.connection);
        return c_.record(std::move(e));
    }
    Connection& c_;
};

} // namespace

TEST(StopSwitch, SetWhileATypingWorkerHoldsTheInputReturnsAtOnce) {
    Connection c;
    std::promise<void> go;
    c.go = go.get_future().share();
    HeldInputs held;
    auto make = [&] { return std::make_unique<SharedDevice>(c); };
    StopSwitch stop(held, make);

    SystemClock clock;
    DeskEnv env;
    env.make_device = make;
    env.clock = &clock;
    env.stopped = [&] { return stop.is_set(); };
    env.held = &held;
    // An earlier action left the button down; this one types three chunks.
    ASSERT_TRUE(run_desk_action("left_mouse_down", json::object(), env).has_value());
    auto typing = std::async(std::launch::async, [&] {
        return run_desk_action("type", json{{"text", std::string(100, 'x')}}, env);
    });
    c.typing.get_future().wait();

    // The worker keeps the connection until `go`, which comes only after set() has returned: had
    // set() waited for the connection, it would not return within the bound.
    auto setting = std::async(std::launch::async, [&] { return stop.set(true); });
    const bool returned = setting.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    go.set_value();
    ASSERT_TRUE(returned) << "set(true) waited behind the typing worker";
    EXPECT_FALSE(setting.get());
    EXPECT_TRUE(stop.is_set());

    // The typing ends at its next chunk; the button goes up once the connection is free.
    auto typed = typing.get();
    ASSERT_FALSE(typed.has_value());
    EXPECT_EQ(typed.error(), STOPPED_BY_USER);
    stop.wait_released();
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(c.events(), (std::vector<std::string>{"down left", "text " + std::string(40, 'x'), "up left"}));
}

TEST(StopSwitch, NothingHeldStartsNoRelease) {
    Log log;
    HeldInputs held;
    int made = 0;
    StopSwitch stop(held, [&] {
        ++made;
        return std::make_unique<FakeDevice>(log, std::pair{0, 0});
    });
    EXPECT_FALSE(stop.set(true));
    EXPECT_TRUE(stop.set(true));
    stop.wait_released();
    EXPECT_EQ(made, 0);
    EXPECT_TRUE(stop.set(false));
    EXPECT_FALSE(stop.is_set());
}

TEST(StopSwitch, EachStopReleasesWhatIsHeldThen) {
    Log log;
    HeldInputs held;
    StopSwitch stop(held, [&] { return std::make_unique<FakeDevice>(log, std::pair{0, 0}); });
    held.pressed(platform::Button::left);
    held.pressed(platform::Key{platform::NamedKey::shift});
    stop.set(true);
    stop.wait_released();
    stop.set(false);
    held.pressed(platform::Key{U'a'});
    stop.set(true);
    stop.wait_released();
    EXPECT_TRUE(held.empty());
    EXPECT_EQ(log.events,
              (std::vector<std::string>{"up left", "release Shift", "teardown", "release a", "teardown"}));
}
