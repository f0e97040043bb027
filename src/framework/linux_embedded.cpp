// The embedded interface files on the pages' own scheme (<scheme>://<host>/...), from memory.
// A brotli file is decoded once and kept (the start page and its files ahead, on a worker); a raw
// one and later answers are read in place.
#include "framework/embedded.hpp"
#include "framework/linux_impl.hpp"

#include <cstdio>
#include <memory>

namespace tavrin::framework {

namespace {

struct EmbeddedScheme {
    std::string origin; // "<scheme>://<host>/"
    std::string csp;
    // shared with the start-up decoding, which may outlive a scheme that goes early
    std::shared_ptr<EmbeddedStore> store;
};

Served not_found() {
    static const auto text =
        std::make_shared<const Bytes>(Bytes{'n', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'});
    return Served{404, "text/plain; charset=utf-8", "no-store", *text, text};
}

Served answer_for(EmbeddedScheme& scheme, const char* uri) {
    const std::string_view u = uri ? uri : "";
    const std::string_view bare = std::string_view(scheme.origin).substr(0, scheme.origin.size() - 1);
    // only the app host exists
    if (u != bare && !u.starts_with(scheme.origin)) return not_found();
    try {
        return scheme.store->serve(u);
    } catch (const std::exception& e) { // out of memory while decoding: this request fails, the next may not
        std::fprintf(stderr, "embedded files: %s: %s\n", uri, e.what());
        std::string text = std::string("cannot serve: ") + e.what();
        auto bytes = std::make_shared<const Bytes>(text.begin(), text.end());
        return Served{500, "text/plain; charset=utf-8", "no-store", *bytes, bytes};
    }
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& scheme = *static_cast<EmbeddedScheme*>(data);
    barrier(
        "serving a page file",
        [&] {
            const Served served = answer_for(scheme, webkit_uri_scheme_request_get_uri(request));
            // the stream reads the bytes in place; for a decoded file the GBytes holds a reference
            // to them until WebKit has read it all (stored bytes live as long as the program)
            GBytes* bytes = nullptr;
            if (served.keep) {
                auto* hold = new std::shared_ptr<const Bytes>(served.keep);
                bytes = g_bytes_new_with_free_func(
                    served.body.data(), served.body.size(),
                    [](gpointer p) { delete static_cast<std::shared_ptr<const Bytes>*>(p); }, hold);
            } else {
                bytes = g_bytes_new_static(served.body.data(), served.body.size());
            }
            auto stream = adopt_object(g_memory_input_stream_new_from_bytes(bytes));
            g_bytes_unref(bytes);
            auto response =
                adopt_object(webkit_uri_scheme_response_new(stream.get(), gint64(served.body.size())));
            webkit_uri_scheme_response_set_status(response.get(), guint(served.status), nullptr);
            webkit_uri_scheme_response_set_content_type(response.get(), served.content_type.c_str());
            SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
            soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
            soup_message_headers_append(headers, "Content-Security-Policy", scheme.csp.c_str());
            soup_message_headers_append(headers, "Cache-Control", served.cache_control.c_str());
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
    auto store = std::make_shared<EmbeddedStore>(config_.embedded_files);
    // The web process asks for the page about 200 ms from now; its script decoded on that first
    // request came a few ms after its stylesheet, and WebKit then began running it 20-25 ms later.
    pool_.submit([store] { store->decode_start_files(); });
    auto* data = new EmbeddedScheme{page_origin(config_.names), config_.csp, store};
    webkit_web_context_register_uri_scheme(context_.get(), scheme.c_str(), serve_request, data,
                                           [](gpointer p) { delete static_cast<EmbeddedScheme*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_.get());
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

} // namespace tavrin::framework
