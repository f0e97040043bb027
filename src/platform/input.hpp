// Synthetic mouse and keyboard input. The executor sees only this interface; the X11 backend (XTest)
// sits behind make_input_device, and tests use a fake.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace tavrin::platform {

enum class NamedKey {
    enter,
    tab,
    space,
    backspace,
    escape,
    del,
    insert,
    home,
    end,
    page_up,
    page_down,
    up,
    down,
    left,
    right,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
    control,
    alt,
    shift,
    meta,
    caps_lock,
};

// A named key or the key that types one Unicode character.
using Key = std::variant<NamedKey, char32_t>;

enum class Button { left, middle, right };
enum class Direction { press, release, click };

using InputResult = std::expected<void, std::string>;

std::string simulate_failed(std::string_view reason);
std::string invalid_input(std::string_view reason);

class InputDevice {
  public:
    virtual ~InputDevice() = default;
    // Absolute position in root-window pixels.
    virtual InputResult move_to(int x, int y) = 0;
    virtual InputResult button(Button b, Direction d) = 0;
    // Signed wheel units, 120 per notch; positive is up (vertical) or right (horizontal).
    virtual InputResult wheel(int amount, bool vertical) = 0;
    // Pressed keys are remembered until released; the destructor releases what is still held.
    virtual InputResult key(const Key& k, Direction d) = 0;
    // One key stroke per code point; a tab also sends Tab and a newline Enter.
    virtual InputResult text(std::u32string_view text) = 0;
    virtual std::expected<std::pair<int, int>, std::string> cursor() = 0;
};

// The X11 device over the process-wide input connection. Creation never fails: without a display
// every operation answers the failure.
std::unique_ptr<InputDevice> make_input_device();

} // namespace tavrin::platform
