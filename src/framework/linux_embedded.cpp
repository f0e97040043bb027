#include "framework/linux_embedded.hpp"

#include "framework/embedded.hpp"

#include <cstdio>
#include <memory>

namespace tavrin::framework {

namespace {

struct EmbeddedScheme {
    std::string root; // "tavrin://app"
    std::string csp;
    EmbeddedStore store;
};

Served not_found() {
    static const auto text =
        std::make_shared<const Bytes>(Bytes{'n', 'o', 't', ' ', 'f', 'o', 'u', 'n', 'd'});
    return Served{404, "text/plain; charset=utf-8", "no-store", text};
}

Served answer_for(EmbeddedScheme& scheme, const char* uri) {
    const std::string_view u = uri ? uri : "";
    // only the app host exists
    if (u != scheme.root && !u.starts_with(scheme.root + "/")) return not_found();
    try {
        return scheme.store.serve(u);
    } catch (const std::exception& e) { // out of memory while decoding: this request fails, the next may not
        std::fprintf(stderr, "embedded files: %s: %s\n", uri, e.what());
        std::string text = std::string("cannot serve: ") + e.what();
        return Served{500, "text/plain; charset=utf-8", "no-store",
                      std::make_shared<const Bytes>(text.begin(), text.end())};
    }
}

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
    auto& scheme = *static_cast<EmbeddedScheme*>(data);
    const Served served = answer_for(scheme, webkit_uri_scheme_request_get_uri(request));
    // the stream reads the kept bytes in place; the GBytes holds a reference to them until WebKit
    // has read it all
    auto* hold = new std::shared_ptr<const Bytes>(served.body);
    GBytes* bytes = g_bytes_new_with_free_func(
        served.body->data(), served.body->size(),
        [](gpointer p) { delete static_cast<std::shared_ptr<const Bytes>*>(p); }, hold);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(served.body->size()));
    webkit_uri_scheme_response_set_status(response, guint(served.status), nullptr);
    webkit_uri_scheme_response_set_content_type(response, served.content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", served.content_type.c_str());
    soup_message_headers_append(headers, "Content-Security-Policy", scheme.csp.c_str());
    soup_message_headers_append(headers, "Cache-Control", served.cache_control.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

} // namespace

void register_embedded_scheme(WebKitWebContext* context, const std::string& scheme,
                              std::span<const EmbeddedFile> files, const std::string& csp) {
    auto* data = new EmbeddedScheme{scheme + "://app", csp, EmbeddedStore(files)};
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), serve_request, data,
                                           [](gpointer p) { delete static_cast<EmbeddedScheme*>(p); });
}

} // namespace tavrin::framework
