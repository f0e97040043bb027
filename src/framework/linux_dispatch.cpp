// The page bridge on the toolkit's side: a script message in, its answer out on the main thread.
// What a message means is the dispatcher's.
#include "framework/linux_impl.hpp"

namespace tavrin::framework {

namespace {

void send_reply(PendingReply& pending, const CommandResult& result) {
    if (!pending.reply) return;
    nlohmann::json answer;
    if (result) {
        answer = {{"ok", true}, {"value", *result}};
    } else {
        answer = {{"ok", false}, {"error", result.error()}};
    }
    const std::string text = answer.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto value = adopt_object(jsc_value_new_string(pending.ctx.get(), text.c_str()));
    webkit_script_message_reply_return_value(pending.reply.get(), value.get());
    // the reply belongs to the main thread: let it go here, whoever holds the last copy
    pending.reply.reset();
    pending.ctx.reset();
}

bool on_main_thread() {
    return g_main_context_is_owner(g_main_context_default());
}

// A reply that is only touched, answered and released on the main thread.
std::shared_ptr<PendingReply> hold_reply(WebKitScriptMessageReply* reply, JSCContext* ctx) {
    auto* p =
        new PendingReply{Handle<WebKitScriptMessageReply, ReplyTraits>::retain(reply), retain_object(ctx)};
    return std::shared_ptr<PendingReply>(p, [](PendingReply* r) {
        if (on_main_thread()) {
            delete r;
            return;
        }
        g_idle_add(
            [](gpointer q) -> gboolean {
                delete static_cast<PendingReply*>(q);
                return G_SOURCE_REMOVE;
            },
            r);
    });
}

} // namespace

void invoke_on_main(std::function<void()> job) {
    auto* boxed = new std::function<void()>(std::move(job));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
            barrier("main-thread job", *static_cast<std::function<void()>*>(p));
            return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

void LinuxApp::Impl::post_to_main(std::function<void()> job) {
    invoke_on_main([this, job = std::move(job)]() mutable { dispatcher_.run(std::move(job)); });
}

void LinuxApp::Impl::on_message(LinuxWindow& window, std::string text, WebKitScriptMessageReply* reply,
                                JSCContext* ctx) {
    auto pending = hold_reply(reply, ctx);
    Responder respond = [pending](CommandResult result) {
        if (on_main_thread()) return send_reply(*pending, result);
        invoke_on_main([pending, result = std::move(result)] { send_reply(*pending, result); });
    };
    const char* uri = window.view() ? webkit_web_view_get_uri(window.view()) : nullptr;
    std::weak_ptr<Window> weak = std::static_pointer_cast<Window>(window.shared_from_this());
    dispatcher_.message(window.label(), weak, is_our_page(uri), text, std::move(respond));
}

} // namespace tavrin::framework
