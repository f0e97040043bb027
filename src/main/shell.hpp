// The native shell: start-up decisions, the second start, the stop shortcut, the command dispatcher
// and the window commands. Everything here sees only the framework's App and Window interfaces.
#pragma once

#include "framework/app.hpp"
#include "framework/shortcut.hpp"

#include <atomic>
#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::shell {

using framework::App;
using framework::CommandResult;
using framework::Invoke;
using framework::Size;
using framework::Window;

inline constexpr Size MAIN_WINDOW_SIZE{1280, 800};
inline constexpr Size FULL_MIN_SIZE{900, 600};
inline constexpr Size ASSIST_WINDOW_SIZE{390, 580};
inline constexpr Size BUBBLE_SIZE{76, 76};
inline constexpr Size BIG_SIZE{960, 760};
inline constexpr Size BIG_MIN_SIZE{640, 480};
inline constexpr double DOCK_MARGIN_RIGHT = 18;
inline constexpr double DOCK_MARGIN_BOTTOM = 64;
inline constexpr std::size_t CONTEXT_STACK_BYTES = 8 * 1024 * 1024;
inline constexpr std::string_view MAIN_TITLE = "تافرين";
inline constexpr std::string_view ASSIST_TITLE = "مساعد تافرين";

// Set only when cashier_hide itself minimised "main"; written only with seq_cst exchanges.
extern std::atomic<bool> CASHIER_HIDDEN;

framework::Shortcut stop_shortcut(); // Ctrl+Alt+Q

// The native bodies the dispatcher calls; the defaults are the desk agent's.
struct Bodies {
    std::function<CommandResult(std::string_view name, const nlohmann::json& input)> act;
    std::function<CommandResult()> screenshot;
    std::function<std::expected<std::string, std::string>(std::string_view, std::string_view,
                                                          std::string_view)>
        save_file;
    std::function<std::expected<void, std::string>(std::string_view)> reveal;
    std::function<bool(bool)> set_stop;
};
Bodies desk_bodies();

std::string window_error_text(const framework::WindowError& error);
void respond_command(Invoke& call, CommandResult result);

// True when it took the call (it then answers it); false for a name that is none of the nine.
bool invoke_handler(App& app, Invoke& call, const Bodies& bodies);
// Where a call arrives, before it waits its turn: takes `desk_stop` and `desk_reset` (only the
// flag), so a stop never waits behind a window operation. False for every other name.
bool invoke_now(App& app, Invoke& call, const Bodies& bodies);

std::expected<void, std::string> place_window_bottom_right(App& app, Window& window, double width,
                                                           double height);
CommandResult desk_mode(App& app, Window& window, std::string_view mode);
CommandResult cashier_hide(App& app, bool hide);

bool has_assistant_flag(const std::vector<std::string>& args);
framework::WindowDefinition assist_window_definition();
framework::WindowDefinition main_window_definition();
// Test-only: with "--automation" among the arguments and this variable set to "1", the
// assistant window is never built, so end-to-end tests reach the assistant inside "main".
inline constexpr std::string_view NO_ASSIST_WINDOW_ENV = "TAVRIN_TEST_NO_ASSIST_WINDOW";
inline constexpr std::string_view ASSIST_WINDOW_REFUSED = "assistant window refused (test)";
bool refuses_assistant_window(const std::vector<std::string>& args, const char* env_value);
std::expected<void, std::string> open_assistant_window(App& app);
CommandResult open_assistant_task(App& app); // on a worker: hops to the main thread

void grant_microphone(Window& window);
std::expected<void, std::string> emit_desk_stop(App& app);
bool is_stop_press(const framework::Shortcut& own, const framework::Shortcut& event,
                   framework::ShortcutState state);
// The flag, then "desk-stop". Wired as the shortcut's immediate hook: it runs where the key
// arrives, even while a window operation waits for the window manager (it only stores an atomic
// and schedules a script in each page, so nothing of it waits either).
void on_stop_shortcut(App& app, const framework::Shortcut& own, const framework::Shortcut& event,
                      framework::ShortcutState state, const std::function<bool(bool)>& set_stop);
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// A window's end: "main" clears CASHIER_HIDDEN; "assist" sets the stop flag and, when a run had
// minimised "main", brings it back (as main-thread work) and clears the flag.
void on_window_gone(App& app, const std::string& label, const std::function<bool(bool)>& set_stop);

// Writes to `err` what start-up reports on standard error; `set_stop` is the stop flag's store.
std::expected<void, std::string> setup_app(App& app, const framework::Shortcut& shortcut,
                                           const std::function<void(std::string_view)>& err,
                                           std::function<bool(bool)> set_stop);

int app_main(int argc, char** argv);

} // namespace tavrin::shell
