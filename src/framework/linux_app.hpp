// The Linux backend's application: GTK 3 windows with one WebKitGTK view each. Its toolkit state
// lives behind `Impl` (linux_impl.hpp), which only the backend's own files see.
#pragma once

#include "framework/app.hpp"
#include "framework/dispatch.hpp"
#include "framework/plugin.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tavrin::framework {

// Presents the GTK backend through the toolkit-neutral `App` interface, so callers handle windows,
// events, shortcuts and jobs without including GTK or WebKit headers. The state behind these calls
// sits in one heap-allocated `Impl`, which this object owns and which refers back to it.
class LinuxApp final : public App {
  public:
    // `Impl` holds the configuration by reference, so `config` must outlive this object.
    LinuxApp(const AppConfig& config, std::vector<std::string> args, bool automation, PluginList plugins,
             Dispatcher::Handlers handlers);
    // Defined out of line because `unique_ptr` can delete `Impl` only where that type is complete;
    // here it is just declared.
    ~LinuxApp() override;
    // `Impl::self_` is a reference to this object, so a copy or move would leave it bound to the
    // old address; deleting the copies suppresses the implicit moves too.
    LinuxApp(const LinuxApp&) = delete;
    LinuxApp& operator=(const LinuxApp&) = delete;

    std::shared_ptr<Window> get_window(std::string_view label) override;
    std::expected<std::shared_ptr<Window>, std::string> build_window(const WindowDefinition& def) override;
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) override;
    std::expected<void, std::string> emit_to(std::string_view label, std::string_view event,
                                             const nlohmann::json& payload) override;
    std::expected<void, std::string> register_shortcut(const Shortcut& shortcut) override;
    std::expected<std::optional<Monitor>, std::string> primary_monitor() override;
    std::vector<std::string> args() const override;
    void post_to_main(std::function<void()> job) override;
    void spawn(std::function<void()> job) override;
    void on_window_destroyed(std::function<void(const std::string&)> hook) override;
    void on_exit(std::function<void()> hook) override;

    struct Impl;
    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

} // namespace tavrin::framework
