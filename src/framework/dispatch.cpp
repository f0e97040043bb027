#include "framework/dispatch.hpp"

#include "framework/bridge_message.hpp"

#include <atomic>
#include <cstdio>
#include <exception>

namespace tavrin::framework {

namespace {

void log_failure(std::string_view where, std::string_view what) {
    std::fprintf(stderr, "%.*s: %.*s\n", int(where.size()), where.data(), int(what.size()), what.data());
    std::fflush(stderr);
}

std::string exception_text() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

} // namespace

void barrier(std::string_view where, const std::function<void()>& body,
             const std::function<void(std::string)>& fail) noexcept {
    try {
        body();
    } catch (...) {
        std::string what;
        try {
            what = exception_text();
            log_failure(where, what);
            if (fail) fail("internal error: " + what);
        } catch (...) {
            // nothing more can be done without unwinding into C
        }
    }
}

std::expected<Message, std::string> parse_message(std::string_view text, std::string_view key) {
    // a wrong shape says what is wrong; a wrong key is refused without saying why
    auto read = read_bridge_message(text);
    if (!read) return std::unexpected(read.error());
    if (read->key != key) return std::unexpected(std::string(REFUSED_TEXT));
    return Message{std::move(read->cmd), std::move(read->args)};
}

Dispatcher::Dispatcher(Runtime& runtime, PluginList plugins, Handlers handlers, std::string key)
    : runtime_(runtime), plugins_(std::move(plugins)), table_(command_table(plugins_, runtime.config())),
      handlers_(std::move(handlers)), key_(std::move(key)) {}

void Dispatcher::run(std::function<void()> job) {
    barrier("main-thread job", [&] { exclusive_.run(std::move(job)); });
}

void Dispatcher::message(std::string label, std::weak_ptr<Window> window, bool our_page,
                         std::string_view text, Responder respond) {
    // the answer may come from any thread, and a failing body may already have answered
    auto once = std::make_shared<std::atomic<bool>>(false);
    Responder answer = [once, respond = std::move(respond)](CommandResult result) {
        if (!once->exchange(true)) respond(std::move(result));
    };
    auto fail = [answer](std::string why) { answer(std::unexpected(std::move(why))); };
    std::expected<Message, std::string> parsed = std::unexpected(std::string(REFUSED_TEXT));
    barrier("page message", [&] { parsed = parse_message(text, key_); });
    if (!our_page || !parsed) {
        const std::string why = our_page ? parsed.error() : std::string(REFUSED_TEXT);
        std::fprintf(stderr, "bridge: message dropped: %s\n", why.c_str());
        return answer(std::unexpected(why));
    }

    auto call = std::make_shared<Invoke>(
        Invoke{std::move(parsed->cmd), std::move(parsed->args), std::move(label), window.lock(), answer});
    if (!is_framework_command(call->name) && handlers_.immediate) {
        bool taken = false;
        barrier(
            "command " + call->name, [&] { taken = handlers_.immediate(runtime_.app(), *call); }, fail);
        if (taken || *once) return;
    }
    call->window = nullptr; // looked up again when it runs: the window may have gone meanwhile
    run([this, call, window, fail] {
        auto w = window.lock();
        if (!w || runtime_.app().get_window(call->label) != w) return fail("window closed");
        call->window = std::move(w);
        barrier(
            "command " + call->name, [&] { route(*call); }, fail);
    });
}

void Dispatcher::route(Invoke& call) {
    if (is_framework_command(call.name)) {
        auto command = table_.check(runtime_.config().capabilities, call.label, call.name);
        if (!command) return call.respond(std::unexpected(command.error()));
        return (*command)->body(runtime_, call);
    }
    if (!handlers_.handler || !handlers_.handler(runtime_.app(), call))
        call.respond(std::unexpected(not_found_text(call.name)));
}

void Dispatcher::shortcut(const Shortcut& shortcut, ShortcutState state) {
    for (const auto& p : plugins_)
        barrier("shortcut", [&] { p->on_shortcut_now(runtime_.app(), shortcut, state); });
    run([this, shortcut, state] {
        for (const auto& p : plugins_)
            barrier("shortcut", [&] { p->on_shortcut(runtime_.app(), shortcut, state); });
    });
}

void Dispatcher::second_start(std::vector<std::string> args, std::string cwd) {
    run([this, args = std::move(args), cwd = std::move(cwd)] {
        for (const auto& p : plugins_)
            barrier("second start", [&] { p->on_second_start(runtime_.app(), args, cwd); });
    });
}

} // namespace tavrin::framework
