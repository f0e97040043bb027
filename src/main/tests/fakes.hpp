// A fake window and application that record what the shell asks of them.
#pragma once

#include "framework/app.hpp"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tavrin::testing {

using namespace tavrin::framework;

// Records each operation as "label:operation" in a log owned by the application, so calls on
// several windows keep their relative order. The log pointer is not owned and must outlive the
// window.
struct FakeWindow final : Window {
    explicit FakeWindow(std::string label, std::vector<std::string>* log)
        : label_(std::move(label)), log_(log) {}

    std::string label_;
    std::vector<std::string>* log_;
    std::set<std::string> failing; // operation names that fail
    bool visible = true;
    bool minimized = false;
    bool mic = false;
    std::optional<Position> position;
    // Starts as a successful answer with no monitor. A test can store a monitor or an error
    // instead.
    std::expected<std::optional<Monitor>, WindowError> monitor = std::optional<Monitor>{};

    // Logs first and fails afterwards, so a refused attempt is still visible in the log. Failures
    // are matched on the name before the bracket: with "size" in `failing`, "size(390x580)" is
    // logged and answers "failed size". A name without a bracket is compared whole, since substr
    // accepts npos as the length.
    WindowResult op(const std::string& name) {
        log_->push_back(label_ + ":" + name);
        if (failing.contains(name.substr(0, name.find('('))))
            return std::unexpected(WindowError{"failed " + name.substr(0, name.find('('))});
        return {};
    }
    static std::string b(bool on) { return on ? "(on)" : "(off)"; }
    // Fractions are cut off by the int conversion, so 390 by 580 reads "(390x580)".
    static std::string sz(Size s) {
        // appended, not `"(" + std::string&&`: g++ 12 warns falsely (-Wrestrict) on that form
        std::string out = "(";
        out += std::to_string(int(s.width));
        out += 'x';
        out += std::to_string(int(s.height));
        return out + ")";
    }

    const std::string& label() const override { return label_; }
    // Queries are logged and can fail like changes do, so a test that compares the whole log must
    // expect them as well.
    std::expected<bool, WindowError> is_visible() override {
        if (auto r = op("is_visible"); !r) return std::unexpected(r.error());
        return visible;
    }
    std::expected<bool, WindowError> is_minimized() override {
        if (auto r = op("is_minimized"); !r) return std::unexpected(r.error());
        return minimized;
    }
    // The state changes after success alone; a failing minimise leaves `minimized` as it was.
    WindowResult minimize() override {
        auto r = op("minimize");
        if (r) minimized = true;
        return r;
    }
    WindowResult unminimize() override {
        auto r = op("unminimize");
        if (r) minimized = false;
        return r;
    }
    // Neither `show` nor `hide` changes `visible`, which keeps the value the test gave it.
    WindowResult show() override { return op("show"); }
    WindowResult hide() override { return op("hide"); }
    WindowResult set_focus() override { return op("focus"); }
    WindowResult maximize() override { return op("maximize"); }
    WindowResult unmaximize() override { return op("unmaximize"); }
    WindowResult set_decorations(bool on) override { return op("decorations" + b(on)); }
    WindowResult set_shadow(bool on) override { return op("shadow" + b(on)); }
    WindowResult set_resizable(bool on) override { return op("resizable" + b(on)); }
    WindowResult set_always_on_top(bool on) override { return op("always_on_top" + b(on)); }
    // An absent size is logged as "min_size(none)", which tells removing the limit apart from
    // setting one.
    WindowResult set_min_size(std::optional<Size> s) override {
        return op("min_size" + (s ? sz(*s) : "(none)"));
    }
    WindowResult set_size(Size s) override { return op("size" + sz(s)); }
    // The log entry carries no coordinates; they are kept in `position`, which stays empty until a
    // move succeeds.
    WindowResult set_position(Position p) override {
        auto r = op("position");
        if (r) position = p;
        return r;
    }
    WindowResult center() override { return op("center"); }
    WindowResult close() override { return op("close"); }
    WindowResult start_dragging() override { return op("start_dragging"); }
    // Bypasses `op`: it leaves no log entry and ignores `failing`, so an error has to be put into
    // `monitor`.
    std::expected<std::optional<Monitor>, WindowError> current_monitor() override { return monitor; }
    void allow_microphone() override {
        mic = true;
        log_->push_back(label_ + ":microphone");
    }
};

// Application double that keeps windows in a map and runs every job on the calling thread. Windows
// made by `add` point at this object's log, so it must not be moved or copied while they are in
// use.
struct FakeApp final : App {
    std::vector<std::string> log;
    // The transparent comparator lets `find` take a string_view without building a string.
    std::map<std::string, std::shared_ptr<FakeWindow>, std::less<>> windows;
    std::vector<WindowDefinition> built;
    std::optional<std::string> build_error;
    std::vector<std::pair<std::string, nlohmann::json>> emitted;
    std::expected<void, std::string> shortcut_result;
    std::vector<Shortcut> shortcuts;
    std::expected<std::optional<Monitor>, std::string> primary = std::optional<Monitor>{};
    std::vector<std::string> argv{"/usr/bin/tavrin"};
    std::vector<std::function<void(const std::string&)>> destroyed_hooks;
    std::vector<std::function<void()>> exit_hooks;
    int spawned = 0;

    // Puts a window in place without a "build:" entry or a record in `built`. An existing window
    // with the same label is replaced.
    std::shared_ptr<FakeWindow> add(const std::string& label) {
        auto w = std::make_shared<FakeWindow>(label, &log);
        windows[label] = w;
        return w;
    }
    // The window leaves the map before the hooks run, so a hook that looks the label up gets null.
    // A hook must not register another one, as that could invalidate the loop.
    void destroy(const std::string& label) {
        windows.erase(label);
        for (auto& h : destroyed_hooks)
            h(label);
    }

    std::shared_ptr<Window> get_window(std::string_view label) override {
        auto it = windows.find(label);
        return it == windows.end() ? nullptr : it->second;
    }
    // The attempt is logged before anything can fail. `build_error` wins over the duplicate check,
    // and `built` receives successful definitions alone.
    std::expected<std::shared_ptr<Window>, std::string> build_window(const WindowDefinition& def) override {
        log.push_back("build:" + def.label);
        if (build_error) return std::unexpected(*build_error);
        if (windows.contains(def.label)) return std::unexpected(std::string("duplicate label"));
        built.push_back(def);
        return std::static_pointer_cast<Window>(add(def.label));
    }
    std::expected<void, std::string> emit(std::string_view event, const nlohmann::json& payload) override {
        emitted.emplace_back(std::string(event), payload);
        return {};
    }
    // The shortcut is recorded even when `shortcut_result` holds an error, so a refused
    // registration can still be inspected.
    std::expected<void, std::string> register_shortcut(const Shortcut& s) override {
        shortcuts.push_back(s);
        return shortcut_result;
    }
    std::expected<std::optional<Monitor>, std::string> primary_monitor() override { return primary; }
    std::vector<std::string> args() const override { return argv; }
    // Runs the job before returning, so its effects can be checked at once and nothing is left
    // queued.
    void post_to_main(std::function<void()> job) override { job(); }
    // Also runs in place; the counter is what tells pool work from main-thread work.
    void spawn(std::function<void()> job) override {
        ++spawned;
        job();
    }
    void on_window_destroyed(std::function<void(const std::string&)> hook) override {
        destroyed_hooks.push_back(std::move(hook));
    }
    // Hooks are stored and not run here; a test calls them from `exit_hooks` to imitate the exit.
    void on_exit(std::function<void()> hook) override { exit_hooks.push_back(std::move(hook)); }
};

} // namespace tavrin::testing
