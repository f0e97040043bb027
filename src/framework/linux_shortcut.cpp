// Global shortcuts: XGrabKey on the root window for each lock-key variant; the key events come
// through a GDK filter on the main thread.
#include "framework/linux_impl.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace tavrin::framework {

namespace {

// The modifier map is eight rows of max_keypermod key codes, one row for each modifier bit. Num
// Lock found in row 4 gives 1 << 4 = 16, which is Mod2Mask. No map, or no key for Num Lock, gives
// 0.
unsigned num_lock_mask(Display* dpy) {
    unsigned mask = 0;
    std::unique_ptr<XModifierKeymap, decltype(&XFreeModifiermap)> map(XGetModifierMapping(dpy),
                                                                      XFreeModifiermap);
    if (!map) return 0;
    KeyCode nl = XKeysymToKeycode(dpy, XK_Num_Lock);
    for (int mod = 0; mod < 8 && nl; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == nl) mask = 1u << mod;
    return mask;
}

// on_key_event translates the same four bits back, so the two mappings must change together or a
// grabbed key would no longer match its Shortcut.
unsigned x_modifiers(std::uint32_t mods) {
    unsigned m = 0;
    if (mods & MOD_SHIFT) m |= ShiftMask;
    if (mods & MOD_CONTROL) m |= ControlMask;
    if (mods & MOD_ALT) m |= Mod1Mask;
    if (mods & MOD_SUPER) m |= Mod4Mask;
    return m;
}

// The event goes on to GTK whether or not it was a shortcut, because the filter sees the whole
// application's X events and must not swallow them.
GdkFilterReturn key_filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type == KeyPress || ev->type == KeyRelease) {
        barrier("shortcut", [&] {
            static_cast<LinuxApp::Impl*>(self)->on_key_event(ev->type == KeyPress, ev->xkey.keycode,
                                                             ev->xkey.state);
        });
    }
    return GDK_FILTER_CONTINUE;
}

} // namespace

std::expected<void, std::string> LinuxApp::Impl::register_shortcut(const Shortcut& shortcut) {
    GdkDisplay* gdisplay = gdk_display_get_default();
    if (!gdisplay || !GDK_IS_X11_DISPLAY(gdisplay)) return std::unexpected(std::string("no X11 display"));
    Display* dpy = gdk_x11_display_get_xdisplay(gdisplay);
    // XStringToKeysym wants a keysym name. Letters and digits are their own names, but '-' is
    // called "minus", so such a key ends in the error below.
    KeySym sym = XStringToKeysym(std::string(1, shortcut.key).c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (!code) return std::unexpected("no key code for " + shortcut_text(shortcut));
    const unsigned mods = x_modifiers(shortcut.modifiers);
    const unsigned numlock = num_lock_mask(dpy);
    const ::Window root = DefaultRootWindow(dpy);
    // X matches a grab against the exact modifier state, so an active lock key would defeat a
    // single grab. With Control (4), Caps Lock (2) and Num Lock on 16, the masks are 4, 6, 20 and
    // 22. If numlock is 0 the last two merely repeat the first two.
    const unsigned variants[] = {0u, unsigned(LockMask), numlock, numlock | unsigned(LockMask)};
    // Grab errors come back asynchronously. The trap's pop waits for them and returns the code,
    // where the default handler would end the process.
    gdk_x11_display_error_trap_push(gdisplay);
    for (unsigned v : variants)
        XGrabKey(dpy, code, mods | v, root, True, GrabModeAsync, GrabModeAsync);
    gint error = gdk_x11_display_error_trap_pop(gdisplay);
    if (error) {
        // One refused variant does not undo the others, so all four are released and a failed
        // registration leaves no partial grab.
        gdk_x11_display_error_trap_push(gdisplay);
        for (unsigned v : variants)
            XUngrabKey(dpy, code, mods | v, root);
        gdk_x11_display_error_trap_pop_ignored(gdisplay);
        char text[256] = {};
        XGetErrorText(dpy, error, text, sizeof text);
        return std::unexpected(shortcut_text(shortcut) + " is already registered by another program (" +
                               std::string(text) + ")");
    }
    shortcuts_.push_back(shortcut);
    if (!key_filter_installed_) {
        key_filter_installed_ = true;
        gdk_window_add_filter(nullptr, key_filter, this);
    }
    return {};
}

void LinuxApp::Impl::on_key_event(bool pressed, unsigned keycode, unsigned state) {
    GdkDisplay* gdisplay = gdk_display_get_default();
    Display* dpy = gdk_x11_display_get_xdisplay(gdisplay);
    // Group 0, level 0 is the unshifted symbol: Shift+A reads as "a" with ShiftMask in the state,
    // not as "A".
    KeySym sym = XkbKeycodeToKeysym(dpy, KeyCode(keycode), 0, 0);
    const char* name = XKeysymToString(sym);
    // Names longer than one character, such as "space" or "F1", cannot equal a Shortcut, whose key
    // is one char.
    if (!name || name[1] != '\0') return;
    // Lock and Num Lock bits are not copied, so all four grabbed variants give the same Shortcut.
    std::uint32_t mods = 0;
    if (state & ShiftMask) mods |= MOD_SHIFT;
    if (state & ControlMask) mods |= MOD_CONTROL;
    if (state & Mod1Mask) mods |= MOD_ALT;
    if (state & Mod4Mask) mods |= MOD_SUPER;
    Shortcut got = Shortcut::make(mods, name[0]);
    bool registered = false;
    for (const auto& s : shortcuts_)
        registered = registered || s == got;
    if (!registered) return;
    // the plugins' immediate hooks run here, even inside a window operation's wait; the rest
    // waits its turn
    dispatcher_.shortcut(got, pressed ? ShortcutState::pressed : ShortcutState::released);
}

} // namespace tavrin::framework
