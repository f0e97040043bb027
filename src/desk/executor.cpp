/*
 * Carries out one named agent action per call. run_desk_action builds an Executor around the JSON
 * input and the DeskEnv, picks a method by name and returns its result or an error text. Mouse and
 * keyboard work goes through a TrackedDevice, opened on first use, which notes accepted key
 * presses in its own list and in the shared HeldInputs. When the Executor ends, keys still down
 * are lifted, while a pressed button stays in HeldInputs for a later action or a stop. HeldInputs
 * locks its lists because a stop may use them from another thread.
 */
#include "desk/executor.hpp"

#include "desk/keys.hpp"
#include "desk/text.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>

namespace tavrin::desk {

using platform::Button;
using platform::Direction;
using platform::InputDevice;
using platform::InputResult;
using platform::Key;

void SystemClock::sleep_for(std::chrono::milliseconds d) {
    std::this_thread::sleep_for(d);
}

// A button is listed once however often it is pressed, so a single release clears it.
void HeldInputs::pressed(Button b) {
    std::lock_guard lock(mutex_);
    if (std::find(buttons_.begin(), buttons_.end(), b) == buttons_.end()) buttons_.push_back(b);
}
void HeldInputs::released(Button b) {
    std::lock_guard lock(mutex_);
    std::erase(buttons_, b);
}
// Unlike buttons, keys are listed once per press, so a key pressed twice needs two releases to
// leave the list.
void HeldInputs::pressed(const Key& k) {
    std::lock_guard lock(mutex_);
    keys_.push_back(k);
}
void HeldInputs::released(const Key& k) {
    std::lock_guard lock(mutex_);
    auto it = std::find(keys_.rbegin(), keys_.rend(), k);
    // Removes the latest matching press only. A reverse iterator's base() points one element
    // further on, hence the std::next: in [ctrl, a, ctrl] the match is index 2, and
    // next(it).base() is index 2 as well.
    if (it != keys_.rend()) keys_.erase(std::next(it).base());
}
bool HeldInputs::empty() const {
    std::lock_guard lock(mutex_);
    return buttons_.empty() && keys_.empty();
}
void HeldInputs::release_all(InputDevice& device) {
    std::vector<Button> buttons;
    std::vector<Key> keys;
    {
        // The lists are swapped out under the lock and the device is driven after it is dropped,
        // so pressed() and released() on another thread do not wait for device calls. A press
        // recorded after the swap stays for the next call.
        std::lock_guard lock(mutex_);
        buttons.swap(buttons_);
        keys.swap(keys_);
    }
    for (auto b : buttons)
        (void)device.button(b, Direction::release);
    // Last pressed goes up first, so modifiers outlast the keys pressed after them.
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        (void)device.key(*it, Direction::release);
}

namespace {

// The action's device: records into HeldInputs what it presses, and at its end releases the keys
// still down (never the buttons: a "left_mouse_down" outlives its action).
class TrackedDevice {
  public:
    TrackedDevice(std::unique_ptr<InputDevice> d, HeldInputs* held) : d_(std::move(d)), held_(held) {}
    // Runs on every way out of an action, which is why the methods may return early with keys
    // down. Each key is released on the device before it leaves the shared record, so a stop
    // arriving in between still finds it there.
    ~TrackedDevice() {
        for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
            (void)d_->key(*it, Direction::release);
            if (held_) held_->released(*it);
        }
    }
    InputResult move_to(int x, int y) { return d_->move_to(x, y); }
    InputResult button(Button b, Direction dir) {
        auto r = d_->button(b, dir);
        // Only a call the device accepted changes the record. A click ends with the button up, so
        // it counts as a release and also clears an earlier press of the same button.
        if (r && held_) {
            if (dir == Direction::press)
                held_->pressed(b);
            else
                held_->released(b);
        }
        return r;
    }
    InputResult wheel(int amount, bool vertical) { return d_->wheel(amount, vertical); }
    InputResult press(const Key& k) {
        auto r = d_->key(k, Direction::press);
        // A refused press is not recorded, so it gets no release at the end.
        if (r) {
            keys_.push_back(k);
            if (held_) held_->pressed(k);
        }
        return r;
    }
    InputResult release(const Key& k) {
        auto r = d_->key(k, Direction::release);
        auto it = std::find(keys_.rbegin(), keys_.rend(), k);
        // A key that this action did not press is still sent up, but the shared record is left
        // alone.
        if (it != keys_.rend()) {
            keys_.erase(std::next(it).base());
            if (held_) held_->released(k);
        }
        return r;
    }
    InputResult text(std::u32string_view t) { return d_->text(t); }
    auto cursor() { return d_->cursor(); }

  private:
    std::unique_ptr<InputDevice> d_;
    HeldInputs* held_;
    std::vector<Key> keys_;
};

Answer fail(std::string text) {
    return std::unexpected(std::move(text));
}
Answer ok() {
    return nlohmann::json("OK");
}

// Gives null when the input is not an object or lacks the key. The pointer leads into the input
// itself, so it must not outlive it.
const nlohmann::json* field(const nlohmann::json& input, std::string_view key) {
    if (!input.is_object()) return nullptr;
    auto it = input.find(key);
    return it == input.end() ? nullptr : &*it;
}

// The modifiers of a pointer action: the field text, when it holds more than blanks.
std::expected<std::vector<Key>, std::string> modifiers(const nlohmann::json& input) {
    const nlohmann::json* t = field(input, "text");
    // Missing, non-string or blank text means no modifiers rather than an error; other text must
    // parse as a key combination.
    if (!t || !t->is_string()) return std::vector<Key>{};
    const std::string& s = t->get_ref<const std::string&>();
    auto wide = utf8_to_u32(s);
    if (trim_white_space(wide).empty()) return std::vector<Key>{};
    return parse_key_combo(s);
}

// A stop between two presses ends the combination there (the device's end releases what is down).
InputResult press_all(TrackedDevice& dev, const std::vector<Key>& keys,
                      const std::function<bool()>& stopped) {
    for (const auto& k : keys) {
        if (stopped()) return std::unexpected(STOPPED_BY_USER);
        if (auto r = dev.press(k); !r) return r;
    }
    return {};
}
// Lifts the keys in reverse order of pressing and ignores errors, so that one failed release does
// not keep the rest down.
void release_all(TrackedDevice& dev, const std::vector<Key>& keys) {
    for (auto it = keys.rbegin(); it != keys.rend(); ++it)
        (void)dev.release(*it);
}

// Point i of a drag's DRAG_STEPS moves: the offset in doubles truncated toward zero, added in 64
// bits, so a drag across the whole 32-bit range still lands on its end instead of overflowing.
std::int32_t drag_step(std::int32_t from, std::int32_t to, int i) {
    // From 100 to 205, step 3 gives 105 * 3 / 10 = 31.5, cut to 31, so x is 131; step 10 gives the
    // full 105 and lands on 205. Going back from 205 to 100, step 3 gives -31 and x is 174.
    double offset = std::trunc((double(to) - double(from)) * i / DRAG_STEPS);
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(from + static_cast<std::int64_t>(offset),
                                                              std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// Lives for one action. It keeps references to the input and the environment, so both must outlast
// it.
class Executor {
  public:
    Executor(const nlohmann::json& input, DeskEnv& env) : in_(input), env_(env) {}

    TrackedDevice& device() {
        // Made at the first use and then shared by the whole action, so that all its presses land
        // in one list. Actions such as wait and zoom never open an input connection.
        if (!dev_) dev_.emplace(env_.make_device(), env_.held);
        return *dev_;
    }
    void sleep(std::chrono::milliseconds d) { env_.clock->sleep_for(d); }
    // An environment with no stop function counts as never stopped.
    bool stopped() { return env_.stopped && env_.stopped(); }
    std::function<bool()> stop_check() {
        // The returned function holds this, so it must not be kept after the Executor is gone.
        return [this] { return stopped(); };
    }
    CaptureGeometry geometry() { return env_.geometry ? env_.geometry->get() : CaptureGeometry{}; }
    std::optional<std::pair<std::int32_t, std::int32_t>> point(const nlohmann::json& v) {
        return to_screen_point(v, geometry());
    }

    // Every input action pauses before its answer so the desktop can catch up.
    Answer settled(Answer a) {
        // The action has already run when its answer arrives here as the argument. An error goes
        // back without the pause.
        if (a) sleep(ACTION_SETTLE_MS);
        return a;
    }

    // Without a coordinate the click lands where the pointer already is; a coordinate that is
    // present but unusable is an error, not a reason to click in place.
    Answer click_at(Button b, int count) {
        auto& dev = device();
        if (const nlohmann::json* c = field(in_, "coordinate")) {
            auto p = point(*c);
            if (!p) return fail("bad coordinate");
            if (auto r = dev.move_to(p->first, p->second); !r) return fail(r.error());
            sleep(CLICK_MOVE_PAUSE_MS);
        }
        auto mods = modifiers(in_);
        if (!mods) return fail(mods.error());
        // No release_all on this path: the keys pressed before the failure go up when the device
        // ends.
        if (auto r = press_all(dev, *mods, stop_check()); !r) return fail(r.error());
        // A double click is two full clicks with a 40 ms pause after each, and the modifiers stay
        // down until the last pause is over.
        for (int i = 0; i < count; ++i) {
            if (auto r = dev.button(b, Direction::click); !r) {
                release_all(dev, *mods);
                return fail(r.error());
            }
            sleep(CLICK_INTERVAL_MS);
        }
        release_all(dev, *mods);
        return ok();
    }

    Answer mouse_move() {
        const nlohmann::json* c = field(in_, "coordinate");
        // Here the coordinate is required: a missing one and an unusable one give the same error,
        // before the device is opened.
        auto p = c ? point(*c) : std::nullopt;
        if (!p) return fail("bad coordinate");
        if (auto r = device().move_to(p->first, p->second); !r) return fail(r.error());
        return ok();
    }

    // Acts at the current pointer position. A press stays recorded in HeldInputs after this
    // action, so a later release or click, or a stop, can clear it.
    Answer mouse_button(Direction dir) {
        if (auto r = device().button(Button::left, dir); !r) return fail(r.error());
        return ok();
    }

    Answer drag() {
        const nlohmann::json* sc = field(in_, "start_coordinate");
        auto start = sc ? point(*sc) : std::nullopt;
        // Both points are checked before the device is opened, so a bad drag neither moves nor
        // presses.
        if (!start) return fail("bad start");
        const nlohmann::json* ec = field(in_, "coordinate");
        auto end = ec ? point(*ec) : std::nullopt;
        if (!end) return fail("bad coordinate");
        auto& dev = device();
        auto mods = modifiers(in_);
        if (!mods) return fail(mods.error());
        if (auto r = press_all(dev, *mods, stop_check()); !r) return fail(r.error());
        // Called on the spot, so that each early return inside it still reaches the release_all
        // below. If a move fails after the press, the left button stays in HeldInputs for a stop
        // to lift.
        auto steps = [&]() -> InputResult {
            if (auto r = dev.move_to(start->first, start->second); !r) return r;
            sleep(CLICK_MOVE_PAUSE_MS);
            if (auto r = dev.button(Button::left, Direction::press); !r) return r;
            // Starts at 1 because the pointer is already on the start point; the last step is the
            // end point itself.
            for (int i = 1; i <= DRAG_STEPS; ++i) {
                auto x = drag_step(start->first, end->first, i);
                auto y = drag_step(start->second, end->second, i);
                if (auto r = dev.move_to(x, y); !r) return r;
                sleep(DRAG_STEP_MS);
            }
            return dev.button(Button::left, Direction::release);
        }();
        release_all(dev, *mods);
        if (!steps) return fail(steps.error());
        return ok();
    }

    Answer scroll() {
        auto& dev = device();
        if (const nlohmann::json* c = field(in_, "coordinate")) {
            auto p = point(*c);
            if (!p) return fail("bad coordinate");
            if (auto r = dev.move_to(p->first, p->second); !r) return fail(r.error());
        }
        // Clamped to 1 to 50 and then cut to a whole number: 2.9 becomes 2 notches, an amount of
        // 240, while 0 becomes 1. A missing amount means 3.
        int n = static_cast<int>(std::clamp(arg_number(in_, "scroll_amount", 3), 1.0, MAX_SCROLL_AMOUNT));
        std::string dir = arg_string(in_, "scroll_direction");
        int amount;
        bool vertical;
        // Up and right are positive, down and left negative. The direction is settled before the
        // modifiers are pressed, so a bad one leaves no key down.
        if (dir == "up")
            amount = WHEEL_NOTCH * n, vertical = true;
        else if (dir == "down")
            amount = -WHEEL_NOTCH * n, vertical = true;
        else if (dir == "left")
            amount = -WHEEL_NOTCH * n, vertical = false;
        else if (dir == "right")
            amount = WHEEL_NOTCH * n, vertical = false;
        else
            return fail("bad scroll_direction");
        auto mods = modifiers(in_);
        if (!mods) return fail(mods.error());
        if (auto r = press_all(dev, *mods, stop_check()); !r) return fail(r.error());
        // The result is kept until the modifiers are up, so they are lifted on failure too.
        auto r = dev.wheel(amount, vertical);
        release_all(dev, *mods);
        if (!r) return fail(r.error());
        return ok();
    }

    Answer type() {
        std::u32string text = utf8_to_u32(arg_string(in_, "text"));
        // Chunks make a long text stoppable: 100 characters go out as 40, 40 and 20, with the stop
        // read before each. What was typed before a stop stays typed. The text is cut as UTF-32,
        // so no code point is split. Empty text answers OK without opening a device.
        for (std::size_t at = 0; at < text.size(); at += TYPE_CHUNK_CHARS) {
            if (stopped()) return fail(STOPPED_BY_USER);
            auto chunk = std::u32string_view(text).substr(at, TYPE_CHUNK_CHARS);
            if (auto r = device().text(chunk); !r) return fail(r.error());
        }
        return ok();
    }

    Answer key() {
        auto keys = parse_key_combo(arg_string(in_, "text"));
        if (!keys) return fail(keys.error());
        if (keys->empty()) return fail("empty key");
        // Kept within 1 to 100 and cut to a whole number, so 2.7 gives 2 rounds and 0 still gives
        // one.
        int repeat = static_cast<int>(std::clamp(arg_number(in_, "repeat", 1), 1.0, MAX_KEY_REPEAT));
        auto& dev = device();
        // The stop is read before every press and every release: a long repeat or a long combination
        // ends within one key (what is still down goes up as the device ends).
        for (int i = 0; i < repeat; ++i) {
            for (const auto& k : *keys) {
                if (stopped()) return fail(STOPPED_BY_USER);
                if (auto r = dev.press(k); !r) return fail(r.error());
            }
            // Each round lifts its keys before the next begins, last pressed first, so every
            // repeat is a full press of the combination.
            for (auto it = keys->rbegin(); it != keys->rend(); ++it) {
                if (stopped()) return fail(STOPPED_BY_USER);
                if (auto r = dev.release(*it); !r) return fail(r.error());
            }
            sleep(KEY_REPEAT_PAUSE_MS);
        }
        return ok();
    }

    Answer hold_key() {
        auto keys = parse_key_combo(arg_string(in_, "text"));
        if (!keys) return fail(keys.error());
        double seconds = std::clamp(arg_number(in_, "duration", 1), 0.0, MAX_WAIT_SECONDS);
        auto& dev = device();
        if (auto r = press_all(dev, *keys, stop_check()); !r) return fail(r.error());
        // The cast is needed because a duration in fractional seconds does not convert implicitly
        // to the clock's whole ticks.
        auto deadline = env_.clock->now() + std::chrono::duration_cast<Clock::time_point::duration>(
                                                std::chrono::duration<double>(seconds));
        // A stop ends the hold early, yet the answer is still OK, unlike in wait(). The time is
        // checked every 50 ms, so a hold of 0.12 s lasts about 150 ms.
        while (env_.clock->now() < deadline && !stopped())
            sleep(HOLD_POLL_MS);
        release_all(dev, *keys);
        return ok();
    }

    Answer wait() {
        double seconds = std::clamp(arg_number(in_, "duration", 1), 0.0, MAX_WAIT_SECONDS);
        auto deadline = env_.clock->now() + std::chrono::duration_cast<Clock::time_point::duration>(
                                                std::chrono::duration<double>(seconds));
        for (;;) {
            // The deadline is read before the stop, so a wait of 0 answers OK at once, and one
            // whose time is up succeeds even if a stop has just come. With 100 ms polls, 0.25 s
            // takes about 300 ms.
            if (env_.clock->now() >= deadline) return ok();
            if (stopped()) return fail(STOPPED_BY_USER);
            sleep(WAIT_POLL_MS);
        }
    }

    Answer cursor_position() {
        auto c = device().cursor();
        if (!c) return fail(c.error());
        // The device's position is turned into text with the geometry stored at this moment, so a
        // newer whole-screen shot can change the answer.
        return nlohmann::json(cursor_position_text(c->first, c->second, geometry()));
    }

    Answer capture(const std::optional<Region>& region) {
        auto shot = env_.capture(region);
        if (!shot) return fail(shot.error());
        return shot_to_json(*shot);
    }

    Answer zoom() {
        const nlohmann::json* r = field(in_, "region");
        if (!r || !r->is_array()) return fail("bad region");
        std::vector<double> nums;
        for (const auto& e : *r)
            if (e.is_number()) nums.push_back(e.get<double>());
        // Entries that are not numbers are skipped before the count, so [1, null, 2, 3] leaves
        // three and is refused. The four values go on in their given order, with no range check
        // here.
        if (nums.size() != 4) return fail("bad region");
        return capture(Region{nums[0], nums[1], nums[2], nums[3]});
    }

  private:
    const nlohmann::json& in_;
    DeskEnv& env_;
    // Empty until device() is called. Its destruction with the Executor is what lifts keys left
    // down by an early return.
    std::optional<TrackedDevice> dev_;
};

} // namespace

// A missing field and one of another type both come out as an empty string, so type() then types
// nothing and scroll() refuses the direction.
std::string arg_string(const nlohmann::json& input, std::string_view key) {
    const nlohmann::json* f = field(input, key);
    return f && f->is_string() ? f->get<std::string>() : std::string();
}

// A number written as a string, such as "5", also yields the fallback. The value is not limited
// here; callers clamp it to their own range.
double arg_number(const nlohmann::json& input, std::string_view key, double fallback) {
    const nlohmann::json* f = field(input, key);
    return f && f->is_number() ? f->get<double>() : fallback;
}

Answer run_desk_action(std::string_view name, const nlohmann::json& input, DeskEnv& env) {
    Executor x(input, env);
    // The screenshot, zoom and wait answers skip the settling pause, since they send no input to
    // the desktop.
    if (name == "screenshot") return x.capture(std::nullopt);
    if (name == "zoom") return x.zoom();
    if (name == "wait") return x.wait();
    if (name == "left_click") return x.settled(x.click_at(Button::left, 1));
    if (name == "right_click") return x.settled(x.click_at(Button::right, 1));
    if (name == "middle_click") return x.settled(x.click_at(Button::middle, 1));
    if (name == "double_click") return x.settled(x.click_at(Button::left, 2));
    if (name == "triple_click") return x.settled(x.click_at(Button::left, 3));
    if (name == "mouse_move") return x.settled(x.mouse_move());
    if (name == "left_mouse_down") return x.settled(x.mouse_button(Direction::press));
    if (name == "left_mouse_up") return x.settled(x.mouse_button(Direction::release));
    if (name == "left_click_drag") return x.settled(x.drag());
    if (name == "scroll") return x.settled(x.scroll());
    if (name == "type") return x.settled(x.type());
    if (name == "key") return x.settled(x.key());
    if (name == "hold_key") return x.settled(x.hold_key());
    if (name == "cursor_position") return x.settled(x.cursor_position());
    // Names must match exactly, case included. An unknown one fails before any device is opened.
    return fail("unsupported action: " + std::string(name));
}

} // namespace tavrin::desk
