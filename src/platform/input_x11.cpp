// XTest backend of the input device. One X connection for the whole process, used under a mutex by
// the pool threads (actions) and the stop's releaser thread, never by the main thread: a typing
// action holds the mutex through its keymap pauses.
#include "platform/input.hpp"
#include "platform/x11.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tavrin::platform {

std::string simulate_failed(std::string_view reason) {
    return "simulating input failed: (" + std::string(reason) + ")";
}
std::string invalid_input(std::string_view reason) {
    return "you tried to simulate invalid input: (" + std::string(reason) + ")";
}

namespace {

using namespace std::chrono_literals;

// A freshly bound keysym must reach the client before the stroke, and the stroke must be read
// before the binding goes: at no pause X clients drop the character.
constexpr auto BIND_PAUSE = 12ms;
constexpr auto UNBIND_PAUSE = 25ms;
// Caps how many distinct characters without a key one batch of text can bind.
constexpr std::size_t MAX_SPARES = 16;

// The one input connection and what was learned when it opened. Callers lock mutex first; the
// keycode range and spares have values only after open has succeeded.
struct Connection {
    std::mutex mutex;
    Display* dpy = nullptr;
    bool tried = false;
    int min_code = 0, max_code = 0;
    std::vector<KeyCode> spares;

    // Tries once per process. A missing display and a server without XTest both leave dpy null,
    // and every later call returns that null again.
    Display* open() {
        if (!tried) {
            tried = true;
            int ev, err, major, minor;
            Display* d = XOpenDisplay(nullptr);
            if (d && !XTestQueryExtension(d, &ev, &err, &major, &minor)) {
                XCloseDisplay(d);
                d = nullptr;
            }
            dpy = d;
            if (dpy) {
                own_x_errors(dpy);
                // Has to run here, before any stroke binds a spare: a bound code would look
                // occupied.
                find_spares();
            }
        }
        return dpy;
    }

    // Collects keycodes whose row has no keysym at any level, from the highest code down. With
    // codes 8 to 255 there are 248 rows, and row 247 is code 255. A mapping that cannot be read
    // leaves spares empty, and characters without a key then fail.
    void find_spares() {
        XDisplayKeycodes(dpy, &min_code, &max_code);
        int per = 0;
        int count = max_code - min_code + 1;
        KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min_code), count, &per);
        if (!map) return;
        for (int i = count - 1; i >= 0 && spares.size() < MAX_SPARES; --i) {
            bool empty = true;
            for (int j = 0; j < per; ++j)
                if (map[i * per + j] != NoSymbol) empty = false;
            if (empty) spares.push_back(static_cast<KeyCode>(min_code + i));
        }
        XFree(map);
    }
};

Connection& connection() {
    static Connection c;
    return c;
}

// Printable Latin-1 characters are their own keysym, so 0xe9 stays 0xe9; the rest take the Unicode
// form, so U+20AC becomes 0x010020ac. A layout key that carries an older named keysym for such a
// character does not match that value, and the character goes through a spare.
KeySym keysym_of(char32_t c) {
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return static_cast<KeySym>(c);
    return static_cast<KeySym>(0x01000000u | c);
}

KeySym keysym_of(NamedKey k) {
    switch (k) {
    case NamedKey::enter:
        return XK_Return;
    case NamedKey::tab:
        return XK_Tab;
    case NamedKey::space:
        return XK_space;
    case NamedKey::backspace:
        return XK_BackSpace;
    case NamedKey::escape:
        return XK_Escape;
    case NamedKey::del:
        return XK_Delete;
    case NamedKey::insert:
        return XK_Insert;
    case NamedKey::home:
        return XK_Home;
    case NamedKey::end:
        return XK_End;
    case NamedKey::page_up:
        return XK_Prior;
    case NamedKey::page_down:
        return XK_Next;
    case NamedKey::up:
        return XK_Up;
    case NamedKey::down:
        return XK_Down;
    case NamedKey::left:
        return XK_Left;
    case NamedKey::right:
        return XK_Right;
    case NamedKey::control:
        return XK_Control_L;
    case NamedKey::alt:
        return XK_Alt_L;
    case NamedKey::shift:
        return XK_Shift_L;
    case NamedKey::meta:
        return XK_Super_L;
    case NamedKey::caps_lock:
        return XK_Caps_Lock;
    // Serves f1 to f12, which must stay consecutive in NamedKey: f5 gives XK_F1 + 4. A new key
    // without a case of its own would land here too and get a wrong keysym.
    default:
        return XK_F1 + (static_cast<int>(k) - static_cast<int>(NamedKey::f1));
    }
}

// How one key is struck on the current layout.
struct Stroke {
    KeyCode code = 0;
    bool shift = false;
    std::optional<KeySym> bind; // set when the stroke goes through a spare keycode
};

// Each operation holds the connection's mutex while it sends, so strokes from two devices do not
// interleave within one call. The layout copy and the held keys belong to the device alone, and
// its private methods expect the lock held and the connection open.
class X11Device final : public InputDevice {
  public:
    ~X11Device() override {
        std::lock_guard lock(conn_.mutex);
        if (!conn_.dpy) return;
        // Last pressed goes up first, so a modifier pressed before a key outlasts it. strike_up
        // also unbinds a spare that a held character used.
        for (auto it = held_.rbegin(); it != held_.rend(); ++it)
            strike_up(it->second);
        held_.clear();
        XSync(conn_.dpy, False);
    }

    InputResult move_to(int x, int y) override {
        std::lock_guard lock(conn_.mutex);
        Display* d = conn_.open();
        if (!d) return std::unexpected(simulate_failed("could not open the display"));
        Screen* s = DefaultScreenOfDisplay(d);
        if (WidthOfScreen(s) == 0 || HeightOfScreen(s) == 0)
            return std::unexpected(simulate_failed("could not get the dimensions of the screen"));
        XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
        XSync(d, False);
        return {};
    }

    InputResult button(Button b, Direction dir) override {
        std::lock_guard lock(conn_.mutex);
        Display* d = conn_.open();
        if (!d) return std::unexpected(simulate_failed("could not open the display"));
        unsigned n = b == Button::left ? 1 : b == Button::middle ? 2 : 3;
        if (dir != Direction::release) XTestFakeButtonEvent(d, n, True, CurrentTime);
        if (dir != Direction::press) XTestFakeButtonEvent(d, n, False, CurrentTime);
        XSync(d, False);
        return {};
    }

    InputResult wheel(int amount, bool vertical) override {
        std::lock_guard lock(conn_.mutex);
        Display* d = conn_.open();
        if (!d) return std::unexpected(simulate_failed("could not open the display"));
        if (amount == 0) return {};
        // Buttons 4/5 scroll up/down, 6/7 left/right; one click per notch.
        unsigned n = vertical ? (amount > 0 ? 4 : 5) : (amount > 0 ? 7 : 6);
        // 300 units give 2 notches, and 50 still give 1, so a small amount is not lost. Widening
        // to long first lets std::abs take INT_MIN on 64-bit Linux.
        long notches = std::max(1L, std::abs(static_cast<long>(amount)) / 120);
        for (long i = 0; i < notches; ++i) {
            XTestFakeButtonEvent(d, n, True, CurrentTime);
            XTestFakeButtonEvent(d, n, False, CurrentTime);
        }
        XSync(d, False);
        return {};
    }

    InputResult key(const Key& k, Direction dir) override {
        std::lock_guard lock(conn_.mutex);
        Display* d = conn_.open();
        if (!d) return std::unexpected(simulate_failed("could not open the display"));
        if (dir == Direction::release) {
            // Newest first: a key pressed twice is in the list twice, and each release undoes one
            // press.
            for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
                if (it->first == k) {
                    // Copied because erase destroys the entry. next(it).base() is the forward
                    // iterator to the same element.
                    Stroke s = it->second;
                    held_.erase(std::next(it).base());
                    strike_up(s);
                    XSync(d, False);
                    return {};
                }
            }
            // Not ours: release the plain key all the same, as a person lifting it would.
            auto s = stroke_for(k, false);
            if (s && !s->bind) strike_up(*s);
            XSync(d, False);
            return {};
        }
        auto s = stroke_for(k, true);
        if (!s) return std::unexpected(s.error());
        if (s->bind) bind(s->code, *s->bind);
        strike_down(*s);
        XSync(d, False);
        if (dir == Direction::click) {
            if (s->bind) std::this_thread::sleep_for(BIND_PAUSE);
            strike_up(*s);
            XSync(d, False);
        } else {
            // Keeps the stroke used, so the release finds the same spare keycode and knows to
            // unbind it.
            held_.emplace_back(k, *s);
        }
        return {};
    }

    InputResult text(std::u32string_view text) override {
        // The whole text is checked before anything is sent, so a rejected text types nothing.
        for (char32_t c : text)
            if (c == 0) return std::unexpected(invalid_input("the text contained a null byte"));
        std::lock_guard lock(conn_.mutex);
        Display* d = conn_.open();
        if (!d) return std::unexpected(simulate_failed("could not open the display"));
        // Strokes go out in batches; characters without a key share the spare keycodes of a batch.
        std::vector<Stroke> batch;
        std::vector<std::pair<KeySym, KeyCode>> bound;
        auto flush = [&] {
            // All spare codes of a batch change in one request and go back in one: every mapping
            // change makes each X client reload its keymap, which stalls a busy one for a while.
            std::vector<KeySym> before, during;
            int lo = 0, per = 0, count = 0;
            if (!bound.empty()) {
                // Spares need not be adjacent. Codes 250 and 247 give lo = 247 and count = 4, and
                // the rows between are written back as they were read.
                auto [mn, mx] = std::minmax_element(bound.begin(), bound.end(),
                                                    [](auto& a, auto& b) { return a.second < b.second; });
                lo = mn->second;
                count = mx->second - lo + 1;
                KeySym* cur = XGetKeyboardMapping(d, static_cast<KeyCode>(lo), count, &per);
                if (cur) {
                    before.assign(cur, cur + std::size_t(count) * per);
                    XFree(cur);
                }
                if (per < 1 || before.empty()) {
                    per = 2;
                    before.assign(std::size_t(count) * per, NoSymbol);
                }
                during = before;
                // Both of the first two levels get the keysym, so Shift cannot change the
                // character. Code 250 with lo = 247 and per = 7 starts at index 21.
                for (auto& [sym, code] : bound)
                    for (int j = 0; j < per; ++j)
                        during[std::size_t(code - lo) * per + j] = j < 2 ? sym : NoSymbol;
                XChangeKeyboardMapping(d, lo, per, during.data(), count);
                XSync(d, False);
                std::this_thread::sleep_for(BIND_PAUSE);
            }
            for (auto& s : batch) {
                strike_down(s);
                strike_up(s);
            }
            // Pushes the strokes out before the wait, so clients have that time to read them under
            // the temporary mapping.
            XSync(d, False);
            if (!bound.empty()) {
                std::this_thread::sleep_for(UNBIND_PAUSE);
                XChangeKeyboardMapping(d, lo, per, before.data(), count);
                XSync(d, False);
            }
            batch.clear();
            bound.clear();
        };
        for (char32_t c : text) {
            Key k = c == U'\t' ? Key{NamedKey::tab} : c == U'\n' ? Key{NamedKey::enter} : Key{c};
            auto s = plain_stroke(k);
            if (!s) {
                KeySym sym = keysym_of(c);
                std::optional<KeyCode> code;
                for (auto& [bs, bc] : bound)
                    if (bs == sym) code = bc;
                if (!code) {
                    // With no spares no early flush can have run, so this failure also leaves
                    // nothing typed.
                    if (conn_.spares.empty())
                        return std::unexpected(simulate_failed("no spare keycode for the character"));
                    // With 16 spares the 17th distinct character flushes first. That empties
                    // bound, so it starts over at spares[0].
                    if (bound.size() == conn_.spares.size()) flush();
                    code = conn_.spares[bound.size()];
                    bound.emplace_back(sym, *code);
                }
                // bind stays empty because flush sets and restores the mapping for the batch;
                // otherwise strike_up would wait and unbind after each character.
                s = Stroke{*code, false, std::nullopt};
            }
            batch.push_back(*s);
        }
        flush();
        return {};
    }

    std::expected<std::pair<int, int>, std::string> cursor() override {
        std::lock_guard lock(conn_.mutex);
        Display* d = conn_.open();
        if (!d) return std::unexpected(simulate_failed("could not get the current mouse location"));
        Window root_ret, child;
        int rx, ry, wx, wy;
        unsigned mask;
        // False means the pointer is on another screen than this root.
        if (!XQueryPointer(d, DefaultRootWindow(d), &root_ret, &child, &rx, &ry, &wx, &wy, &mask))
            return std::unexpected(simulate_failed("could not get the current mouse location"));
        return std::pair{rx, ry};
    }

  private:
    Connection& conn_ = connection();
    std::vector<std::pair<Key, Stroke>> held_;

    // One row of per_ keysyms for each keycode from min_code on.
    std::vector<KeySym> map_;
    // Keysyms per keycode in map_: 0 before loading, -1 once loading has failed.
    int per_ = 0;

    // The layout is read afresh for each device (one action), from the server, not Xlib's cache.
    void load_map() {
        // A failed read is not repeated: per_ = -1 ends later calls here, and plain_stroke then
        // finds nothing.
        if (!map_.empty() || per_ < 0) return;
        drain();
        int count = conn_.max_code - conn_.min_code + 1;
        KeySym* m = XGetKeyboardMapping(conn_.dpy, static_cast<KeyCode>(conn_.min_code), count, &per_);
        if (!m) {
            per_ = -1;
            return;
        }
        map_.assign(m, m + count * per_);
        XFree(m);
    }

    // The connection hears every mapping change; nobody else reads its queue.
    void drain() {
        while (XPending(conn_.dpy)) {
            XEvent e;
            XNextEvent(conn_.dpy, &e);
        }
    }

    // Looks at level 0 only and does not load the map; the strokes that lead here come from
    // plain_stroke or stroke_for, which have loaded it.
    std::optional<KeyCode> code_of(KeySym sym) {
        for (int i = 0; per_ > 0 && i < static_cast<int>(map_.size()) / per_; ++i)
            if (map_[i * per_] == sym) return static_cast<KeyCode>(conn_.min_code + i);
        return std::nullopt;
    }

    // The key as the layout has it: level 0, or level 1 with Shift.
    std::optional<Stroke> plain_stroke(const Key& k) {
        load_map();
        KeySym sym = std::holds_alternative<NamedKey>(k) ? keysym_of(std::get<NamedKey>(k))
                                                         : keysym_of(std::get<char32_t>(k));
        if (per_ <= 0) return std::nullopt;
        int rows = static_cast<int>(map_.size()) / per_;
        // Level 0 is searched through all keys before level 1, so a key that needs no Shift wins.
        // On a layout with a and A on row 30 and min_code 8, 'A' gives code 38 with shift set.
        for (int level = 0; level < std::min(per_, 2); ++level)
            for (int i = 0; i < rows; ++i)
                if (map_[i * per_ + level] == sym)
                    return Stroke{static_cast<KeyCode>(conn_.min_code + i), level == 1, std::nullopt};
        return std::nullopt;
    }

    KeyCode shift_code() {
        auto c = code_of(XK_Shift_L);
        // 0 stands for no Shift key; the strike functions then send the key without it.
        return c ? *c : 0;
    }

    std::expected<Stroke, std::string> stroke_for(const Key& k, bool allow_bind) {
        if (auto s = plain_stroke(k)) return *s;
        // Only characters are put on spares; a release passes allow_bind false, so it never picks
        // a spare for a key this device did not press.
        if (std::holds_alternative<NamedKey>(k) || !allow_bind)
            return std::unexpected(simulate_failed("the key has no keycode"));
        // A held character takes a spare keycode that no held key uses yet.
        for (KeyCode code : conn_.spares) {
            bool used = false;
            for (auto& h : held_)
                if (h.second.bind && h.second.code == code) used = true;
            if (!used) return Stroke{code, false, keysym_of(std::get<char32_t>(k))};
        }
        return std::unexpected(simulate_failed("no spare keycode for the character"));
    }

    void bind_raw(KeyCode code, KeySym sym) {
        KeySym syms[2] = {sym, sym};
        XChangeKeyboardMapping(conn_.dpy, code, 2, syms, 1);
    }
    void bind(KeyCode code, KeySym sym) {
        bind_raw(code, sym);
        XSync(conn_.dpy, False);
        std::this_thread::sleep_for(BIND_PAUSE);
    }
    // Queues the request only; the XSync at the end of key and of the destructor sends it.
    void unbind(KeyCode code) {
        KeySym syms[2] = {NoSymbol, NoSymbol};
        XChangeKeyboardMapping(conn_.dpy, code, 2, syms, 1);
    }

    void strike_down(const Stroke& s) {
        // Shift goes down before the key and up after it, so the key is seen at level 1
        // throughout.
        if (s.shift && shift_code()) XTestFakeKeyEvent(conn_.dpy, shift_code(), True, CurrentTime);
        XTestFakeKeyEvent(conn_.dpy, s.code, True, CurrentTime);
    }
    void strike_up(const Stroke& s) {
        XTestFakeKeyEvent(conn_.dpy, s.code, False, CurrentTime);
        if (s.shift && shift_code()) XTestFakeKeyEvent(conn_.dpy, shift_code(), False, CurrentTime);
        if (s.bind) {
            // The release must be out, and clients given time to read it, before the keycode loses
            // its keysym.
            XSync(conn_.dpy, False);
            std::this_thread::sleep_for(UNBIND_PAUSE);
            unbind(s.code);
        }
    }
};

} // namespace

std::unique_ptr<InputDevice> make_input_device() {
    // No X call yet: the display is opened by the first operation that needs it.
    return std::make_unique<X11Device>();
}

} // namespace tavrin::platform
