// The application builder: facilities registered in order, a setup step, a command handler, then
// run with the generated configuration.
#pragma once

#include "framework/app.hpp"
#include "framework/types.hpp"

#include <expected>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::framework {

// Self-update: configured entirely by AppConfig::updater.
struct UpdaterPlugin {};
// Gives the pages "plugin:process|restart".
struct ProcessPlugin {};
// A second start hands its arguments and working directory to the running instance, where the
// callback runs on the main thread; the second start then ends with exit code 0.
struct SingleInstancePlugin {
    std::function<void(App&, std::vector<std::string> args, std::string cwd)> callback;
};
// Called on the main thread for every press and release of a registered shortcut.
struct GlobalShortcutPlugin {
    std::function<void(App&, const Shortcut&, ShortcutState)> handler;
};

using Plugin = std::variant<UpdaterPlugin, ProcessPlugin, SingleInstancePlugin, GlobalShortcutPlugin>;
using SetupStep = std::function<std::expected<void, std::string>(App&)>;
// Answers true when it took the call (and then responds to it); false when the name is not its.
using InvokeHandler = std::function<bool(App&, Invoke&)>;

class Builder {
  public:
    Builder& plugin(Plugin p) {
        plugins_.push_back(std::move(p));
        return *this;
    }
    Builder& setup(SetupStep step) {
        setup_ = std::move(step);
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler) {
        handler_ = std::move(handler);
        return *this;
    }
    // Runs until the program ends; answers the exit code, or the error that stopped it.
    std::expected<int, std::string> run(const AppConfig& config, int argc, char** argv);

    const std::vector<Plugin>& plugins() const { return plugins_; }

  private:
    std::vector<Plugin> plugins_;
    SetupStep setup_;
    InvokeHandler handler_;
};

} // namespace tavrin::framework
