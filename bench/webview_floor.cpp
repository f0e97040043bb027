// The least a web-view program can be: one GTK 3 window holding one WebKitGTK view with one tiny
// page (or the address given), every setting at its default. It prints one line when the page
// has finished loading and painted its first content, the page's own clock in epoch
// milliseconds: {"load": ..., "fcp": ...}, and runs until it is closed or killed.
//   webview_floor [--transparent] [URI]   (--transparent: an RGBA window and a clear view, as the
//                                          program's main window is)
// floor://page/redrawn.html is the same page drawn a second time (one word changed 300 ms after
// load): what any page that changes after its first frame costs the web view.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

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
void serve(WebKitURISchemeRequest* request, gpointer) {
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
    webkit_web_context_register_uri_scheme(webkit_web_context_get_default(), "floor", serve, nullptr,
                                           nullptr);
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
