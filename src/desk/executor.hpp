// The desk action executor: one agent action per call, against an input device, a clock, the stop
// flag and the capture, all handed in so that tests drive it with fakes.
#pragma once

#include "desk/capture.hpp"
#include "desk/geometry.hpp"
#include "platform/input.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::desk {

using namespace std::chrono_literals;

constexpr auto ACTION_SETTLE_MS = 120ms;
constexpr auto CLICK_MOVE_PAUSE_MS = 60ms;
constexpr auto CLICK_INTERVAL_MS = 40ms;
constexpr int DRAG_STEPS = 10;
constexpr auto DRAG_STEP_MS = 25ms;
constexpr auto KEY_REPEAT_PAUSE_MS = 30ms;
constexpr auto WAIT_POLL_MS = 100ms;
constexpr auto HOLD_POLL_MS = 50ms;
constexpr std::size_t TYPE_CHUNK_CHARS = 40;
constexpr double MAX_WAIT_SECONDS = 30;
constexpr double MAX_SCROLL_AMOUNT = 50;
constexpr double MAX_KEY_REPEAT = 100;
constexpr int WHEEL_NOTCH = 120;

inline const std::string STOPPED_BY_USER = "stopped by user";

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() = 0;
    virtual void sleep_for(std::chrono::milliseconds d) = 0;
};

class SystemClock final : public Clock {
  public:
    time_point now() override { return std::chrono::steady_clock::now(); }
    void sleep_for(std::chrono::milliseconds d) override;
};

// The buttons and keys the executor has pressed and not yet released, across actions, so that a
// stop can lift them.
class HeldInputs {
  public:
    void pressed(platform::Button b);
    void released(platform::Button b);
    void pressed(const platform::Key& k);
    void released(const platform::Key& k);
    bool empty() const;
    // Releases everything recorded (errors ignored) and forgets it.
    void release_all(platform::InputDevice& device);

  private:
    mutable std::mutex mutex_;
    std::vector<platform::Button> buttons_;
    std::vector<platform::Key> keys_;
};

struct DeskEnv {
    std::function<std::unique_ptr<platform::InputDevice>()> make_device;
    Clock* clock = nullptr;
    std::function<bool()> stopped;
    std::function<std::expected<Shot, std::string>(const std::optional<Region>&)> capture;
    GeometryStore* geometry = nullptr;
    HeldInputs* held = nullptr;
};

using Answer = std::expected<nlohmann::json, std::string>;

std::string arg_string(const nlohmann::json& input, std::string_view key);
double arg_number(const nlohmann::json& input, std::string_view key, double fallback);

// Dispatches on the exact action name.
Answer run_desk_action(std::string_view name, const nlohmann::json& input, DeskEnv& env);

} // namespace tavrin::desk
