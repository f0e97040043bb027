// One top-level window with its web view; window operations wait (bounded) for the window manager.
#include "framework/bridge_script.hpp"
#include "framework/linux_impl.hpp"
#include "framework/window_drag.hpp"

#include "platform/monitors.hpp"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <cstdlib>

namespace tavrin::framework {

namespace {

// Running out of time is not an error: the window operations ignore wait_until's result and report
// only whether the window still exists.
constexpr int WM_WAIT_MS = 1500;
constexpr int SHORT_WAIT_MS = 250;

// state_ is a cache, refreshed only when the main loop delivers this event. is_minimized() and the
// minimize and maximize waits depend on it. FALSE lets GTK's other handlers run.
gboolean on_state(GtkWidget*, GdkEventWindowState* ev, gpointer self) {
    static_cast<LinuxWindow*>(self)->state_ = ev->new_window_state;
    return FALSE;
}

// The count is only compared for inequality, by set_decorations(), so its absolute value has no
// meaning.
gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
    ++static_cast<LinuxWindow*>(self)->configure_count_;
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<LinuxWindow*>(self);
    if (w->destroyed_) return;
    // Set before the application is told, so that a window method called from within that
    // notification already gets "window not found".
    w->destroyed_ = true;
    barrier("window destroyed", [&] { w->app_.window_destroyed(w->label()); });
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer self) {
    // A response decision is not a navigation decision, so it must leave before the cast below.
    // FALSE hands the choice to WebKit's default handling.
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* w = static_cast<LinuxWindow*>(self);
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !w->app_.is_our_page(uri)) {
        // navigation away from our own pages, and new windows, are refused
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

// Only requests for audio without video, from one of our own pages, are granted. FALSE leaves the
// request to WebKit, which denies it by default. The handler is connected by allow_microphone(),
// not by build().
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer self) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (!webkit_user_media_permission_is_for_audio_device(media) ||
        webkit_user_media_permission_is_for_video_device(media))
        return FALSE;
    if (!static_cast<LinuxWindow*>(self)->app_.is_our_page(webkit_web_view_get_uri(view))) return FALSE;
    webkit_permission_request_allow(request);
    return TRUE;
}

gboolean on_print(WebKitWebView*, WebKitPrintOperation* op, gpointer self) {
    // If the barrier's body does not finish, this stays FALSE and WebKit carries on with its own
    // print handling.
    gboolean handled = FALSE;
    barrier("page print",
            [&] { handled = print_page_to_file(static_cast<LinuxWindow*>(self)->app_.config_, op); });
    return handled;
}

void on_view_close(WebKitWebView*, gpointer self) {
    // WebDriver's window close (and window.close()) end up here
    auto* w = static_cast<LinuxWindow*>(self);
    // Destroying the widget emits "destroy", so on_destroy does the bookkeeping here just as it
    // does after close().
    if (!w->destroyed_) gtk_widget_destroy(GTK_WIDGET(w->gtk()));
}

void on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);

gboolean on_message_with_reply(WebKitUserContentManager* ucm, JSCValue* value,
                               WebKitScriptMessageReply* reply, gpointer self) {
    // The page is waiting on a promise, so a failure must still produce a reply: the second
    // callback turns the reason into the promise's rejection.
    barrier(
        "page message", [&] { on_message(ucm, value, reply, self); },
        [reply](std::string why) { webkit_script_message_reply_return_error_message(reply, why.c_str()); });
    // TRUE tells WebKit that the reply is dealt with here, even if it is sent later.
    return TRUE;
}

void on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
    auto* w = static_cast<LinuxWindow*>(self);
    std::string text;
    // A message that is not a string goes on as empty text instead of being dropped, so the page's
    // call still reaches the dispatcher.
    if (jsc_value_is_string(value)) {
        char* s = jsc_value_to_string(value);
        text = s ? s : "";
        g_free(s);
    }
    // the dispatcher answers every call, failures included
    w->app_.on_message(*w, std::move(text), reply, jsc_value_get_context(value));
}

// GDK does not follow _NET_WM_STATE_ABOVE once the window is mapped (its state keeps what was
// asked before mapping), so the keep-above wait reads the window manager's own property
bool has_net_wm_state(GtkWindow* window, const char* name) {
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gw || !GDK_IS_X11_WINDOW(gw)) return false;
    GdkDisplay* display = gdk_window_get_display(gw);
    Display* x = GDK_DISPLAY_XDISPLAY(display);
    const Atom wanted = gdk_x11_get_xatom_by_name_for_display(display, name);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The X window can disappear on the server between the check and the request. The trap keeps
    // the resulting BadWindow from ending the process.
    gdk_x11_display_error_trap_push(display);
    const int rc = XGetWindowProperty(x, GDK_WINDOW_XID(gw),
                                      gdk_x11_get_xatom_by_name_for_display(display, "_NET_WM_STATE"), 0,
                                      1024, False, XA_ATOM, &type, &format, &count, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(display);
    bool found = false;
    // Xlib returns format 32 items as an array of long, 8 bytes each on 64-bit Linux, which is why
    // the data can be read as Atom. A missing property has type None and counts as "not set".
    if (rc == Success && data && type == XA_ATOM && format == 32) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count && !found; ++i)
            found = atoms[i] == wanted;
    }
    if (data) XFree(data);
    return found;
}

// A sync sends the queued requests and returns once the server has processed them, so wait_until
// starts its clock with the request already delivered.
void sync_x() {
    GdkDisplay* d = gdk_display_get_default();
    if (d) gdk_display_sync(d);
}

} // namespace

// Runs the default main context while waiting, so event handlers and other sources, including ones
// that destroy the window, can run inside a window operation. Conditions that touch the window
// therefore test destroyed_ first. The condition is checked before the deadline, so it is tested
// at least once even with a timeout of 0.
bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    sync_x();
    // The monotonic clock counts microseconds: 250 ms becomes 250000. Changes to the system time
    // do not affect it.
    const gint64 end = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() >= end) return false;
        // The iteration does not block, so the deadline is still noticed when no events come. The
        // 1 ms sleep keeps an idle wait from spinning.
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

// Positions and sizes stay in the platform's device pixels, while the scale is replaced by GDK's,
// so that dividing by it gives the same logical units as GTK's window calls. Without a root window
// the platform's own scale remains.
std::expected<std::vector<Monitor>, std::string> toolkit_monitors() {
    auto mons = platform::list_monitors();
    if (!mons) return std::unexpected(mons.error());
    GdkWindow* root = gdk_get_default_root_window();
    const int gdk_scale = root ? gdk_window_get_scale_factor(root) : 0;
    std::vector<Monitor> out;
    for (const auto& m : *mons)
        out.push_back(Monitor{m.name, m.x, m.y, m.width, m.height,
                              gdk_scale > 0 ? double(gdk_scale) : m.scale, m.primary});
    return out;
}

// Only copies the definition. No widget exists until build(), and alive() reports "window not
// found" until then. app_ is a reference, so the application must outlive the window.
LinuxWindow::LinuxWindow(LinuxApp::Impl& app, const WindowDefinition& def)
    : app_(app), label_(def.label), def_(def) {}

// Moving the reference to the heap leaves ucm_ empty, so destroying the members here releases
// nothing. The idle callback itself does nothing; the reference is dropped by its destroy notify
// once the source is removed.
LinuxWindow::~LinuxWindow() {
    // the last reference may go on a worker (an asynchronous command's call): GLib objects of the
    // web view are released on the main thread, with the idle source's data
    if (ucm_)
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
            new GRef<WebKitUserContentManager>(std::move(ucm_)),
            [](gpointer p) { delete static_cast<GRef<WebKitUserContentManager>*>(p); });
}

// The order matters: the content manager gets its script and message handler before the view is
// created, and the view's signals are connected before the page starts to load. That way the
// bridge is in place for the first document and the policy check covers the first navigation.
void LinuxWindow::build() {
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, def_.title.c_str());
    gtk_window_set_default_size(window_, int(std::lround(def_.size.width)),
                                int(std::lround(def_.size.height)));
    gtk_window_set_decorated(window_, def_.decorations);
    // These three fields are what apply_hints() reads, so they must be filled before it is called
    // below.
    resizable_ = def_.resizable;
    fixed_ = def_.size;
    min_size_ = def_.min_size;
    gtk_window_set_keep_above(window_, def_.always_on_top);
    gtk_window_set_accept_focus(window_, TRUE);
    gtk_window_set_focus_on_map(window_, def_.focus);
    apply_hints();
    if (def_.transparent) {
        GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
        // The visual has to be chosen before the window is realized. On a screen without an alpha
        // visual the default one stays.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(screen))
            gtk_widget_set_visual(GTK_WIDGET(window_), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(window_), TRUE);
    }
    if (def_.maximized) gtk_window_maximize(window_);

    ucm_ = adopt_object(webkit_user_content_manager_new());
    const AppNames& names = app_.config_.names;
    // The pattern and the top-frame setting confine the bridge script, which is built with
    // app_.key_, to our own origin and keep it out of embedded frames.
    const std::string allow_pattern = page_origin(names) + "*";
    const char* allow[] = {allow_pattern.c_str(), nullptr};
    std::string script = bridge_script(names, label_, app_.key_);
    auto us = Handle<WebKitUserScript, UserScriptTraits>::adopt(
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
    webkit_user_content_manager_add_script(ucm_.get(), us.get());
    // The signal's detail must equal the handler name registered below. Connecting first means no
    // message can arrive without a receiver.
    std::string signal = "script-message-with-reply-received::" + names.bridge_handler;
    g_signal_connect(ucm_.get(), signal.c_str(), G_CALLBACK(on_message_with_reply), this);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        ucm_.get(), names.bridge_handler.c_str(), nullptr);

    auto settings = adopt_object(webkit_settings_new());
    webkit_settings_set_enable_media_stream(settings.get(), TRUE);
    webkit_settings_set_enable_webaudio(settings.get(), TRUE);
    webkit_settings_set_enable_developer_extras(settings.get(), app_.automation_);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    // An empty name means there is no variable to look up, so getenv is skipped and the choice is
    // made with null.
    const std::string& capture = app_.config_.names.capture_variable;
    if (uses_mock_capture(app_.automation_, capture.empty() ? nullptr : std::getenv(capture.c_str())))
        webkit_settings_set_enable_mock_capture_devices(settings.get(), TRUE);

    // Our pages play sound they made themselves (spoken replies) with no click just before it.
    auto policies =
        adopt_object(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr));

    // The web context, content manager and automation flag can be given only at construction,
    // hence g_object_new with properties instead of setters afterwards.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app_.context_.get(),
                                         "user-content-manager", ucm_.get(), "settings", settings.get(),
                                         "website-policies", policies.get(), "is-controlled-by-automation",
                                         app_.automation_ ? TRUE : FALSE, nullptr));
    if (def_.transparent) {
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);
    }
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
    g_signal_connect(view_, "print", G_CALLBACK(on_print), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    // The container takes over the view's floating reference, so view_ is a plain pointer that is
    // valid only while the window lives. Users of view_ check destroyed_ for this reason.
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

    webkit_web_view_load_uri(view_, app_.page_uri(def_.page).c_str());
    // Showing a GTK window does not show its children, so the view is marked visible even when the
    // window stays hidden. A later show() then needs to handle only the window.
    gtk_widget_show(GTK_WIDGET(view_));
    if (def_.visible) {
        gtk_widget_show(GTK_WIDGET(window_));
        if (def_.focus) gtk_window_present(window_);
    }
}

// Each operation starts with this check, and those that wait return it again at the end, because
// the window may have been destroyed while the main loop ran.
WindowResult LinuxWindow::alive() const {
    if (destroyed_ || !window_) return std::unexpected(WindowError{"window not found"});
    return {};
}

std::expected<bool, WindowError> LinuxWindow::is_visible() {
    if (auto a = alive(); !a) return std::unexpected(a.error());
    return gtk_widget_get_visible(GTK_WIDGET(window_)) != FALSE;
}

std::expected<bool, WindowError> LinuxWindow::is_minimized() {
    if (auto a = alive(); !a) return std::unexpected(a.error());
    return (state_ & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

WindowResult LinuxWindow::minimize() {
    if (auto a = alive(); !a) return a;
    gtk_window_iconify(window_);
    // A window that is not mapped gets no answer from the window manager, so waiting would only
    // use up the timeout. GTK remembers the request for when it is mapped.
    if (gtk_widget_get_mapped(GTK_WIDGET(window_)))
        wait_until([this] { return destroyed_ || (state_ & GDK_WINDOW_STATE_ICONIFIED); }, WM_WAIT_MS);
    return alive();
}

WindowResult LinuxWindow::unminimize() {
    if (auto a = alive(); !a) return a;
    // Without a recorded minimized state there is no change to wait for, so the call succeeds at
    // once.
    if (!(state_ & GDK_WINDOW_STATE_ICONIFIED)) return {};
    gtk_window_deiconify(window_);
    wait_until([this] { return destroyed_ || !(state_ & GDK_WINDOW_STATE_ICONIFIED); }, WM_WAIT_MS);
    return alive();
}

WindowResult LinuxWindow::show() {
    if (auto a = alive(); !a) return a;
    gtk_widget_show(GTK_WIDGET(window_));
    wait_until([this] { return destroyed_ || gtk_widget_get_mapped(GTK_WIDGET(window_)); }, WM_WAIT_MS);
    return alive();
}

WindowResult LinuxWindow::hide() {
    if (auto a = alive(); !a) return a;
    gtk_widget_hide(GTK_WIDGET(window_));
    wait_until([this] { return destroyed_ || !gtk_widget_get_mapped(GTK_WIDGET(window_)); }, SHORT_WAIT_MS);
    return alive();
}

WindowResult LinuxWindow::set_focus() {
    if (auto a = alive(); !a) return a;
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    // Window managers compare this time with the last user activity to prevent focus stealing. A
    // real server time is more likely to be accepted than GDK_CURRENT_TIME, which is used only
    // when there is no GDK window yet.
    guint32 time = gw ? gdk_x11_get_server_time(gw) : GDK_CURRENT_TIME;
    gtk_window_present_with_time(window_, time);
    wait_until([this] { return destroyed_ || gtk_window_is_active(window_); }, WM_WAIT_MS);
    return alive();
}

WindowResult LinuxWindow::maximize() {
    if (auto a = alive(); !a) return a;
    gtk_window_maximize(window_);
    // As in minimize(), only a mapped window will see its state_ change.
    if (gtk_widget_get_mapped(GTK_WIDGET(window_)))
        wait_until([this] { return destroyed_ || (state_ & GDK_WINDOW_STATE_MAXIMIZED); }, WM_WAIT_MS);
    return alive();
}

WindowResult LinuxWindow::unmaximize() {
    if (auto a = alive(); !a) return a;
    gtk_window_unmaximize(window_);
    if (gtk_widget_get_mapped(GTK_WIDGET(window_)))
        wait_until([this] { return destroyed_ || !(state_ & GDK_WINDOW_STATE_MAXIMIZED); }, WM_WAIT_MS);
    return alive();
}

WindowResult LinuxWindow::set_decorations(bool on) {
    if (auto a = alive(); !a) return a;
    if (bool(gtk_window_get_decorated(window_)) == on) return {};
    // Read before the request so that a configure event arriving right afterwards is not missed.
    // Any configure event ends the wait, and the short limit covers a window manager that sends
    // none.
    unsigned before = configure_count_;
    gtk_window_set_decorated(window_, on);
    if (gtk_widget_get_mapped(GTK_WIDGET(window_)))
        wait_until([&] { return destroyed_ || configure_count_ != before; }, SHORT_WAIT_MS);
    return alive();
}

WindowResult LinuxWindow::set_shadow(bool on) {
    // X11 without a compositor draws no shadows; the setting is kept for the window's frame
    if (auto a = alive(); !a) return a;
    shadow_ = on;
    return {};
}

WindowResult LinuxWindow::set_resizable(bool on) {
    if (auto a = alive(); !a) return a;
    if (resizable_ == on) return {};
    resizable_ = on;
    // Locking the window freezes its present size, not the one it was created with. Unlocking
    // leaves fixed_ unused, and apply_hints() goes back to min_size_.
    if (!on) {
        int w = 0, h = 0;
        gtk_window_get_size(window_, &w, &h);
        fixed_ = Size{double(w), double(h)};
    }
    apply_hints();
    wait_until([] { return false; }, 20); // lets the new hints reach the window manager
    return alive();
}

void LinuxWindow::apply_hints() {
    // GTK's own non-resizable mode pins the window to its content's request; a fixed size is
    // expressed as equal minimum and maximum hints instead, so it can follow set_size
    GdkGeometry g{};
    int mask = 0;
    // A fixed size takes precedence over the minimum, which is kept and applies again once the
    // window is resizable. lround rounds halves away from zero: a fixed size of 800.4 by 600.5
    // gives 800 by 601.
    if (!resizable_) {
        g.min_width = g.max_width = int(std::lround(fixed_.width));
        g.min_height = g.max_height = int(std::lround(fixed_.height));
        mask = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (min_size_) {
        g.min_width = int(std::lround(min_size_->width));
        g.min_height = int(std::lround(min_size_->height));
        mask = GDK_HINT_MIN_SIZE;
    }
    // With neither limit the mask is 0 and the geometry null, which clears hints set earlier.
    gtk_window_set_geometry_hints(window_, nullptr, mask ? &g : nullptr, GdkWindowHints(mask));
}

WindowResult LinuxWindow::set_always_on_top(bool on) {
    if (auto a = alive(); !a) return a;
    gtk_window_set_keep_above(window_, on);
    // a window manager without the hint never changes the state: nothing to wait for
    GdkScreen* screen = gtk_widget_get_screen(GTK_WIDGET(window_));
    if (gtk_widget_get_mapped(GTK_WIDGET(window_)) && GDK_IS_X11_SCREEN(screen) &&
        gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_NET_WM_STATE_ABOVE")))
        wait_until([&] { return destroyed_ || has_net_wm_state(window_, "_NET_WM_STATE_ABOVE") == on; },
                   WM_WAIT_MS);
    return alive();
}

WindowResult LinuxWindow::set_min_size(std::optional<Size> size) {
    if (auto a = alive(); !a) return a;
    // An empty size removes the minimum. While the window is not resizable the new value is only
    // stored.
    min_size_ = size;
    apply_hints();
    // The condition is never true, so this simply runs the main loop for 20 ms, as in
    // set_resizable().
    wait_until([] { return false; }, 20);
    return alive();
}

WindowResult LinuxWindow::set_size(Size inner) {
    if (auto a = alive(); !a) return a;
    const int w = int(std::lround(inner.width)), h = int(std::lround(inner.height));
    // The hints must move first: with minimum and maximum both at 800x600, a resize to 1000x700
    // would be held at 800x600.
    if (!resizable_) {
        fixed_ = inner;
        apply_hints();
    }
    gtk_window_resize(window_, w, h);
    if (gtk_widget_get_mapped(GTK_WIDGET(window_)))
        wait_until(
            [&] {
                if (destroyed_) return true;
                int cw = 0, ch = 0;
                gtk_window_get_size(window_, &cw, &ch);
                // Compared in the rounded logical pixels that were requested. If a limit holds the
                // window at another size, the wait lasts its full time and the call still
                // succeeds.
                return cw == w && ch == h;
            },
            WM_WAIT_MS);
    return alive();
}

WindowResult LinuxWindow::set_position(Position outer) {
    if (auto a = alive(); !a) return a;
    const int x = int(std::lround(outer.x)), y = int(std::lround(outer.y));
    gtk_window_move(window_, x, y);
    if (gtk_widget_get_mapped(GTK_WIDGET(window_)))
        wait_until(
            [&] {
                if (destroyed_) return true;
                GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
                // With no GDK window there is no position to compare, so the wait ends.
                if (!gw) return true;
                GdkRectangle r{};
                // The frame extents include the window manager's borders and title bar, matching
                // the outer position that was asked for.
                gdk_window_get_frame_extents(gw, &r);
                return r.x == x && r.y == y;
            },
            WM_WAIT_MS);
    return alive();
}

WindowResult LinuxWindow::center() {
    if (auto a = alive(); !a) return a;
    auto mon = current_monitor();
    if (!mon) return std::unexpected(mon.error());
    // A window that overlaps no monitor is left where it is, and this counts as success.
    if (!*mon) return {};
    const Monitor& m = **mon;
    int w = 0, h = 0;
    gtk_window_get_size(window_, &w, &h);
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    int fw = w, fh = h;
    if (gw) {
        GdkRectangle r{};
        gdk_window_get_frame_extents(gw, &r);
        // The frame is never taken as smaller than the content, so a decorated window is centred
        // with its borders included.
        fw = std::max(w, r.width);
        fh = std::max(h, r.height);
    }
    const double s = m.scale;
    // Monitor values are device pixels and the frame is in logical ones, so the former are divided
    // by the scale first. A 3840x2160 monitor at 0,0 with scale 2 and an 800x600 frame give (1920
    // - 800) / 2 = 560 and (1080 - 600) / 2 = 240.
    return set_position({m.x / s + (m.width / s - fw) / 2.0, m.y / s + (m.height / s - fh) / 2.0});
}

WindowResult LinuxWindow::close() {
    if (auto a = alive(); !a) return a;
    gtk_widget_destroy(GTK_WIDGET(window_));
    // Not alive() as elsewhere: the window is gone by now, and that is the success case.
    return {};
}

// Picks the monitor that shares the largest area with the window's frame, or none if nothing
// overlaps.
std::expected<std::optional<Monitor>, WindowError> LinuxWindow::current_monitor() {
    if (auto a = alive(); !a) return std::unexpected(a.error());
    auto mons = toolkit_monitors();
    if (!mons) return std::unexpected(WindowError{mons.error()});
    GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(window_));
    GdkRectangle r{};
    if (gw) {
        gdk_window_get_frame_extents(gw, &r);
    } else {
        // Before the window is realized there are no frame extents, so GTK's own idea of position
        // and size stands in.
        int x = 0, y = 0, w = 0, h = 0;
        gtk_window_get_position(window_, &x, &y);
        gtk_window_get_size(window_, &w, &h);
        r = {x, y, w, h};
    }
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
    // GTK's logical pixels are scaled up to the monitors' device pixels: x = 500 at scale 2
    // becomes 1000.
    const long rx = long(r.x) * scale, ry = long(r.y) * scale;
    // At least one pixel each way, so that a window without a size yet can still overlap a
    // monitor.
    const long rw = std::max(1L, long(r.width) * scale), rh = std::max(1L, long(r.height) * scale);
    std::optional<Monitor> best;
    long best_area = 0;
    for (const auto& m : *mons) {
        long ix = std::max(rx, long(m.x)), iy = std::max(ry, long(m.y));
        long ax = std::min(rx + rw, long(m.x) + m.width), ay = std::min(ry + rh, long(m.y) + m.height);
        long area = (ax > ix && ay > iy) ? (ax - ix) * (ay - iy) : 0;
        // A window from x = 1800 to 2200 across two monitors that meet at 1920 covers 120 columns
        // of the first and 280 of the second, so the second wins. On equal areas the strict
        // comparison keeps the one listed first.
        if (area > best_area) {
            best_area = area;
            best = m;
        }
    }
    return best;
}

void LinuxWindow::allow_microphone() {
    // mic_hooked_ makes repeated calls harmless; a second connection would run on_permission twice
    // for one request.
    if (destroyed_ || !view_ || mic_hooked_) return;
    mic_hooked_ = true;
    g_signal_connect(view_, "permission-request", G_CALLBACK(on_permission), this);
}

void LinuxWindow::end_page_press(GdkDevice* pointer, int root_x, int root_y) {
    // the window manager takes the pointer for the move, so the web view would never see this
    // button's release and would take the next press for part of the same one: end it here
    GdkWindow* target = view_ ? gtk_widget_get_window(GTK_WIDGET(view_)) : nullptr;
    if (!target) return;
    int ox = 0, oy = 0;
    gdk_window_get_origin(target, &ox, &oy);
    GdkEvent* ev = gdk_event_new(GDK_BUTTON_RELEASE);
    // gdk_event_free() drops a reference to the window, so the event needs one of its own.
    ev->button.window = GDK_WINDOW(g_object_ref(target));
    ev->button.send_event = TRUE;
    ev->button.time = GDK_CURRENT_TIME;
    // The view expects coordinates relative to its own window: a pointer at 500,300 on the root
    // with the view's origin at 420,260 gives 80,40.
    ev->button.x = root_x - ox;
    ev->button.y = root_y - oy;
    ev->button.x_root = root_x;
    ev->button.y_root = root_y;
    // The state describes the moment before the event, so a release of button 1 still shows that
    // button as held.
    ev->button.state = GDK_BUTTON1_MASK;
    ev->button.button = 1;
    gdk_event_set_device(ev, pointer);
    // Dispatched synchronously, so the view has handled the release before start_dragging() hands
    // the pointer over.
    gtk_main_do_event(ev);
    gdk_event_free(ev);
}

// A missing pointer or GDK window, or a button that is no longer held, counts as success with
// nothing done, so the page gets no error for a very short click.
WindowResult LinuxWindow::start_dragging() {
    if (auto a = alive(); !a) return a;
    GdkDisplay* display = gdk_display_get_default();
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return {};
    GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(window_));
    if (!own) return {};
    // the button as it is now, not as it was when the page asked
    GdkModifierType held{};
    gdk_device_get_state(pointer, own, nullptr, &held);
    if (!move_may_begin(held)) return {}; // the press is over: nothing to move
    int x = 0, y = 0;
    // Root coordinates, which both end_page_press() and the move drag expect.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    // Must come before the move begins, since after that the window manager holds the pointer.
    end_page_press(pointer, x, y);
    gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
    return {};
}

// Nothing is reported back: without a callback, the script's result and its errors are dropped.
// After the window is destroyed the call does nothing. The explicit length means the script need
// not be measured up to a terminating zero.
void LinuxWindow::evaluate(const std::string& script) {
    if (destroyed_ || !view_) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), gssize(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

} // namespace tavrin::framework
