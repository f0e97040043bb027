// Inside the Linux backend: the application's toolkit state, the window, and the pieces the
// backend's files share. Split by concern:
//   linux_app.cpp       the event loop, the web context and the windows; Builder::run
//   linux_dispatch.cpp  the page bridge: messages in, answers out, the thread hops
//   linux_embedded.cpp  the embedded files on the pages' own scheme
//   linux_shortcut.cpp  global shortcuts (XGrabKey on the root window)
//   linux_window.cpp    one window with its web view
//   linux_print.cpp     receipts and the pages' own prints
//   linux_instance.cpp  single instance (GApplication, or the socket without a bus)
#pragma once

#include "framework/gobject.hpp"
#include "framework/instance_socket.hpp"
#include "framework/linux_app.hpp"
#include "framework/pool.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::framework {

class LinuxWindow;

struct ReplyTraits {
    static void ref(WebKitScriptMessageReply* p) { webkit_script_message_reply_ref(p); }
    static void unref(WebKitScriptMessageReply* p) { webkit_script_message_reply_unref(p); }
};
struct UserScriptTraits {
    static void ref(WebKitUserScript* p) { webkit_user_script_ref(p); }
    static void unref(WebKitUserScript* p) { webkit_user_script_unref(p); }
};
struct StyleSheetTraits {
    static void ref(WebKitUserStyleSheet* p) { webkit_user_style_sheet_ref(p); }
    static void unref(WebKitUserStyleSheet* p) { webkit_user_style_sheet_unref(p); }
};
struct ApplicationInfoTraits {
    static void ref(WebKitApplicationInfo* p) { webkit_application_info_ref(p); }
    static void unref(WebKitApplicationInfo* p) { webkit_application_info_unref(p); }
};
struct MainLoopTraits {
    static void ref(GMainLoop* p) { g_main_loop_ref(p); }
    static void unref(GMainLoop* p) { g_main_loop_unref(p); }
};

// A page's call waiting for its answer; released on the main thread.
struct PendingReply {
    Handle<WebKitScriptMessageReply, ReplyTraits> reply;
    GRef<JSCContext> ctx;
};

struct LinuxApp::Impl final : Runtime {
    Impl(LinuxApp& self, const AppConfig& config, std::vector<std::string> args, bool automation,
         PluginList plugins, Dispatcher::Handlers handlers);
    ~Impl() override;

    // Runtime: what the framework's own commands need
    App& app() override { return self_; }
    const AppConfig& config() const override { return config_; }
    void restart() override;
    void print(Window& parent, std::string html, double width_mm, std::string lang, Responder done) override;

    // loop and windows (linux_app.cpp)
    std::expected<void, std::string> init_web_context();
    std::shared_ptr<LinuxWindow> find_window(std::string_view label);
    std::expected<std::shared_ptr<Window>, std::string> build_window(const WindowDefinition& def);
    void window_destroyed(const std::string& label);
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload);
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             const nlohmann::json& payload);
    void quit();
    // Whether `uri` is one of our own pages (allocates nothing: called from signal handlers).
    bool is_our_page(const char* uri) const noexcept;
    std::string page_uri(std::string_view page) const;

    // dispatch (linux_dispatch.cpp)
    void on_message(LinuxWindow& window, std::string text, WebKitScriptMessageReply* reply, JSCContext* ctx);
    void post_to_main(std::function<void()> job);

    // serving (linux_embedded.cpp)
    void register_scheme();

    // shortcut (linux_shortcut.cpp)
    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut);
    void on_key_event(bool pressed, unsigned keycode, unsigned state);

    // single instance (linux_instance.cpp): true when this process is a second start that has
    // handed over its notice (it must end with 0)
    std::expected<bool, std::string> claim_single_instance(int argc, char** argv);
    void release_single_instance();
    void on_second_start(std::vector<std::string> args, std::string cwd);

    LinuxApp& self_;
    const AppConfig& config_;
    std::vector<std::string> args_;
    bool automation_;
    std::string key_;    // guards the command channel; fresh each run
    std::string origin_; // "<scheme>://<host>/"
    Handle<GMainLoop, MainLoopTraits> loop_;
    GRef<WebKitWebContext> context_;
    bool restart_ = false;
    std::map<std::string, std::shared_ptr<LinuxWindow>, std::less<>> windows_;
    std::vector<Shortcut> shortcuts_;
    bool key_filter_installed_ = false;
    std::vector<std::function<void(const std::string&)>> destroyed_hooks_;
    std::vector<std::function<void()>> exit_hooks_;
    Dispatcher dispatcher_;
    // single instance: the bus name, or the socket without a bus
    GRef<GApplication> instance_app_;
    std::unique_ptr<InstanceServer> instance_server_;
    // printing (linux_print.cpp): one print dialog at a time; prints asked for meanwhile wait
    bool print_dialog_open_ = false;
    std::vector<std::function<void()>> print_waiting_;
    // last: destroyed first, before anything its jobs may reach
    WorkerPool pool_{4};
};

class LinuxWindow final : public Window, public std::enable_shared_from_this<LinuxWindow> {
  public:
    LinuxWindow(LinuxApp::Impl& app, const WindowDefinition& def);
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
    WindowResult start_dragging() override;
    void end_page_press(GdkDevice* pointer, int root_x, int root_y);
    std::expected<std::optional<Monitor>, WindowError> current_monitor() override;
    void allow_microphone() override;

    WebKitWebView* view() const { return view_; }
    GtkWindow* gtk() const { return window_; }
    void evaluate(const std::string& script);

    // signal plumbing
    GdkWindowState state_ = GdkWindowState(0);
    unsigned configure_count_ = 0;
    bool destroyed_ = false;
    bool mic_hooked_ = false;
    LinuxApp::Impl& app_;

  private:
    WindowResult alive() const;
    std::string label_;
    WindowDefinition def_;
    // both owned by GTK's toplevel list: destroyed with gtk_widget_destroy, not unreferenced
    GtkWindow* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GRef<WebKitUserContentManager> ucm_;
    bool shadow_ = true;
    bool resizable_ = true;
    Size fixed_{};
    std::optional<Size> min_size_;
    void apply_hints();
};

// Runs the main context until `done` holds or `timeout_ms` passed; answers whether it held.
bool wait_until(const std::function<bool()>& done, int timeout_ms);

// The monitors, with the scale factor GTK lays our windows out with (GDK_SCALE or the desktop's
// XSETTINGS), so logical positions computed from them are the ones gtk_window_move takes.
std::expected<std::vector<Monitor>, std::string> toolkit_monitors();

// Prints `html` on paper `width_mm` wide and as tall as the content; answers through `done`.
// Without a print folder the first print asks in GTK's dialog (in `lang` when given) and the choice
// is remembered; later prints use it without a dialog.
void print_document(LinuxApp::Impl& app, GtkWindow* parent, std::string html, double width_mm,
                    std::string lang, std::function<void(CommandResult)> done);

// A page's own window.print(): with the print folder variable set it goes to the next numbered
// PDF there without a dialog (answers true); otherwise the web view's default dialog (false).
bool print_page_to_file(const AppConfig& config, WebKitPrintOperation* op);

// The main thread's plain hop, for work that never waits for anything; an exception is logged.
void invoke_on_main(std::function<void()> job);

} // namespace tavrin::framework
