// The event loop, the shared web context and the windows by label; Builder::run.
#include "framework/linux_impl.hpp"

#include "framework/bridge_script.hpp"
#include "framework/builder.hpp"

#include <gdk/gdkx.h>
#include <sodium.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <glib-unix.h>
#include <unistd.h>

namespace tavrin::framework {

namespace {

// The key that guards the command channel: a page must know it to be heard. Builder::run has
// made sure the generator works.
std::string random_key() {
    unsigned char bytes[16];
    randombytes_buf(bytes, sizeof bytes);
    char hex[sizeof bytes * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return hex;
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer self) {
    auto* app = static_cast<LinuxApp::Impl*>(self);
    WebKitWebView* view = nullptr;
    barrier("automation", [&] {
        // the automation drives the first window of the configuration, built again if it went
        if (app->config_.windows.empty()) return;
        const WindowDefinition& def = app->config_.windows.front();
        auto w = app->find_window(def.label);
        if (!w) {
            if (!app->build_window(def)) return;
            w = app->find_window(def.label);
        }
        if (w) view = w->view();
    });
    return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
    auto* app = static_cast<LinuxApp::Impl*>(self);
    barrier("automation", [&] {
        auto info =
            Handle<WebKitApplicationInfo, ApplicationInfoTraits>::adopt(webkit_application_info_new());
        webkit_application_info_set_name(info.get(), app->config_.product_name.c_str());
        unsigned major = 0, minor = 0, micro = 0;
        std::sscanf(app->config_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
        webkit_application_info_set_version(info.get(), guint64(major), guint64(minor), guint64(micro));
        webkit_automation_session_set_application_info(session, info.get());
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), self);
    });
}

// A DRM render node is what WebKit renders with on a GPU; without one its OpenGL is Mesa's software
// one.
bool has_render_node() {
    std::error_code error;
    for (std::filesystem::directory_iterator it("/dev/dri", error), end; !error && it != end;
         it.increment(error))
        if (it->path().filename().string().starts_with("renderD")) return true;
    return false;
}

constexpr const char* CPU_PAINTING_VARIABLE = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

} // namespace

LinuxApp::Impl::Impl(LinuxApp& self, const AppConfig& config, std::vector<std::string> args, bool automation,
                     PluginList plugins, Dispatcher::Handlers handlers)
    : self_(self), config_(config), args_(std::move(args)), automation_(automation), key_(random_key()),
      origin_(page_origin(config.names)),
      loop_(Handle<GMainLoop, MainLoopTraits>::adopt(g_main_loop_new(nullptr, FALSE))),
      dispatcher_(*this, with_core_plugins(plugins), std::move(handlers), key_) {}

LinuxApp::Impl::~Impl() {
    release_single_instance();
    windows_.clear();
}

std::expected<void, std::string> LinuxApp::Impl::init_web_context() {
    const std::string data = std::string(g_get_user_data_dir()) + "/" + config_.names.data_folder;
    const std::string cache = std::string(g_get_user_cache_dir()) + "/" + config_.names.data_folder;
    auto manager = adopt_object(webkit_website_data_manager_new(
        "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    context_ = adopt_object(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    register_scheme();
    if (automation_) {
        webkit_web_context_set_automation_allowed(context_.get(), TRUE);
        g_signal_connect(context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
    }
    return {};
}

bool LinuxApp::Impl::is_our_page(const char* uri) const noexcept {
    return uri && g_str_has_prefix(uri, origin_.c_str());
}

std::string LinuxApp::Impl::page_uri(std::string_view page) const {
    while (!page.empty() && page.front() == '/')
        page.remove_prefix(1);
    return origin_ + std::string(page);
}

std::shared_ptr<LinuxWindow> LinuxApp::Impl::find_window(std::string_view label) {
    auto it = windows_.find(label);
    if (it == windows_.end() || it->second->destroyed_) return nullptr;
    return it->second;
}

std::expected<std::shared_ptr<Window>, std::string>
LinuxApp::Impl::build_window(const WindowDefinition& def) {
    if (def.label.empty()) return std::unexpected(std::string("a window needs a label"));
    if (find_window(def.label))
        return std::unexpected("a window with label `" + def.label + "` already exists");
    auto w = std::make_shared<LinuxWindow>(*this, def);
    windows_[def.label] = w;
    w->build();
    return std::static_pointer_cast<Window>(w);
}

void LinuxApp::Impl::window_destroyed(const std::string& label) {
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    auto keep = it->second; // the window object outlives its own destroy handler
    windows_.erase(it);
    g_idle_add_full(
        G_PRIORITY_DEFAULT, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; },
        new std::shared_ptr<LinuxWindow>(std::move(keep)),
        [](gpointer p) { delete static_cast<std::shared_ptr<LinuxWindow>*>(p); });
    for (const auto& hook : destroyed_hooks_)
        barrier("window destroyed", [&] { hook(label); });
    if (windows_.empty()) quit();
}

std::expected<void, std::string> LinuxApp::Impl::emit(std::string_view event, const nlohmann::json& payload) {
    const std::string script = dispatch_script(
        config_.names, event, payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    for (auto& [label, w] : windows_)
        w->evaluate(script);
    return {};
}

std::expected<void, std::string> LinuxApp::Impl::emit_to(std::string_view label, std::string_view event,
                                                         const nlohmann::json& payload) {
    auto w = find_window(label);
    if (!w) return std::unexpected("window `" + std::string(label) + "` not found");
    w->evaluate(dispatch_script(config_.names, event,
                                payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
    return {};
}

void LinuxApp::Impl::quit() {
    if (g_main_loop_is_running(loop_.get())) g_main_loop_quit(loop_.get());
}

void LinuxApp::Impl::restart() {
    restart_ = true;
    post_to_main([this] { quit(); });
}

void LinuxApp::Impl::print(Window& parent, std::string html, double width_mm, std::string lang,
                           Responder done) {
    auto* w = dynamic_cast<LinuxWindow*>(&parent);
    print_document(*this, w ? w->gtk() : nullptr, std::move(html), width_mm, std::move(lang),
                   std::move(done));
}

// ---- the App interface

LinuxApp::LinuxApp(const AppConfig& config, std::vector<std::string> args, bool automation,
                   PluginList plugins, Dispatcher::Handlers handlers)
    : impl_(std::make_unique<Impl>(*this, config, std::move(args), automation, std::move(plugins),
                                   std::move(handlers))) {}

LinuxApp::~LinuxApp() = default;

std::shared_ptr<Window> LinuxApp::get_window(std::string_view label) {
    return impl_->find_window(label);
}
std::expected<std::shared_ptr<Window>, std::string> LinuxApp::build_window(const WindowDefinition& def) {
    return impl_->build_window(def);
}
std::expected<void, std::string> LinuxApp::emit(std::string_view event, const nlohmann::json& payload) {
    return impl_->emit(event, payload);
}
std::expected<void, std::string> LinuxApp::emit_to(std::string_view label, std::string_view event,
                                                   const nlohmann::json& payload) {
    return impl_->emit_to(label, event, payload);
}
std::expected<void, std::string> LinuxApp::register_shortcut(const Shortcut& shortcut) {
    return impl_->register_shortcut(shortcut);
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
std::vector<std::string> LinuxApp::args() const {
    return impl_->args_;
}
void LinuxApp::post_to_main(std::function<void()> job) {
    impl_->post_to_main(std::move(job));
}
void LinuxApp::spawn(std::function<void()> job) {
    impl_->pool_.submit(std::move(job));
}
void LinuxApp::on_window_destroyed(std::function<void(const std::string&)> hook) {
    impl_->destroyed_hooks_.push_back(std::move(hook));
}
void LinuxApp::on_exit(std::function<void()> hook) {
    impl_->exit_hooks_.push_back(std::move(hook));
}

// ---- run

namespace {
constexpr int EXIT_DRAIN_MS = 3000;
constexpr std::chrono::milliseconds EXIT_JOIN_MS{200};
} // namespace

std::expected<int, std::string> Builder::run(const AppConfig& config, int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    bool automation = false;
    for (const auto& a : args)
        automation = automation || a == "--automation";

    bool single_instance = false;
    for (const auto& p : plugins_)
        single_instance = single_instance || dynamic_cast<const SingleInstancePlugin*>(p.get()) != nullptr;

    // Painting on a software OpenGL keeps about 35 MiB more in the web process than painting on the
    // CPU, and is no faster there. Set before GTK starts; the web processes inherit it.
    if (asks_cpu_painting(has_render_node(), std::getenv(CPU_PAINTING_VARIABLE)))
        ::setenv(CPU_PAINTING_VARIABLE, "1", 0);

    // X11 only: the global shortcut, input and capture need it (under Wayland through XWayland)
    gdk_set_allowed_backends("x11");
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the display"));
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display))
        return std::unexpected(std::string("an X11 display is needed (set GDK_BACKEND=x11)"));

    if (sodium_init() < 0) return std::unexpected(std::string("no cryptographic random generator"));
    auto app = std::make_unique<LinuxApp>(config, args, automation, plugins_, handlers_);
    LinuxApp::Impl& impl = app->impl();
    if (single_instance) {
        // facilities start in their order; the single-instance one may end a second start here
        auto second = impl.claim_single_instance(argc, argv);
        if (!second) return std::unexpected(second.error());
        if (*second) return 0;
    }
    // an orderly end on SIGTERM/SIGINT, so the instance socket and web data are closed properly
    std::vector<guint> signal_sources;
    for (int sig : {SIGTERM, SIGINT})
        signal_sources.push_back(g_unix_signal_add(
            sig,
            [](gpointer p) -> gboolean {
                static_cast<LinuxApp::Impl*>(p)->quit();
                return G_SOURCE_CONTINUE;
            },
            &impl));
    if (auto ok = impl.init_web_context(); !ok) return std::unexpected(ok.error());
    for (const auto& def : config.windows) {
        auto w = impl.build_window(def);
        if (!w) return std::unexpected(w.error());
    }
    if (setup_) {
        if (auto ok = setup_(*app); !ok) return std::unexpected(ok.error());
    }
    if (!impl.windows_.empty()) g_main_loop_run(impl.loop_.get());

    // jobs are told to end; those still running may wait for an answer from the main thread, so
    // it serves them meanwhile, for a bounded time
    for (const auto& hook : impl.exit_hooks_)
        barrier("exit", hook);
    impl.pool_.request_stop();
    (void)wait_until([&] { return impl.pool_.idle(); }, EXIT_DRAIN_MS);
    const bool drained = impl.pool_.stop(EXIT_JOIN_MS);
    const bool restart = impl.restart_;
    for (auto& [label, w] : std::map(impl.windows_))
        (void)w->close();
    for (guint id : signal_sources)
        g_source_remove(id);
    impl.release_single_instance();
    if (!drained) {
        // a job still runs (a long desk action): nothing it may reach is freed; the process ends
        // here instead, so no later destructor runs under it either
        std::fputs("exit: a background job did not end in time\n", stderr);
        std::fflush(nullptr);
        (void)app.release();
        if (!restart) _exit(0);
    } else {
        app.reset();
    }
    if (restart) {
        // the same arguments; the installed `current` when a plugin names it (an update may have
        // switched it), else this very program
        std::vector<char*> argv_copy(argv, argv + argc);
        argv_copy.push_back(nullptr);
        std::string program = "/proc/self/exe";
        for (const auto& p : plugins_)
            if (auto named = p->restart_program()) {
                program = *named;
                break;
            }
        execv(program.c_str(), argv_copy.data());
        std::string why = program + ": " + g_strerror(errno);
        // a new program that cannot be started: the plugin goes back to the previous version
        for (const auto& p : plugins_)
            if (auto back = p->restart_failed()) {
                std::fprintf(stderr, "restart: cannot start %s; starting %s\n", why.c_str(), back->c_str());
                execv(back->c_str(), argv_copy.data());
                why += "; " + *back + ": " + g_strerror(errno);
            }
        execv("/proc/self/exe", argv_copy.data());
        return std::unexpected("restart failed: " + why);
    }
    return 0;
}

} // namespace tavrin::framework
