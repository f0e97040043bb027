#include "framework/linux_app.hpp"

#include "framework/bridge_message.hpp"
#include "framework/bridge_script.hpp"
#include "framework/linux_embedded.hpp"
#include "framework/permissions.hpp"

#include "platform/monitors.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

#include <csignal>
#include <cstdio>
#include <glib-unix.h>
#include <unistd.h>

namespace tavrin::framework {

namespace {

std::string random_key() {
    std::string out;
    for (int i = 0; i < 4; ++i) {
        char part[9];
        std::snprintf(part, sizeof part, "%08x", g_random_int());
        out += part;
    }
    return out;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    auto* app = static_cast<LinuxApp*>(self);
    auto it = app->windows_.find("main");
    if (it == app->windows_.end()) {
        if (app->config_.windows.empty()) return nullptr;
        auto built = app->build_window(app->config_.windows.front());
        if (!built) return nullptr;
        it = app->windows_.find("main");
        if (it == app->windows_.end()) return nullptr;
    }
    return it->second->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* app = static_cast<LinuxApp*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->config_.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(app->config_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, guint64(major), guint64(minor), guint64(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
}

unsigned num_lock_mask(Display* dpy) {
    unsigned mask = 0;
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return 0;
    KeyCode nl = XKeysymToKeycode(dpy, XK_Num_Lock);
    for (int mod = 0; mod < 8 && nl; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (map->modifiermap[mod * map->max_keypermod + k] == nl) mask = 1u << mod;
    XFreeModifiermap(map);
    return mask;
}

unsigned x_modifiers(std::uint32_t mods) {
    unsigned m = 0;
    if (mods & MOD_SHIFT) m |= ShiftMask;
    if (mods & MOD_CONTROL) m |= ControlMask;
    if (mods & MOD_ALT) m |= Mod1Mask;
    if (mods & MOD_SUPER) m |= Mod4Mask;
    return m;
}

GdkFilterReturn key_filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
    auto* ev = static_cast<XEvent*>(xevent);
    if (ev->type == KeyPress || ev->type == KeyRelease) {
        static_cast<LinuxApp*>(self)->on_key_event(ev->type == KeyPress, ev->xkey.keycode, ev->xkey.state);
    }
    return GDK_FILTER_CONTINUE;
}

} // namespace

LinuxApp::LinuxApp(const AppConfig& config, std::vector<std::string> args, bool automation,
                   const std::vector<Plugin>& plugins, InvokeHandler handler)
    : config_(config), args_(std::move(args)), automation_(automation), key_(random_key()), plugins_(plugins),
      handler_(std::move(handler)) {
    loop_ = g_main_loop_new(nullptr, FALSE);
}

LinuxApp::~LinuxApp() {
    windows_.clear();
    if (context_) g_object_unref(context_);
    g_main_loop_unref(loop_);
}

std::expected<void, std::string> LinuxApp::init_web_context() {
    const std::string data = std::string(g_get_user_data_dir()) + "/tavrin";
    const std::string cache = std::string(g_get_user_cache_dir()) + "/tavrin";
    WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_embedded_scheme(context_, "tavrin", config_.embedded_files, config_.csp);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, "tavrin");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "tavrin");
    if (automation_) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return {};
}

std::shared_ptr<Window> LinuxApp::get_window(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->destroyed_) return nullptr;
    return it->second;
}

std::expected<std::shared_ptr<Window>, std::string> LinuxApp::build_window(const WindowDefinition& def) {
    if (def.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (get_window(def.label))
        return std::unexpected("a window with label `" + def.label + "` already exists");
    auto w = std::make_shared<LinuxWindow>(*this, def);
    windows_[def.label] = w;
    w->build();
    return std::static_pointer_cast<Window>(w);
}

void LinuxApp::window_destroyed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    auto keep = it->second; // the window object outlives its own destroy handler
    windows_.erase(it);
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
        new std::shared_ptr<LinuxWindow>(std::move(keep)),
        [](gpointer p) { delete static_cast<std::shared_ptr<LinuxWindow>*>(p); });
    for (const auto& hook : destroyed_hooks_)
        hook(label);
    if (windows_.empty()) quit();
}

std::expected<void, std::string> LinuxApp::emit(std::string_view event, const nlohmann::json& payload) {
    const std::string script =
        dispatch_script(event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    for (auto& [label, w] : windows_)
        w->evaluate(script);
    return {};
}

std::expected<void, std::string> LinuxApp::register_shortcut(const Shortcut& shortcut) {
    GdkDisplay* gdisplay = gdk_display_get_default();
    if (!gdisplay || !GDK_IS_X11_DISPLAY(gdisplay)) return std::unexpected(std::string("no X11 display"));
    Display* dpy = gdk_x11_display_get_xdisplay(gdisplay);
    KeySym sym = XStringToKeysym(std::string(1, shortcut.key).c_str());
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(dpy, sym);
    if (!code) return std::unexpected("no key code for " + shortcut_text(shortcut));
    const unsigned mods = x_modifiers(shortcut.modifiers);
    const unsigned numlock = num_lock_mask(dpy);
    const ::Window root = DefaultRootWindow(dpy);
    const unsigned variants[] = {0u, unsigned(LockMask), numlock, numlock | unsigned(LockMask)};
    gdk_x11_display_error_trap_push(gdisplay);
    for (unsigned v : variants)
        XGrabKey(dpy, code, mods | v, root, True, GrabModeAsync, GrabModeAsync);
    gint error = gdk_x11_display_error_trap_pop(gdisplay);
    if (error) {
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

void LinuxApp::on_key_event(bool pressed, unsigned keycode, unsigned state) {
    GdkDisplay* gdisplay = gdk_display_get_default();
    Display* dpy = gdk_x11_display_get_xdisplay(gdisplay);
    KeySym sym = XkbKeycodeToKeysym(dpy, KeyCode(keycode), 0, 0);
    const char* name = XKeysymToString(sym);
    if (!name || name[1] != '\0') return;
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
    const ShortcutState event_state = pressed ? ShortcutState::pressed : ShortcutState::released;
    exclusive([this, got, event_state] {
        for (const auto& p : plugins_)
            if (auto* g = std::get_if<GlobalShortcutPlugin>(&p); g && g->handler)
                g->handler(*this, got, event_state);
    });
}

std::expected<std::optional<Monitor>, std::string> LinuxApp::primary_monitor() {
    auto mons = toolkit_monitors();
    if (!mons) return std::unexpected(mons.error());
    for (const auto& m : *mons)
        if (m.primary) return m;
    // Xvfb marks no monitor primary: the first one stands in
    if (!mons->empty()) return mons->front();
    return std::optional<Monitor>{};
}

namespace {
// The plain hop to the main thread, for answers that never wait for anything.
void invoke_on_main(std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}
} // namespace

void LinuxApp::post_to_main(std::function<void()> job) {
    invoke_on_main([this, job = std::move(job)]() mutable { exclusive(std::move(job)); });
}

void LinuxApp::exclusive(std::function<void()> job) {
    // window operations wait for the window manager by running the main loop; whatever arrives
    // meanwhile (another command, a second start, the shortcut) runs after the current one ends
    if (busy_) {
        deferred_.push_back(std::move(job));
        return;
    }
    busy_ = true;
    job();
    while (!deferred_.empty()) {
        auto next = std::move(deferred_.front());
        deferred_.pop_front();
        next();
    }
    busy_ = false;
}

void LinuxApp::quit() {
    if (g_main_loop_is_running(loop_)) g_main_loop_quit(loop_);
}

void LinuxApp::on_second_start(std::vector<std::string> args, std::string cwd) {
    exclusive([this, args = std::move(args), cwd = std::move(cwd)] {
        for (const auto& p : plugins_)
            if (auto* s = std::get_if<SingleInstancePlugin>(&p); s && s->callback)
                s->callback(*this, args, cwd);
    });
}

namespace {

void send_reply(PendingReply pending, const CommandResult& result) {
    nlohmann::json answer;
    if (result) {
        answer = {{"ok", true}, {"value", *result}};
    } else {
        answer = {{"ok", false}, {"error", result.error()}};
    }
    const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    JSCValue* value = jsc_value_new_string(pending.ctx, text.c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.ctx);
}

} // namespace

void LinuxApp::on_message(LinuxWindow& window, const std::string& message, WebKitScriptMessageReply* reply,
                          JSCContext* ctx) {
    PendingReply pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(ctx))};
    std::weak_ptr<LinuxWindow> weak = window.weak_from_this();
    exclusive([this, weak, message, pending] {
        auto w = weak.lock();
        if (!w || w->destroyed_) return send_reply(pending, std::unexpected(std::string("window closed")));
        handle_message(*w, message, pending);
    });
}

void LinuxApp::handle_message(LinuxWindow& window, const std::string& message, const PendingReply& pending) {
    const char* uri = window.view() ? webkit_web_view_get_uri(window.view()) : nullptr;
    const bool ours = uri && g_str_has_prefix(uri, "tavrin://app/");
    auto read = read_bridge_message(message);
    if (!ours || !read || read->key != key_) {
        // a wrong key is refused without saying why; a wrong shape says what is wrong
        const std::string why = ours && !read ? read.error() : std::string("command refused");
        std::fprintf(stderr, "bridge: message dropped: %s\n", why.c_str());
        send_reply(pending, std::unexpected(why));
        return;
    }
    // the answer may come from any thread; the reply object lives on the main thread only
    auto once = std::make_shared<std::atomic<bool>>(false);
    Responder respond = [this, pending, once](CommandResult result) {
        if (once->exchange(true)) return;
        if (g_main_context_is_owner(g_main_context_default())) {
            send_reply(pending, result);
        } else {
            invoke_on_main([pending, result = std::move(result)] { send_reply(pending, result); });
        }
    };
    Invoke call{std::move(read->cmd), std::move(read->args), window.label(), window.shared_from_this(),
                respond};
    // no exception may reach WebKit's signal emission: the command answers with it instead
    try {
        if (is_framework_command(call.name)) {
            if (auto ok = check_framework_command(config_.capabilities, call.label, call.name); !ok) {
                call.respond(std::unexpected(ok.error()));
                return;
            }
            framework_command(window, call);
            return;
        }
        if (!handler_ || !handler_(*this, call)) call.respond(std::unexpected(not_found_text(call.name)));
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bridge: %s failed: %s\n", call.name.c_str(), e.what());
        respond(std::unexpected(call.name + " failed: " + e.what()));
    }
}

void LinuxApp::framework_command(LinuxWindow& window, Invoke& call) {
    const std::string& name = call.name;
    if (name == "plugin:event|emit") {
        auto event = arg_string(call, "event");
        if (!event) return call.respond(std::unexpected(event.error()));
        nlohmann::json payload =
            call.args.is_object() ? call.args.value("payload", nlohmann::json()) : nullptr;
        auto r = emit(*event, payload);
        return call.respond(r ? CommandResult(nullptr) : std::unexpected(r.error()));
    }
    if (name == "plugin:window|close" || name == "plugin:window|hide" ||
        name == "plugin:window|start_dragging") {
        std::shared_ptr<Window> target = call.window;
        if (call.args.is_object() && call.args.contains("label") && call.args["label"].is_string())
            target = get_window(call.args["label"].get<std::string>());
        if (!target) return call.respond(std::unexpected(std::string("window not found")));
        if (name == "plugin:window|start_dragging") {
            static_cast<LinuxWindow&>(*target).start_dragging();
            return call.respond(nullptr);
        }
        if (name == "plugin:window|hide") {
            auto r = target->hide();
            return call.respond(r ? CommandResult(nullptr) : std::unexpected(r.error().message));
        }
        // answer first: the page goes away with its window
        call.respond(nullptr);
        std::weak_ptr<Window> weak = target;
        post_to_main([weak] {
            if (auto w = weak.lock()) (void)w->close();
        });
        return;
    }
    if (name == "plugin:process|restart") {
        call.respond(nullptr);
        restart_ = true;
        post_to_main([this] { quit(); });
        return;
    }
    if (name == "plugin:updater|check") return call.respond(nullptr); // no update offered
    if (name == "plugin:updater|download" || name == "plugin:updater|install" ||
        name == "plugin:updater|download_and_install")
        return call.respond(std::unexpected(std::string("no update available")));
    if (name == "plugin:print|document") {
        auto html = arg_string(call, "html");
        if (!html) return call.respond(std::unexpected(html.error()));
        auto width = arg_number(call, "width_mm");
        if (!width) return call.respond(std::unexpected(width.error()));
        if (!(*width > 0 && *width <= 1000))
            return call.respond(
                std::unexpected(wrong_arg_text(call.name, "width_mm", "a paper width in mm")));
        print_document(*this, window.gtk(), std::move(*html), *width, call.respond);
        return;
    }
    call.respond(std::unexpected(not_found_text(name)));
}

std::expected<int, std::string> Builder::run(const AppConfig& config, int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    bool automation = false;
    for (const auto& a : args)
        automation = automation || a == "--automation";

    // facilities start in their order; the single-instance one may end a second start here
    bool single_instance = false;
    for (const auto& p : plugins_)
        single_instance = single_instance || std::holds_alternative<SingleInstancePlugin>(p);

    // X11 only: the global shortcut, input and capture need it (under Wayland through XWayland)
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return std::unexpected(std::string("an X11 display is needed (set GDK_BACKEND=x11)"));

    auto app = std::make_unique<LinuxApp>(config, args, automation, plugins_, handler_);
    if (single_instance) {
        auto second = claim_single_instance(*app, config.identifier, argc, argv);
        if (!second) return std::unexpected(second.error());
        if (*second) return 0;
    }
    // an orderly end on SIGTERM/SIGINT, so the instance socket and web data are closed properly
    std::vector<guint> signal_sources;
    for (int sig : {SIGTERM, SIGINT})
        signal_sources.push_back(g_unix_signal_add(
            sig,
            [](gpointer p) -> gboolean {
                static_cast<LinuxApp*>(p)->quit();
                return G_SOURCE_CONTINUE;
            },
            app.get()));
    if (auto ok = app->init_web_context(); !ok) return std::unexpected(ok.error());
    for (const auto& def : config.windows) {
        auto w = app->build_window(def);
        if (!w) return std::unexpected(w.error());
    }
    if (setup_) {
        if (auto ok = setup_(*app); !ok) return std::unexpected(ok.error());
    }
    if (!app->windows_.empty()) g_main_loop_run(app->loop_);
    // jobs of the pool may still wait for an answer from the main thread: let them finish
    if (!wait_until([&] { return app->pool_.idle(); }, 3000)) app->pool_.abandon();
    const bool restart = app->restart_;
    for (auto& [label, w] : std::map(app->windows_))
        (void)w->close();
    for (guint id : signal_sources)
        g_source_remove(id);
    release_single_instance();
    app.reset();
    if (restart) {
        std::vector<char*> argv_copy(argv, argv + argc);
        argv_copy.push_back(nullptr);
        execv("/proc/self/exe", argv_copy.data());
        return std::unexpected("restart failed: " + std::string(g_strerror(errno)));
    }
    return 0;
}

} // namespace tavrin::framework
