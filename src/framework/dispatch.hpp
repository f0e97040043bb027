// Where the pages' calls, shortcut events and second starts meet the program: plugin commands
// with their permissions, the program's handlers, and the one-at-a-time order of main-thread work.
// No toolkit here: the backend hands in what arrived, on the main thread.
#pragma once

#include "framework/app.hpp"
#include "framework/exclusive.hpp"
#include "framework/plugin.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace tavrin::framework {

// Answers true when it took the call (and then responds to it); false when the name is not its.
using InvokeHandler = std::function<bool(App&, Invoke&)>;

struct Message {
    std::string cmd;
    nlohmann::json args = nlohmann::json::object();
};

// A page's message text → the command it calls; refuses one without the run's key.
std::expected<Message, std::string> parse_message(std::string_view text, std::string_view key);

inline constexpr std::string_view REFUSED_TEXT = "command refused";

class Dispatcher {
  public:
    struct Handlers {
        // Runs where the call arrives, even while a window operation waits: for calls that must
        // take effect at once (an atomic flag) and touch no window.
        InvokeHandler immediate;
        InvokeHandler handler;
    };
    Dispatcher(Runtime& runtime, PluginList plugins, Handlers handlers, std::string key);

    // A page's call. `our_page` tells whether the caller shows one of the program's own pages.
    // `respond` may be called from any thread; the dispatcher calls it at most once.
    void message(std::string label, std::weak_ptr<Window> window, bool our_page, std::string_view text,
                 Responder respond);
    void shortcut(const Shortcut& shortcut, ShortcutState state);
    void second_start(std::vector<std::string> args, std::string cwd);
    // Main-thread work in order with the rest; an exception is logged, never passed on.
    void run(std::function<void()> job);

    const CommandTable& table() const { return table_; }
    const PluginList& plugins() const { return plugins_; }
    bool busy() const { return exclusive_.busy(); }

  private:
    void route(Invoke& call);
    Runtime& runtime_;
    PluginList plugins_;
    CommandTable table_;
    Handlers handlers_;
    std::string key_;
    Exclusive exclusive_;
};

// Runs `body`; an exception is logged with `where` and answered as an error through `fail`.
// For every callback from C (signals, main-context sources): nothing may unwind into the toolkit.
void barrier(std::string_view where, const std::function<void()>& body,
             const std::function<void(std::string)>& fail = nullptr) noexcept;

} // namespace tavrin::framework
