// The Linux backend: GTK 3 windows with one WebKitGTK view each, one shared web context, the
// tavrin:// scheme, the page bridge, XGrabKey shortcuts, and single instance over GApplication.
#pragma once

#include "framework/app.hpp"
#include "framework/builder.hpp"
#include "framework/pool.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::framework {

class LinuxApp;

// A page's call waiting for its answer (main thread only).
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* ctx;
};

class LinuxWindow final : public Window, public std::enable_shared_from_this<LinuxWindow> {
  public:
    LinuxWindow(LinuxApp& app, const WindowDefinition& def);
    ~LinuxWindow() override;
    void build();

    const std::string& label() const override { return label_; }
    std::expected<bool, WindowError> is_visible() override;
    std::expected<bool, WindowError> is_minimized() override;
    WindowResult minimize() override;
    WindowResult unminimize() override;
    WindowResult show() override;
    WindowResult hide() override;
    WindowResult set_focus() override;
    WindowResult maximize() override;
    WindowResult unmaximize() override;
    WindowResult set_decorations(bool on) override;
    WindowResult set_shadow(bool on) override;
    WindowResult set_resizable(bool on) override;
    WindowResult set_always_on_top(bool on) override;
    WindowResult set_min_size(std::optional<Size> size) override;
    WindowResult set_size(Size inner) override;
    WindowResult set_position(Position outer) override;
    WindowResult center() override;
    WindowResult close() override;
    std::expected<std::optional<Monitor>, WindowError> current_monitor() override;
    void allow_microphone() override;

    WebKitWebView* view() const { return view_; }
    GtkWindow* gtk() const { return window_; }
    void start_dragging();
    void evaluate(const std::string& script);

    // signal plumbing
    GdkWindowState state_ = GdkWindowState(0);
    unsigned configure_count_ = 0;
    bool destroyed_ = false;
    bool mic_hooked_ = false;
    LinuxApp& app_;

  private:
    WindowResult alive() const;
    std::string label_;
    WindowDefinition def_;
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* ucm_ = nullptr;
    bool shadow_ = true;
    bool resizable_ = true;
    Size fixed_{};
    std::optional<Size> min_size_;
    void apply_hints();
};

class LinuxApp final : public App {
  public:
    LinuxApp(const AppConfig& config, std::vector<std::string> args, bool automation,
             const std::vector<Plugin>& plugins, InvokeHandler handler);
    ~LinuxApp() override;

    std::shared_ptr<Window> get_window(std::string_view label) override;
    std::expected<std::shared_ptr<Window>, std::string> build_window(const WindowDefinition& def) override;
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) override;
    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;
    std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
    std::vector<std::string> args() const override { return args_; }
    void post_to_main(std::function<void()> job) override;
    void on_window_destroyed(std::function<void(const std::string&)> hook) override {
        destroyed_hooks_.push_back(std::move(hook));
    }
    void spawn(std::function<void()> job) override { pool_.submit(std::move(job)); }

    // backend internals
    std::expected<void, std::string> init_web_context();
    void window_destroyed(const std::string& label);
    void on_message(LinuxWindow& window, const std::string& message, WebKitScriptMessageReply* reply,
                    JSCContext* ctx);
    void on_second_start(std::vector<std::string> args, std::string cwd);
    void on_key_event(bool pressed, unsigned keycode, unsigned state);
    void quit();

    const AppConfig& config_;
    std::vector<std::string> args_;
    bool automation_;
    std::string key_; // guards the command channel; fresh each run
    WebKitWebContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    bool restart_ = false;
    std::map<std::string, std::shared_ptr<LinuxWindow>, std::less<>> windows_;
    std::vector<Plugin> plugins_;
    InvokeHandler handler_;
    std::vector<Shortcut> shortcuts_;
    bool key_filter_installed_ = false;
    std::vector<std::function<void(const std::string&)>> destroyed_hooks_;
    WorkerPool pool_{4};

    // Runs `job` now, or after the job that is running on the main thread ends.
    void exclusive(std::function<void()> job);

  private:
    void handle_message(LinuxWindow& window, const std::string& message, const PendingReply& pending);
    void framework_command(LinuxWindow& window, Invoke& call);
    bool busy_ = false;
    std::deque<std::function<void()>> deferred_;
};

// Runs the main context until `done` holds or `timeout_ms` passed; answers whether it held.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// The monitors, with the scale factor GTK lays our windows out with (GDK_SCALE or the desktop's
// XSETTINGS), so logical positions computed from them are the ones gtk_window_move takes.
std::expected<std::vector<Monitor>, std::string> toolkit_monitors();

// Prints `html` on paper `width_mm` wide and as tall as the content; answers through `done`.
void print_document(LinuxApp& app, GtkWindow* parent, std::string html, double width_mm,
                    std::function<void(CommandResult)> done);

// A page's own window.print(): with TAVRIN_PRINT_DIR set it goes to the next numbered PDF there
// without a dialog (answers true); otherwise the web view's default dialog (false).
bool print_page_to_file(WebKitPrintOperation* op);

// Single instance: answers true when this process is a second start (it has handed over its
// notice and must end with 0); false when it is the running instance.
std::expected<bool, std::string> claim_single_instance(LinuxApp& app, const std::string& app_id, int argc,
                                                       char** argv);
void release_single_instance();

} // namespace tavrin::framework
