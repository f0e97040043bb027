// The application builder: plugins registered in order, a setup step, the command handlers, then
// run with the configuration.
#pragma once

#include "framework/app.hpp"
#include "framework/dispatch.hpp"
#include "framework/plugin.hpp"
#include "framework/types.hpp"
#include "framework/updater.hpp"

#include <concepts>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::framework {

using SetupStep = std::function<std::expected<void, std::string>(App&)>;

class Builder {
  public:
    Builder& plugin(std::shared_ptr<Plugin> p) {
        plugins_.push_back(std::move(p));
        return *this;
    }
    template <std::derived_from<Plugin> P> Builder& plugin(P p) {
        return plugin(std::make_shared<P>(std::move(p)));
    }
    Builder& setup(SetupStep step) {
        setup_ = std::move(step);
        return *this;
    }
    Builder& invoke_handler(InvokeHandler handler) {
        handlers_.handler = std::move(handler);
        return *this;
    }
    // Asked first, where a call arrives, even while a window operation waits for the window
    // manager; what it takes must touch no window (an atomic flag, say).
    Builder& immediate_handler(InvokeHandler handler) {
        handlers_.immediate = std::move(handler);
        return *this;
    }
    // Runs until the program ends; answers the exit code, or the error that stopped it.
    std::expected<int, std::string> run(const AppConfig& config, int argc, char** argv);

    const PluginList& plugins() const { return plugins_; }

  private:
    PluginList plugins_;
    SetupStep setup_;
    Dispatcher::Handlers handlers_;
};

} // namespace tavrin::framework
