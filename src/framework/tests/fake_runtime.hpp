// A runtime without a toolkit: windows that record what is asked of them (one may run a hook
// while it "waits for the window manager"), events recorded, main-thread work run in place.
#pragma once

#include "framework/app.hpp"
#include "framework/plugin.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tavrin::framework::testing {

// Operations that change the window go through op, which writes "label:name" to the log and
// reports success. Their arguments are dropped, so a test can see that set_size was called but not
// with which size. No state is kept either: after hide the window still says that it is visible.
struct FakeWindow final : Window {
    FakeWindow(std::string label, std::vector<std::string>* log) : label_(std::move(label)), log_(log) {}
    std::string label_;
    // Not owned: it points at the log of the runtime that made the window, which must outlive the
    // window's use. Windows share it, so one list shows the order of calls across all of them.
    std::vector<std::string>* log_;
    // runs inside an operation, as other events run inside a real window operation's wait
    std::function<void()> while_waiting;

    // The entry is written before the hook runs, so whatever the hook causes is logged after the
    // operation it interrupts. The hook stays set; one that operates on the same window enters op
    // again and has to end that recursion itself.
    WindowResult op(const std::string& name) {
        log_->push_back(label_ + ":" + name);
        if (while_waiting) while_waiting();
        return {};
    }
    const std::string& label() const override { return label_; }
    std::expected<bool, WindowError> is_visible() override { return true; }
    std::expected<bool, WindowError> is_minimized() override { return false; }
    WindowResult minimize() override { return op("minimize"); }
    WindowResult unminimize() override { return op("unminimize"); }
    WindowResult show() override { return op("show"); }
    WindowResult hide() override { return op("hide"); }
    WindowResult set_focus() override { return op("focus"); }
    WindowResult maximize() override { return op("maximize"); }
    WindowResult unmaximize() override { return op("unmaximize"); }
    WindowResult set_decorations(bool) override { return op("decorations"); }
    WindowResult set_shadow(bool) override { return op("shadow"); }
    WindowResult set_resizable(bool) override { return op("resizable"); }
    WindowResult set_always_on_top(bool) override { return op("always_on_top"); }
    WindowResult set_min_size(std::optional<Size>) override { return op("min_size"); }
    WindowResult set_size(Size) override { return op("size"); }
    WindowResult set_position(Position) override { return op("position"); }
    WindowResult center() override { return op("center"); }
    WindowResult close() override { return op("close"); }
    WindowResult start_dragging() override { return op("start_dragging"); }
    // Success with no monitor, which callers must tell apart from an error.
    std::expected<std::optional<Monitor>, WindowError> current_monitor() override {
        return std::optional<Monitor>{};
    }
    void allow_microphone() override {}
};

// One object plays both roles, so app() returns the object itself. Its windows hold a pointer to
// log, so a runtime must stay where it is while they are in use; a copy's windows would still
// write to the first one's log.
struct FakeRuntime final : Runtime, App {
    std::vector<std::string> log;
    // The transparent comparison lets get_window search by string_view without building a string.
    std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
    std::vector<std::pair<std::string, nlohmann::json>> emitted;
    // Jobs meant for the main thread wait here until a test runs them, which lets it look at the
    // state before and after.
    std::vector<std::function<void()>> posted;
    AppConfig cfg;
    int restarts = 0;
    std::function<void()> on_restart;
    std::vector<std::string> prints;

    // A second window with the same label takes the first one's place in the map, while holders of
    // the earlier pointer keep theirs.
    std::shared_ptr<FakeWindow> add(const std::string& label) {
        auto w = std::make_shared<FakeWindow>(label, &log);
        windows[label] = w;
        return w;
    }

    // Runtime
    App& app() override { return *this; }
    const AppConfig& config() const override { return cfg; }
    // Counts the call before running the hook, so the hook already sees the new number. Nothing is
    // really restarted.
    void restart() override {
        ++restarts;
        if (on_restart) on_restart();
    }
    // Records one string for each job, with the width cut to whole millimetres and the language
    // added only if there is one: "main:<p>:58:ar" or "main:<p>:58". It answers before returning,
    // so callers have their result at once.
    void print(Window& parent, std::string html, double width_mm, std::string lang, Responder done) override {
        prints.push_back(parent.label() + ":" + html + ":" + std::to_string(int(width_mm)) +
                         (lang.empty() ? "" : ":" + lang));
        done(nullptr);
    }

    // App
    std::shared_ptr<Window> get_window(std::string_view label) override {
        auto it = windows.find(label);
        // An unknown label gives null, not an error, and the caller has to check for it.
        return it == windows.end() ? nullptr : it->second;
    }
    // Only the label of the definition is used.
    std::expected<std::shared_ptr<Window>, std::string> build_window(const WindowDefinition& def) override {
        return std::static_pointer_cast<Window>(add(def.label));
    }
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) override {
        emitted.emplace_back(std::string(event), payload);
        return {};
    }
    std::expected<void, std::string> register_shortcut(const Shortcut&) override { return {}; }
    std::expected<std::optional<Monitor>, std::string> primary_monitor() override {
        return std::optional<Monitor>{};
    }
    std::vector<std::string> args() const override { return {"/usr/bin/app"}; }
    // kept: the test runs them when the main thread would
    void post_to_main(std::function<void()> job) override { posted.push_back(std::move(job)); }
    // Runs the job before returning, so background work is finished by the time the caller goes on
    // and tests need no waiting.
    void spawn(std::function<void()> job) override { job(); }
    // The callback is dropped, so code that relies on hearing of a destroyed window cannot be
    // tested with this runtime. The same holds for on_exit below.
    void on_window_destroyed(std::function<void(const std::string&)>) override {}
    void on_exit(std::function<void()>) override {}
};

// A capability that grants every command of `table` to the windows named.
inline Capability grant_all(const CommandTable& table, std::vector<std::string> windows) {
    // The list starts empty and gets one entry for each command. Two commands with the same
    // permission would put it there twice, so a test that takes a permission away has to erase
    // every match.
    Capability cap{"pages", std::move(windows), {}};
    for (const auto& c : table.commands())
        cap.permissions.push_back(c.permission);
    return cap;
}

} // namespace tavrin::framework::testing
