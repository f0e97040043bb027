#include "framework/plugin.hpp"
#include "framework/print_memory.hpp"

#include <algorithm>

namespace tavrin::framework {

namespace {
constexpr std::string_view PREFIX = "plugin:";

CommandResult done(const WindowResult& r) {
    if (!r) return std::unexpected(r.error().message);
    return nullptr;
}

// The caller's window, or the one an optional `label` argument names.
std::shared_ptr<Window> target_window(Runtime& rt, const Invoke& call) {
    if (call.args.is_object()) {
        auto it = call.args.find("label");
        if (it != call.args.end() && it->is_string()) return rt.app().get_window(it->get<std::string>());
    }
    return call.window;
}
} // namespace

bool is_framework_command(std::string_view command) {
    return command.starts_with(PREFIX);
}

void CommandTable::add(std::string_view area, std::string_view command, std::string_view permission,
                       CommandBody body) {
    std::string name = std::string(PREFIX) + std::string(area) + "|" + std::string(command);
    if (find(name)) return;
    commands_.push_back(PluginCommand{std::move(name), std::string(permission), std::move(body)});
}

const PluginCommand* CommandTable::find(std::string_view name) const {
    auto it = std::ranges::find(commands_, name, &PluginCommand::name);
    return it == commands_.end() ? nullptr : &*it;
}

std::expected<const PluginCommand*, std::string> CommandTable::check(std::span<const Capability> capabilities,
                                                                     std::string_view label,
                                                                     std::string_view name) const {
    const PluginCommand* command = find(name);
    if (!command) return std::unexpected(not_found_text(name));
    for (const auto& cap : capabilities) {
        bool window = std::ranges::find(cap.windows, label) != cap.windows.end();
        bool granted = std::ranges::find(cap.permissions, command->permission) != cap.permissions.end();
        if (window && granted) return command;
    }
    return std::unexpected(std::string(name) + " not allowed on window \"" + std::string(label) + "\"");
}

void WindowPlugin::register_commands(CommandTable& table, const AppConfig&) {
    table.add("window", "close", "window:allow-close", [](Runtime& rt, Invoke& call) {
        auto target = target_window(rt, call);
        if (!target) return call.respond(std::unexpected(std::string("window not found")));
        // answer first: the page goes away with its window
        call.respond(nullptr);
        std::weak_ptr<Window> weak = target;
        rt.app().post_to_main([weak] {
            if (auto w = weak.lock()) (void)w->close();
        });
    });
    table.add("window", "hide", "window:allow-hide", [](Runtime& rt, Invoke& call) {
        auto target = target_window(rt, call);
        if (!target) return call.respond(std::unexpected(std::string("window not found")));
        call.respond(done(target->hide()));
    });
    table.add("window", "start_dragging", "window:allow-start-dragging", [](Runtime& rt, Invoke& call) {
        auto target = target_window(rt, call);
        if (!target) return call.respond(std::unexpected(std::string("window not found")));
        call.respond(done(target->start_dragging()));
    });
}

void EventPlugin::register_commands(CommandTable& table, const AppConfig&) {
    table.add("event", "emit", "event:default", [](Runtime& rt, Invoke& call) {
        auto event = arg_string(call, "event");
        if (!event) return call.respond(std::unexpected(event.error()));
        nlohmann::json payload =
            call.args.is_object() ? call.args.value("payload", nlohmann::json()) : nullptr;
        auto r = rt.app().emit(*event, payload);
        call.respond(r ? CommandResult(nullptr) : std::unexpected(r.error()));
    });
}

void ProcessPlugin::register_commands(CommandTable& table, const AppConfig&) {
    table.add("process", "restart", "process:allow-restart", [](Runtime& rt, Invoke& call) {
        call.respond(nullptr);
        rt.restart();
    });
}

void PrintPlugin::register_commands(CommandTable& table, const AppConfig&) {
    table.add("print", "document", "print:default", [](Runtime& rt, Invoke& call) {
        auto html = arg_string(call, "html");
        if (!html) return call.respond(std::unexpected(html.error()));
        auto width = arg_number(call, "width_mm");
        if (!width) return call.respond(std::unexpected(width.error()));
        if (!(*width > 0 && *width <= 1000))
            return call.respond(
                std::unexpected(wrong_arg_text(call.name, "width_mm", "a paper width in mm")));
        std::string lang;
        if (call.args.is_object() && call.args.contains("lang") && !call.args["lang"].is_null()) {
            const auto& value = call.args["lang"];
            auto code = value.is_string() ? dialog_language(value.get<std::string>()) : std::nullopt;
            if (!code)
                return call.respond(std::unexpected(wrong_arg_text(call.name, "lang", "a language code")));
            lang = std::move(*code);
        }
        if (!call.window) return call.respond(std::unexpected(std::string("window not found")));
        rt.print(*call.window, std::move(*html), *width, std::move(lang), call.respond);
    });
}

void SingleInstancePlugin::on_second_start(App& app, const std::vector<std::string>& args,
                                           const std::string& cwd) {
    if (callback_) callback_(app, args, cwd);
}

void GlobalShortcutPlugin::on_shortcut_now(App& app, const Shortcut& s, ShortcutState state) {
    if (now_) now_(app, s, state);
}

void GlobalShortcutPlugin::on_shortcut(App& app, const Shortcut& s, ShortcutState state) {
    if (handler_) handler_(app, s, state);
}

PluginList with_core_plugins(const PluginList& registered) {
    PluginList all{std::make_shared<WindowPlugin>(), std::make_shared<EventPlugin>(),
                   std::make_shared<PrintPlugin>()};
    all.insert(all.end(), registered.begin(), registered.end());
    return all;
}

CommandTable command_table(const PluginList& plugins, const AppConfig& config) {
    CommandTable table;
    for (const auto& p : plugins)
        p->register_commands(table, config);
    return table;
}

} // namespace tavrin::framework
