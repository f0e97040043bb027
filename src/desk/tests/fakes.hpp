// A recording input device and a clock that only moves when slept on.
#pragma once

#include "desk/executor.hpp"
#include "desk/text.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::desk::testing {

inline std::string key_text(const platform::Key& k) {
    if (auto* c = std::get_if<char32_t>(&k)) return u32_to_utf8(std::u32string(1, *c));
    static const char* names[] = {"Enter", "Tab",   "Space", "Backspace", "Escape", "Delete", "Insert",
                                  "Home",  "End",   "PgUp",  "PgDn",      "Up",     "Down",   "Left",
                                  "Right", "F1",    "F2",    "F3",        "F4",     "F5",     "F6",
                                  "F7",    "F8",    "F9",    "F10",       "F11",    "F12",    "Control",
                                  "Alt",   "Shift", "Meta",  "CapsLock"};
    return names[static_cast<int>(std::get<platform::NamedKey>(k))];
}

struct Log {
    std::vector<std::string> events;
    std::string fail_on; // an event text whose operation fails
    std::function<void(const std::string&)> on_event;

    platform::InputResult record(std::string e) {
        events.push_back(e);
        if (on_event) on_event(e);
        if (!fail_on.empty() && e == fail_on) return std::unexpected(platform::simulate_failed("blocked"));
        return {};
    }
};

class FakeDevice final : public platform::InputDevice {
  public:
    FakeDevice(Log& log, std::pair<int, int> cursor) : log_(log), cursor_(cursor) {}
    ~FakeDevice() override { log_.events.push_back("teardown"); }
    platform::InputResult move_to(int x, int y) override {
        return log_.record("move " + std::to_string(x) + "," + std::to_string(y));
    }
    platform::InputResult button(platform::Button b, platform::Direction d) override {
        static const char* bn[] = {"left", "middle", "right"};
        static const char* dn[] = {"down", "up", "click"};
        return log_.record(std::string(dn[int(d)]) + " " + bn[int(b)]);
    }
    platform::InputResult wheel(int amount, bool vertical) override {
        return log_.record(std::string(vertical ? "wheel " : "hwheel ") + std::to_string(amount));
    }
    platform::InputResult key(const platform::Key& k, platform::Direction d) override {
        return log_.record(std::string(d == platform::Direction::press ? "press " : "release ") +
                           key_text(k));
    }
    platform::InputResult text(std::u32string_view t) override {
        for (char32_t c : t)
            if (c == 0) {
                log_.events.push_back("text-refused");
                return std::unexpected(platform::invalid_input("the text contained a null byte"));
            }
        return log_.record("text " + u32_to_utf8(t));
    }
    std::expected<std::pair<int, int>, std::string> cursor() override { return cursor_; }

  private:
    Log& log_;
    std::pair<int, int> cursor_;
};

class FakeClock final : public Clock {
  public:
    time_point now() override { return t_; }
    void sleep_for(std::chrono::milliseconds d) override {
        t_ += d;
        slept += d;
        sleeps.push_back(d);
        if (on_sleep) on_sleep();
    }
    std::chrono::milliseconds slept{0};
    std::vector<std::chrono::milliseconds> sleeps;
    std::function<void()> on_sleep;

  private:
    time_point t_{};
};

} // namespace tavrin::desk::testing
