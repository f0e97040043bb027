// The least a web-view program can be: one GTK 3 window holding one WebKitGTK view with one tiny
// page (or the address given), every setting at its default. It prints one line when the page
// has finished loading and painted its first content, the page's own clock in epoch
// milliseconds: {"load": ..., "fcp": ...}, and runs until it is closed or killed.
//   webview_floor [--transparent] [URI]   (--transparent: an RGBA window and a clear view, as the
//                                          program's main window is)
// floor://page/redrawn.html is the same page drawn a second time (one word changed 300 ms after
// load): what any page that changes after its first frame costs the web view.
//   webview_floor --dir DIR [URI]         (the files of DIR on the same scheme, read when asked:
//                                          another page, web/dist say, in the bare window)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

namespace {

std::string served_dir; // --dir: pages come from this folder instead

const char* PAGE = "<!doctype html><html><head><meta charset=utf-8><title>floor</title></head>"
                   "<body><p>Tavrin</p></body></html>";

const char* REDRAWN_PAGE = "<!doctype html><html><head><meta charset=utf-8><title>floor</title></head>"
                           "<body><p>Tavrin</p><script>setTimeout(() => {"
                           " document.querySelector('p').textContent = 'Tavrin.'; }, 300);</script>"
                           "</body></html>";

const char* TIMES = "(() => { const n = performance.getEntriesByType('navigation')[0];"
                    " const p = performance.getEntriesByName('first-contentful-paint')[0];"
                    " if (!n || !(n.loadEventEnd > 0) || !p) return '';"
                    " return JSON.stringify({load: performance.timeOrigin + n.loadEventEnd,"
                    " fcp: performance.timeOrigin + p.startTime}); })()";

gboolean ask(gpointer view);

void answered(GObject* view, GAsyncResult* result, gpointer) {
    JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    char* text = v ? jsc_value_to_string(v) : nullptr;
    if (text && *text) {
        std::printf("%s\n", text);
        std::fflush(stdout);
    } else {
        if (g_getenv("FLOOR_DEBUG")) std::fprintf(stderr, "not yet: %s\n", text ? text : "(error)");
        g_timeout_add(10, ask, view); // not painted yet
    }
    g_free(text);
    if (v) g_object_unref(v);
}

gboolean ask(gpointer view) {
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), TIMES, -1, nullptr, nullptr, nullptr, answered,
                                        nullptr);
    return G_SOURCE_REMOVE;
}

// The page comes from memory through a scheme of its own, as a program's embedded page would
// (a page given as a string gets no navigation timing).
const char* type_of(const std::string& path) {
    for (const auto& [ext, type] : {std::pair{".html", "text/html; charset=utf-8"},
                                    {".js", "text/javascript; charset=utf-8"},
                                    {".css", "text/css; charset=utf-8"},
                                    {".svg", "image/svg+xml"},
                                    {".json", "application/json"},
                                    {".wasm", "application/wasm"}})
        if (g_str_has_suffix(path.c_str(), ext)) return type;
    return "application/octet-stream";
}

void serve_file(WebKitURISchemeRequest* request) {
    const std::string path = webkit_uri_scheme_request_get_path(request);
    gchar* data = nullptr;
    gsize size = 0;
    if (path.find("..") != std::string::npos ||
        !g_file_get_contents((served_dir + path).c_str(), &data, &size, nullptr)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, path.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    GInputStream* body = g_memory_input_stream_new_from_data(data, gssize(size), g_free);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(body, gint64(size));
    webkit_uri_scheme_response_set_content_type(r, type_of(path));
    // without the headers a module script or a fetch sees no content type
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type_of(path));
    webkit_uri_scheme_response_set_http_headers(r, headers);
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(body);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
    if (!served_dir.empty()) return serve_file(request);
    const bool redrawn = g_strcmp0(webkit_uri_scheme_request_get_path(request), "/redrawn.html") == 0;
    GInputStream* body = g_memory_input_stream_new_from_data(redrawn ? REDRAWN_PAGE : PAGE, -1, nullptr);
    WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(body, -1);
    webkit_uri_scheme_response_set_content_type(r, "text/html; charset=utf-8");
    webkit_uri_scheme_request_finish_with_response(request, r);
    g_object_unref(r);
    g_object_unref(body);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED) ask(view);
}

} // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    bool transparent = argc > 1 && g_strcmp0(argv[1], "--transparent") == 0;
    if (transparent) {
        --argc;
        ++argv;
    }
    if (argc > 2 && g_strcmp0(argv[1], "--dir") == 0) {
        served_dir = argv[2];
        argc -= 2;
        argv += 2;
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "floor", serve, nullptr, nullptr);
    if (!served_dir.empty()) {
        // as the program's own scheme: a secure origin whose pages fetch their own files
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
        webkit_security_manager_register_uri_scheme_as_secure(security, "floor");
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "floor");
    }
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "floor");
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_maximize(GTK_WINDOW(window));
    GtkWidget* view = webkit_web_view_new();
    if (transparent) {
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
            gtk_widget_set_visual(window, rgba);
        gtk_widget_set_app_paintable(window, TRUE);
        GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &clear);
    }
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    if (argc > 1)
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), argv[1]);
    else
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "floor://page/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
