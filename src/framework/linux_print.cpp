// Receipt printing: a hidden web view without page scripts and without the bridge loads the
// document; it is printed on paper as wide as asked and as tall as the content (one strip).
#include "framework/linux_app.hpp"
#include "framework/print_files.hpp"

#include <glib/gstdio.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace tavrin::framework {

namespace {

constexpr double CSS_PX_PER_MM = 96.0 / 25.4;
// Measured on WebKitGTK 2.50: a print is laid out about 7 % narrower than the paper (in CSS px)
// and scaled up to the paper width. The document is measured at that layout width, and its
// height scaled the same way, so the strip is exactly one page.
constexpr double PRINT_LAYOUT_SCALE = 1.074;

struct PrintJob {
    LinuxApp* app = nullptr;
    GtkWindow* parent = nullptr;
    GtkWidget* offscreen = nullptr;
    WebKitWebView* view = nullptr;
    WebKitPrintOperation* op = nullptr;
    double width_mm = 0;
    bool loaded = false;
    bool answered = false;
    std::function<void(CommandResult)> done;
};

// The file printer of GTK, writing the next numbered PDF in `dir`.
std::expected<void, std::string> print_settings_to_file(GtkPrintSettings* settings, const std::string& dir) {
    const auto reserved = reserve_print_file(dir);
    if (!reserved) return std::unexpected(reserved.error());
    const std::string& file = *reserved;
    char* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    // the printer's name is GTK's translated one
    gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
    gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
    g_free(uri);
    return {};
}

void finish(PrintJob* job, CommandResult result) {
    if (!job->answered) {
        job->answered = true;
        job->done(std::move(result));
    }
    // the view may still be inside a signal emission: tear down from an idle
    g_idle_add(
        [](gpointer p) -> gboolean {
            auto* j = static_cast<PrintJob*>(p);
            if (j->op) g_object_unref(j->op);
            if (j->offscreen) gtk_widget_destroy(j->offscreen);
            delete j;
            return G_SOURCE_REMOVE;
        },
        job);
}

void on_finished(WebKitPrintOperation*, gpointer p) {
    finish(static_cast<PrintJob*>(p), nullptr);
}

void on_failed(WebKitPrintOperation*, GError* error, gpointer p) {
    auto* job = static_cast<PrintJob*>(p);
    if (job->answered) return;
    job->answered = true;
    job->done(std::unexpected(std::string(error && error->message ? error->message : "printing failed")));
}

void print_with_height(PrintJob* job, double height_px) {
    const double height_mm = std::max(10.0, std::ceil(height_px) * PRINT_LAYOUT_SCALE / CSS_PX_PER_MM + 1.0);
    GtkPaperSize* paper =
        gtk_paper_size_new_custom("tavrin-receipt", "Receipt", job->width_mm, height_mm, GTK_UNIT_MM);
    GtkPageSetup* setup = gtk_page_setup_new();
    gtk_page_setup_set_paper_size(setup, paper);
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);

    job->op = webkit_print_operation_new(job->view);
    webkit_print_operation_set_page_setup(job->op, setup);
    g_signal_connect(job->op, "finished", G_CALLBACK(on_finished), job);
    g_signal_connect(job->op, "failed", G_CALLBACK(on_failed), job);

    GtkPrintSettings* settings = gtk_print_settings_new();
    gtk_print_settings_set_paper_size(settings, paper);
    gtk_print_settings_set_orientation(settings, GTK_PAGE_ORIENTATION_PORTRAIT);
    const char* dir = std::getenv("TAVRIN_PRINT_DIR");
    if (dir && *dir) {
        if (g_mkdir_with_parents(dir, 0700) != 0) {
            finish(job, std::unexpected("cannot create " + std::string(dir) + ": " + g_strerror(errno)));
            g_object_unref(settings);
            g_object_unref(setup);
            gtk_paper_size_free(paper);
            return;
        }
        if (auto r = print_settings_to_file(settings, dir); !r) {
            finish(job, std::unexpected(r.error()));
            g_object_unref(settings);
            g_object_unref(setup);
            gtk_paper_size_free(paper);
            return;
        }
        webkit_print_operation_set_print_settings(job->op, settings);
        webkit_print_operation_print(job->op);
    } else {
        webkit_print_operation_set_print_settings(job->op, settings);
        auto response = webkit_print_operation_run_dialog(job->op, job->parent);
        if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) finish(job, nullptr); // the user chose not to
    }
    g_object_unref(settings);
    g_object_unref(setup);
    gtk_paper_size_free(paper);
}

void on_measured(GObject* source, GAsyncResult* result, gpointer p) {
    auto* job = static_cast<PrintJob*>(p);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!value) {
        std::string why = error ? error->message : "cannot measure the document";
        if (error) g_error_free(error);
        finish(job, std::unexpected(why));
        return;
    }
    double height = jsc_value_is_number(value) ? jsc_value_to_double(value) : 0;
    g_object_unref(value);
    print_with_height(job, height);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
    auto* job = static_cast<PrintJob*>(p);
    if (event != WEBKIT_LOAD_FINISHED || job->loaded) return;
    job->loaded = true;
    static constexpr char measure[] = "Math.ceil(Math.max(document.documentElement.scrollHeight, "
                                      "document.body ? document.body.scrollHeight : 0))";
    webkit_web_view_evaluate_javascript(view, measure, -1, nullptr, nullptr, nullptr, on_measured, job);
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer p) {
    auto* job = static_cast<PrintJob*>(p);
    if (!job->loaded) {
        job->loaded = true;
        finish(job, std::unexpected(std::string(error ? error->message : "cannot load the document")));
    }
    return TRUE;
}

gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                   gpointer p) {
    auto* job = static_cast<PrintJob*>(p);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    // the document itself loads; links and new windows do not
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || job->loaded) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

} // namespace

void print_document(LinuxApp& app, GtkWindow* parent, std::string html, double width_mm,
                    std::function<void(CommandResult)> done) {
    auto* job = new PrintJob;
    job->app = &app;
    job->parent = parent;
    job->width_mm = width_mm;
    job->done = std::move(done);

    WebKitSettings* settings = webkit_settings_new();
    // no page script runs; only our own measuring script does
    webkit_settings_set_enable_javascript_markup(settings, FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    // a scrollbar would narrow the layout, and the print would then scale it up to the paper width
    WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
        "::-webkit-scrollbar { display: none; width: 0; height: 0; }", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
    webkit_user_content_manager_add_style_sheet(ucm, sheet);
    webkit_user_style_sheet_unref(sheet);
    job->view = WEBKIT_WEB_VIEW(g_object_new(
        WEBKIT_TYPE_WEB_VIEW, "web-context", app.context_, "settings", settings, "user-content-manager", ucm,
        "is-controlled-by-automation", app.automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(settings);
    g_object_unref(ucm);
    g_signal_connect(job->view, "load-changed", G_CALLBACK(on_load_changed), job);
    g_signal_connect(job->view, "load-failed", G_CALLBACK(on_load_failed), job);
    g_signal_connect(job->view, "decide-policy", G_CALLBACK(on_policy), job);

    job->offscreen = gtk_offscreen_window_new();
    const int width_px = int(std::lround(width_mm * CSS_PX_PER_MM / PRINT_LAYOUT_SCALE));
    gtk_widget_set_size_request(GTK_WIDGET(job->view), width_px, 1);
    gtk_container_add(GTK_CONTAINER(job->offscreen), GTK_WIDGET(job->view));
    gtk_widget_show_all(job->offscreen);
    webkit_web_view_load_html(job->view, html.c_str(), "tavrin://app/");
}

bool print_page_to_file(WebKitPrintOperation* op) {
    const char* dir = std::getenv("TAVRIN_PRINT_DIR");
    if (!dir || !*dir) return false;
    if (g_mkdir_with_parents(dir, 0700) != 0) return false;
    GtkPrintSettings* settings = gtk_print_settings_new();
    if (auto r = print_settings_to_file(settings, dir); !r) {
        g_printerr("print to file: %s\n", r.error().c_str());
        g_object_unref(settings);
        return false;
    }
    webkit_print_operation_set_print_settings(op, settings);
    g_object_unref(settings);
    webkit_print_operation_print(op);
    return true;
}

} // namespace tavrin::framework
