// The embedded interface files on the pages' own scheme (<scheme>://<host>/...), from memory.
#include "framework/embedded.hpp"
#include "framework/linux_impl.hpp"

namespace tavrin::framework {

namespace {

void serve_request(WebKitURISchemeRequest* request, gpointer self) {
    auto* app = static_cast<LinuxApp::Impl*>(self);
    barrier(
        "serving a page file",
        [&] {
            const char* uri = webkit_uri_scheme_request_get_uri(request);
            const std::string origin = page_origin(app->config_.names);
            const std::string bare = origin.substr(0, origin.size() - 1);
            // only the app host exists
            Served served;
            if (!g_str_has_prefix(uri, origin.c_str()) && bare != uri) {
                std::string text = "not found";
                served = Served{404, "text/plain; charset=utf-8", {text.begin(), text.end()}};
            } else {
                served = serve(app->config_.embedded_files, uri);
            }
            auto* bytes = new std::vector<std::uint8_t>(std::move(served.body));
            auto stream = adopt_object(
                g_memory_input_stream_new_from_data(bytes->data(), gssize(bytes->size()), [](gpointer) {}));
            g_object_set_data_full(G_OBJECT(stream.get()), "served-body", bytes,
                                   [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
            auto response = adopt_object(webkit_uri_scheme_response_new(stream.get(), gint64(bytes->size())));
            webkit_uri_scheme_response_set_status(response.get(), guint(served.status), nullptr);
            webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
            soup_message_headers_append(headers, "Content-Security-Policy", app->config_.csp.c_str());
            soup_message_headers_append(headers, "Cache-Control", "no-store");
            webkit_uri_scheme_response_set_http_headers(response.get(), headers); // takes the headers
            webkit_uri_scheme_request_finish_with_response(request, response.get());
        },
        [request](std::string why) {
            GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, why.c_str());
            webkit_uri_scheme_request_finish_error(request, error);
            g_error_free(error);
        });
}

} // namespace

void LinuxApp::Impl::register_scheme() {
    const std::string& scheme = config_.names.scheme;
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), serve_request, this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace tavrin::framework
