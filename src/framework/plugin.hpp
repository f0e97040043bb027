// Facilities of the framework as plugin objects: each registers its page commands
// ("plugin:<area>|<command>") with the permission that grants each, and may hook the program's
// events (a second start, a global shortcut). Adding a command touches its plugin alone.
#pragma once

#include "framework/app.hpp"
#include "framework/shortcut.hpp"
#include "framework/types.hpp"

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::framework {

// What the framework's own commands need of the running backend beyond the App interface.
class Runtime {
  public:
    virtual ~Runtime() = default;
    virtual App& app() = 0;
    virtual const AppConfig& config() const = 0;
    // Ends the event loop; the program then starts again with its own arguments.
    virtual void restart() = 0;
    // Prints `html` on paper `width_mm` wide and as tall as the content; answers through `done`.
    // `lang` (a language code, or empty for the program's own) is the print dialog's language.
    virtual void print(Window& parent, std::string html, double width_mm, std::string lang,
                       Responder done) = 0;
};

using CommandBody = std::function<void(Runtime&, Invoke&)>;

struct PluginCommand {
    std::string name;       // "plugin:window|close"
    std::string permission; // "window:allow-close"
    CommandBody body;
};

// The framework commands of every registered plugin.
class CommandTable {
  public:
    // Registers "plugin:<area>|<command>"; a name registered twice keeps its first body.
    void add(std::string_view area, std::string_view command, std::string_view permission, CommandBody body);
    const PluginCommand* find(std::string_view name) const;
    const std::vector<PluginCommand>& commands() const { return commands_; }

    // Success when the table has the command and one capability names the window label and
    // grants its permission; else the refusal the page sees.
    std::expected<const PluginCommand*, std::string>
    check(std::span<const Capability> capabilities, std::string_view label, std::string_view name) const;

  private:
    std::vector<PluginCommand> commands_;
};

// Names of the framework's own commands start so; they cannot clash with the program's.
bool is_framework_command(std::string_view command);

class Plugin {
  public:
    virtual ~Plugin() = default;
    virtual std::string_view name() const = 0;
    virtual void register_commands(CommandTable&, const AppConfig&) {}
    // A second start handed over its arguments (main thread, in order with commands).
    virtual void on_second_start(App&, const std::vector<std::string>&, const std::string&) {}
    // A registered shortcut, at once where the key arrives (main thread), even while a window
    // operation waits for the window manager: nothing here may wait or reshape a window (an
    // atomic store, an event to the pages).
    virtual void on_shortcut_now(App&, const Shortcut&, ShortcutState) {}
    // The same shortcut event afterwards, in order with commands (windows and events are safe).
    virtual void on_shortcut(App&, const Shortcut&, ShortcutState) {}
    // A restart starts this program instead of the running one (the first plugin that names one).
    virtual std::optional<std::string> restart_program() { return std::nullopt; }
    // That program could not be started: the plugin puts back what the program needs and names
    // the one to start instead.
    virtual std::optional<std::string> restart_failed() { return std::nullopt; }
};

using PluginList = std::vector<std::shared_ptr<Plugin>>;

// ---- the framework's plugins

// "plugin:window|close", "plugin:window|hide", "plugin:window|start_dragging"; an optional
// `label` argument names another window than the caller's.
class WindowPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "window"; }
    void register_commands(CommandTable& table, const AppConfig&) override;
};

// "plugin:event|emit" {event, payload}: to every page of every window.
class EventPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "event"; }
    void register_commands(CommandTable& table, const AppConfig&) override;
};

// "plugin:process|restart".
class ProcessPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "process"; }
    void register_commands(CommandTable& table, const AppConfig&) override;
};

// "plugin:print|document" {html, width_mm, lang?}.
class PrintPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "print"; }
    void register_commands(CommandTable& table, const AppConfig&) override;
};

// A second start hands its arguments and working directory to the running instance, where the
// callback runs on the main thread; the second start then ends with exit code 0.
class SingleInstancePlugin final : public Plugin {
  public:
    using Callback = std::function<void(App&, std::vector<std::string> args, std::string cwd)>;
    explicit SingleInstancePlugin(Callback callback) : callback_(std::move(callback)) {}
    std::string_view name() const override { return "single-instance"; }
    void on_second_start(App& app, const std::vector<std::string>& args, const std::string& cwd) override;

  private:
    Callback callback_;
};

// Called on the main thread for every press and release of a registered shortcut: `now` at once
// where the key arrives, `handler` afterwards in order with commands.
class GlobalShortcutPlugin final : public Plugin {
  public:
    using Handler = std::function<void(App&, const Shortcut&, ShortcutState)>;
    explicit GlobalShortcutPlugin(Handler handler, Handler now = nullptr)
        : handler_(std::move(handler)), now_(std::move(now)) {}
    std::string_view name() const override { return "global-shortcut"; }
    void on_shortcut_now(App& app, const Shortcut& s, ShortcutState state) override;
    void on_shortcut(App& app, const Shortcut& s, ShortcutState state) override;

  private:
    Handler handler_;
    Handler now_;
};

// The plugins every program has (window, event, print), then the registered ones in order.
PluginList with_core_plugins(const PluginList& registered);

// The command table of these plugins.
CommandTable command_table(const PluginList& plugins, const AppConfig& config);

} // namespace tavrin::framework
