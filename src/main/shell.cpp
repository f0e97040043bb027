#include "main/shell.hpp"

#include "desk/desk.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

namespace tavrin::shell {

using framework::Monitor;
using framework::Position;
using framework::WindowResult;

std::atomic<bool> CASHIER_HIDDEN{false};

framework::Shortcut stop_shortcut() {
    return framework::Shortcut::make(framework::MOD_CONTROL | framework::MOD_ALT, 'q');
}

Bodies desk_bodies() {
    return Bodies{
        [](std::string_view name, const nlohmann::json& input) { return desk::act(name, input); },
        [] { return desk::screenshot(); },
        [](std::string_view sub, std::string_view name, std::string_view data) {
            return desk::save_file(sub, name, data);
        },
        [](std::string_view path) { return desk::reveal(path); },
        [](bool on) { return desk::set_stop(on); },
    };
}

std::string window_error_text(const framework::WindowError& error) {
    return error.message;
}

void respond_command(Invoke& call, CommandResult result) {
    if (call.respond) call.respond(std::move(result));
}

// ---- placement and modes

std::expected<void, std::string> place_window_bottom_right(App& app, Window& window, double width,
                                                           double height) {
    std::optional<Monitor> monitor;
    if (auto current = window.current_monitor(); !current) {
        return std::unexpected(window_error_text(current.error()));
    } else {
        monitor = *current;
    }
    if (!monitor) {
        auto primary = app.primary_monitor();
        if (!primary) return std::unexpected(primary.error());
        monitor = *primary;
    }
    if (!monitor) return {};
    const double s = monitor->scale;
    const double left = double(monitor->x) / s + double(monitor->width) / s - width - DOCK_MARGIN_RIGHT;
    const double top = double(monitor->y) / s + double(monitor->height) / s - height - DOCK_MARGIN_BOTTOM;
    if (auto moved = window.set_position(Position{left, top}); !moved)
        return std::unexpected(window_error_text(moved.error()));
    return {};
}

namespace {

enum class Op {
    always_on_top,
    decorations,
    shadow,
    resizable,
    min_size,
    no_min_size,
    maximize,
    unmaximize,
    focus,
    size,
    bottom_right,
    center
};

struct Step {
    Op op;
    bool on = false;
    Size size{};
};

struct Mode {
    std::string_view name;
    std::vector<Step> steps;
};

const std::vector<Mode>& mode_table() {
    static const std::vector<Mode> modes{
        {"full",
         {{Op::always_on_top, false},
          {Op::decorations, true},
          {Op::shadow, true},
          {Op::resizable, true},
          {Op::min_size, false, FULL_MIN_SIZE},
          {Op::maximize},
          {Op::focus}}},
        {"chat",
         {{Op::unmaximize},
          {Op::decorations, false},
          {Op::shadow, true},
          {Op::resizable, false},
          {Op::always_on_top, true},
          {Op::no_min_size},
          {Op::size, false, ASSIST_WINDOW_SIZE},
          {Op::bottom_right, false, ASSIST_WINDOW_SIZE}}},
        {"bubble",
         {{Op::unmaximize},
          {Op::decorations, false},
          {Op::shadow, false},
          {Op::resizable, false},
          {Op::always_on_top, true},
          {Op::no_min_size},
          {Op::size, false, BUBBLE_SIZE},
          {Op::bottom_right, false, BUBBLE_SIZE}}},
        {"big",
         {{Op::unmaximize},
          {Op::decorations, true},
          {Op::shadow, true},
          {Op::resizable, true},
          {Op::always_on_top, false},
          {Op::min_size, false, BIG_MIN_SIZE},
          {Op::size, false, BIG_SIZE},
          {Op::center},
          {Op::focus}}},
    };
    return modes;
}

std::expected<void, std::string> window_op(WindowResult r) {
    if (!r) return std::unexpected(window_error_text(r.error()));
    return {};
}

std::expected<void, std::string> run_step(App& app, Window& w, const Step& step) {
    switch (step.op) {
    case Op::always_on_top:
        return window_op(w.set_always_on_top(step.on));
    case Op::decorations:
        return window_op(w.set_decorations(step.on));
    case Op::shadow:
        return window_op(w.set_shadow(step.on));
    case Op::resizable:
        return window_op(w.set_resizable(step.on));
    case Op::min_size:
        return window_op(w.set_min_size(step.size));
    case Op::no_min_size:
        return window_op(w.set_min_size(std::nullopt));
    case Op::maximize:
        return window_op(w.maximize());
    case Op::unmaximize:
        return window_op(w.unmaximize());
    case Op::focus:
        return window_op(w.set_focus());
    case Op::size:
        return window_op(w.set_size(step.size));
    case Op::bottom_right:
        return place_window_bottom_right(app, w, step.size.width, step.size.height);
    case Op::center:
        return window_op(w.center());
    }
    return {};
}

} // namespace

CommandResult desk_mode(App& app, Window& window, std::string_view mode) {
    const auto& modes = mode_table();
    auto it = std::ranges::find(modes, mode, &Mode::name);
    if (it == modes.end()) return std::unexpected(std::string("bad mode"));
    for (const Step& step : it->steps)
        if (auto r = run_step(app, window, step); !r) return std::unexpected(r.error());
    return nullptr;
}

CommandResult cashier_hide(App& app, bool hide) {
    auto main = app.get_window("main");
    if (!main) return nullptr;
    if (hide) {
        auto visible = main->is_visible();
        if (!visible) return std::unexpected(window_error_text(visible.error()));
        if (!*visible) return nullptr;
        auto minimized = main->is_minimized();
        if (!minimized) return std::unexpected(window_error_text(minimized.error()));
        if (*minimized) return nullptr;
        if (auto r = main->minimize(); !r) return std::unexpected(window_error_text(r.error()));
        CASHIER_HIDDEN.exchange(true, std::memory_order_seq_cst);
        return nullptr;
    }
    if (!CASHIER_HIDDEN.exchange(false, std::memory_order_seq_cst)) return nullptr;
    if (auto r = main->unminimize(); !r) return std::unexpected(window_error_text(r.error()));
    return nullptr;
}

// ---- the assistant window

bool has_assistant_flag(const std::vector<std::string>& args) {
    return std::ranges::find(args, std::string_view("--assistant")) != args.end();
}

framework::WindowDefinition assist_window_definition() {
    framework::WindowDefinition d;
    d.label = "assist";
    d.page = "index.html";
    d.title = std::string(ASSIST_TITLE);
    d.size = ASSIST_WINDOW_SIZE;
    d.resizable = false;
    d.decorations = false;
    d.transparent = true;
    d.always_on_top = true;
    return d;
}

framework::WindowDefinition main_window_definition() {
    framework::WindowDefinition d;
    d.label = "main";
    d.page = "index.html";
    d.title = std::string(MAIN_TITLE);
    d.size = MAIN_WINDOW_SIZE;
    d.min_size = FULL_MIN_SIZE;
    d.maximized = true;
    d.transparent = true;
    return d;
}

bool refuses_assistant_window(const std::vector<std::string>& args, const char* env_value) {
    const bool automation = std::ranges::find(args, std::string_view("--automation")) != args.end();
    return automation && env_value && std::string_view(env_value) == "1";
}

std::expected<void, std::string> open_assistant_window(App& app) {
    if (refuses_assistant_window(app.args(), std::getenv(std::string(NO_ASSIST_WINDOW_ENV).c_str())))
        return std::unexpected(std::string(ASSIST_WINDOW_REFUSED));
    if (auto existing = app.get_window("assist")) {
        if (auto r = existing->unminimize(); !r) return std::unexpected(window_error_text(r.error()));
        if (auto r = existing->show(); !r) return std::unexpected(window_error_text(r.error()));
        if (auto r = existing->set_focus(); !r) return std::unexpected(window_error_text(r.error()));
        return {};
    }
    auto built = app.build_window(assist_window_definition());
    if (!built) return std::unexpected(built.error());
    Window& w = **built;
    grant_microphone(w);
    if (auto r = place_window_bottom_right(app, w, ASSIST_WINDOW_SIZE.width, ASSIST_WINDOW_SIZE.height); !r)
        return r;
    if (auto r = w.set_focus(); !r) return std::unexpected(window_error_text(r.error()));
    return {};
}

CommandResult open_assistant_task(App& app) {
    // window operations belong to the main thread; overlapping calls run there one after another
    auto r = app.run_on_main([&app] { return open_assistant_window(app); });
    if (!r) return std::unexpected(r.error());
    return nullptr;
}

// ---- stop shortcut, microphone, second start

void grant_microphone(Window& window) {
    window.allow_microphone();
}

std::expected<void, std::string> emit_desk_stop(App& app) {
    return app.emit("desk-stop", nullptr);
}

bool is_stop_press(const framework::Shortcut& own, const framework::Shortcut& event,
                   framework::ShortcutState state) {
    return event == own && state == framework::ShortcutState::pressed;
}

void on_stop_shortcut(App& app, const framework::Shortcut& own, const framework::Shortcut& event,
                      framework::ShortcutState state, const std::function<bool(bool)>& set_stop) {
    if (!is_stop_press(own, event, state)) return;
    set_stop(true); // before the event, so a page reacting to it finds the flag set
    (void)emit_desk_stop(app);
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string&) {
    if (has_assistant_flag(args)) {
        (void)open_assistant_window(app);
        return;
    }
    if (auto main = app.get_window("main")) {
        (void)main->unminimize();
        (void)main->show();
        (void)main->set_focus();
        return;
    }
    if (auto built = app.build_window(main_window_definition())) grant_microphone(**built);
}

void on_window_gone(App& app, const std::string& label, const std::function<bool(bool)>& set_stop) {
    // a flag left set by a closed "main" would later restore a window the user minimised
    if (label == "main") {
        CASHIER_HIDDEN.exchange(false, std::memory_order_seq_cst);
        return;
    }
    if (label != "assist") return;
    // the page that would stop its task and bring "main" back is gone: the action under way ends
    // at its next step, and "main" comes back if a run had put it away
    if (set_stop) set_stop(true);
    if (!CASHIER_HIDDEN.exchange(false, std::memory_order_seq_cst)) return;
    // as main-thread work: after a window operation under way, never in the middle of one
    app.post_to_main([&app] {
        if (auto main = app.get_window("main")) (void)main->unminimize();
    });
}

std::expected<void, std::string> setup_app(App& app, const framework::Shortcut& shortcut,
                                           const std::function<void(std::string_view)>& err,
                                           std::function<bool(bool)> set_stop) {
    if (auto r = app.register_shortcut(shortcut); !r) err("stop shortcut: " + r.error() + "\n");
    app.on_window_destroyed([&app, set_stop = std::move(set_stop)](const std::string& label) {
        on_window_gone(app, label, set_stop);
    });
    if (auto main = app.get_window("main")) grant_microphone(*main);
    if (has_assistant_flag(app.args())) (void)open_assistant_window(app);
    return {};
}

// ---- the dispatcher

namespace {

// at_once: a flag store that must not wait behind a window operation; runs where the call arrives
enum class Run { async, sync, at_once };

using Body = std::function<void(App&, Invoke&, const Bodies&)>;

struct Command {
    std::string_view name;
    Run run;
    Body body;
};

template <class T> CommandResult lift(std::expected<T, std::string> r) {
    if (!r) return std::unexpected(r.error());
    if constexpr (std::is_void_v<T>)
        return nullptr;
    else
        return nlohmann::json(*r);
}

const std::array<Command, 9>& command_table() {
    static const std::array<Command, 9> table{{
        {"desk_act", Run::async,
         [](App&, Invoke& call, const Bodies& b) {
             auto name = framework::arg_string(call, "name");
             if (!name) return respond_command(call, std::unexpected(name.error()));
             auto input = framework::arg_value(call, "input");
             if (!input) return respond_command(call, std::unexpected(input.error()));
             respond_command(call, b.act(*name, *input));
         }},
        {"desk_screenshot", Run::async,
         [](App&, Invoke& call, const Bodies& b) { respond_command(call, b.screenshot()); }},
        {"open_assistant", Run::async,
         [](App& app, Invoke& call, const Bodies&) { respond_command(call, open_assistant_task(app)); }},
        {"desk_mode", Run::sync,
         [](App& app, Invoke& call, const Bodies&) {
             if (!call.window)
                 return respond_command(
                     call, std::unexpected(std::string("current webview is not a WebviewWindow")));
             auto mode = framework::arg_string(call, "mode");
             if (!mode) return respond_command(call, std::unexpected(mode.error()));
             respond_command(call, desk_mode(app, *call.window, *mode));
         }},
        {"desk_stop", Run::at_once,
         [](App&, Invoke& call, const Bodies& b) {
             b.set_stop(true);
             respond_command(call, nullptr);
         }},
        {"desk_reset", Run::at_once,
         [](App&, Invoke& call, const Bodies& b) {
             b.set_stop(false);
             respond_command(call, nullptr);
         }},
        {"cashier_hide", Run::sync,
         [](App& app, Invoke& call, const Bodies&) {
             auto hide = framework::arg_bool(call, "hide");
             if (!hide) return respond_command(call, std::unexpected(hide.error()));
             respond_command(call, cashier_hide(app, *hide));
         }},
        {"desk_save_file", Run::sync,
         [](App&, Invoke& call, const Bodies& b) {
             auto sub = framework::arg_string(call, "sub");
             if (!sub) return respond_command(call, std::unexpected(sub.error()));
             auto name = framework::arg_string(call, "name");
             if (!name) return respond_command(call, std::unexpected(name.error()));
             auto data = framework::arg_string(call, "data");
             if (!data) return respond_command(call, std::unexpected(data.error()));
             respond_command(call, lift(b.save_file(*sub, *name, *data)));
         }},
        {"desk_reveal", Run::sync,
         [](App&, Invoke& call, const Bodies& b) {
             auto path = framework::arg_string(call, "path");
             if (!path) return respond_command(call, std::unexpected(path.error()));
             respond_command(call, lift(b.reveal(*path)));
         }},
    }};
    return table;
}

} // namespace

bool invoke_handler(App& app, Invoke& call, const Bodies& bodies) {
    const auto& table = command_table();
    auto it = std::ranges::find(table, std::string_view(call.name), &Command::name);
    if (it == table.end()) return false;
    if (it->run == Run::async) {
        const Body* body = &it->body;
        app.spawn([&app, call = std::move(call), body, &bodies]() mutable {
            try {
                (*body)(app, call, bodies);
            } catch (const std::exception& e) {
                respond_command(call, std::unexpected("internal error: " + std::string(e.what())));
            }
        });
    } else {
        it->body(app, call, bodies);
    }
    return true;
}

bool invoke_now(App& app, Invoke& call, const Bodies& bodies) {
    const auto& table = command_table();
    auto it = std::ranges::find(table, std::string_view(call.name), &Command::name);
    if (it == table.end() || it->run != Run::at_once) return false;
    it->body(app, call, bodies);
    return true;
}

} // namespace tavrin::shell
