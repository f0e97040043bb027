// The application as the shell sees it: windows by label, events to the pages, the global
// shortcut, monitors, the program's arguments and the two thread hops (worker pool, main thread).
#pragma once

#include "framework/shortcut.hpp"
#include "framework/types.hpp"
#include "framework/window.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::framework {

using CommandResult = std::expected<nlohmann::json, std::string>;
using Responder = std::function<void(CommandResult)>;

// One command call of a page. `window` is the calling page's window (null when the caller is
// not a whole window). `respond` must be called exactly once, on any thread.
struct Invoke {
    std::string name;
    nlohmann::json args = nlohmann::json::object();
    std::string label;
    std::shared_ptr<Window> window;
    Responder respond;
};

class App {
  public:
    virtual ~App() = default;
    virtual std::shared_ptr<Window> get_window(std::string_view label) = 0;
    // Refuses a label that is already open.
    virtual std::expected<std::shared_ptr<Window>, std::string> build_window(const WindowDefinition& def) = 0;
    // To every page of every window.
    virtual std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) = 0;
    // To the pages of the window `label` alone.
    virtual std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                                     const nlohmann::json& payload) {
        (void)label;
        return emit(event, payload);
    }
    virtual std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) = 0;
    virtual std::expected<std::optional<Monitor>, std::string> primary_monitor() = 0;
    // The program's own command line, program path first.
    virtual std::vector<std::string> args() const = 0;
    virtual void post_to_main(std::function<void()> job) = 0;
    virtual void spawn(std::function<void()> job) = 0; // worker pool
    // Called on the main thread after a window of that label has gone.
    virtual void on_window_destroyed(std::function<void(const std::string& label)> hook) = 0;
    // Called on the main thread once the event loop has ended, before the framework waits (bounded)
    // for the pool's jobs: a long job is told here that it should end.
    virtual void on_exit(std::function<void()> hook) = 0;
    // From a worker: runs `job` on the main thread and waits for it. Never call on the main thread.
    template <class F> auto run_on_main(F job) -> decltype(job());
};

// The framework's argument errors name the key and the command.
std::string missing_arg_text(std::string_view command, std::string_view key);
std::string wrong_arg_text(std::string_view command, std::string_view key, std::string_view expected);
std::string not_found_text(std::string_view command);

std::expected<std::string, std::string> arg_string(const Invoke& call, std::string_view key);
std::expected<bool, std::string> arg_bool(const Invoke& call, std::string_view key);
std::expected<double, std::string> arg_number(const Invoke& call, std::string_view key);
std::expected<nlohmann::json, std::string> arg_value(const Invoke& call, std::string_view key);

} // namespace tavrin::framework

#include <future>

template <class F> auto tavrin::framework::App::run_on_main(F job) -> decltype(job()) {
    using R = decltype(job());
    auto promise = std::make_shared<std::promise<R>>();
    auto fut = promise->get_future();
    post_to_main([promise, job = std::move(job)]() mutable {
        if constexpr (std::is_void_v<R>) {
            job();
            promise->set_value();
        } else {
            promise->set_value(job());
        }
    });
    return fut.get();
}
