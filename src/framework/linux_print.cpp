// Receipt printing: a hidden web view without page scripts and without the bridge loads the
// document; it is printed on paper as wide as asked and as tall as the content (one strip).
#include "framework/linux_impl.hpp"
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

struct PaperFree {
    void operator()(GtkPaperSize* p) const { gtk_paper_size_free(p); }
};

struct PrintJob {
    LinuxApp::Impl* app = nullptr;
    // the calling window may close while its receipt loads: the job keeps it alive
    GRef<GtkWindow> parent;
    GtkWidget* offscreen = nullptr; // a toplevel: destroyed, not unreferenced
    WebKitWebView* view = nullptr;  // inside the offscreen window
    GRef<WebKitPrintOperation> op;
    double width_mm = 0;
    bool loaded = false;
    bool answered = false;
    std::function<void(CommandResult)> done;
};

// The print folder, when prints go to files; empty when they go to a printer.
std::string print_folder(const AppConfig& config) {
    if (config.names.print_dir_variable.empty()) return {};
    const char* dir = std::getenv(config.names.print_dir_variable.c_str());
    return dir ? std::string(dir) : std::string();
}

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
            j->op.reset();
            if (j->offscreen) gtk_widget_destroy(j->offscreen);
            delete j;
            return G_SOURCE_REMOVE;
        },
        job);
}

void on_finished(WebKitPrintOperation*, gpointer p) {
    barrier("print", [&] { finish(static_cast<PrintJob*>(p), nullptr); });
}

void on_failed(WebKitPrintOperation*, GError* error, gpointer p) {
    auto* job = static_cast<PrintJob*>(p);
    if (job->answered) return;
    job->answered = true;
    barrier("print", [&] {
        job->done(std::unexpected(std::string(error && error->message ? error->message : "printing failed")));
    });
}

void print_with_height(PrintJob* job, double height_px) {
    const double height_mm = std::max(10.0, std::ceil(height_px) * PRINT_LAYOUT_SCALE / CSS_PX_PER_MM + 1.0);
    std::unique_ptr<GtkPaperSize, PaperFree> paper(
        gtk_paper_size_new_custom("receipt", "Receipt", job->width_mm, height_mm, GTK_UNIT_MM));
    auto setup = adopt_object(gtk_page_setup_new());
    gtk_page_setup_set_paper_size(setup.get(), paper.get());
    gtk_page_setup_set_orientation(setup.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(setup.get(), 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup.get(), 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup.get(), 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup.get(), 0, GTK_UNIT_MM);

    job->op = adopt_object(webkit_print_operation_new(job->view));
    webkit_print_operation_set_page_setup(job->op.get(), setup.get());
    g_signal_connect(job->op.get(), "finished", G_CALLBACK(on_finished), job);
    g_signal_connect(job->op.get(), "failed", G_CALLBACK(on_failed), job);

    auto settings = adopt_object(gtk_print_settings_new());
    gtk_print_settings_set_paper_size(settings.get(), paper.get());
    gtk_print_settings_set_orientation(settings.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
    const std::string dir = print_folder(job->app->config_);
    if (!dir.empty()) {
        if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
            return finish(job, std::unexpected("cannot create " + dir + ": " + g_strerror(errno)));
        if (auto r = print_settings_to_file(settings.get(), dir); !r)
            return finish(job, std::unexpected(r.error()));
        webkit_print_operation_set_print_settings(job->op.get(), settings.get());
        webkit_print_operation_print(job->op.get());
    } else {
        webkit_print_operation_set_print_settings(job->op.get(), settings.get());
        // a window closed meanwhile is no parent for the dialog
        GtkWindow* parent = job->parent && gtk_widget_get_realized(GTK_WIDGET(job->parent.get()))
                                ? job->parent.get()
                                : nullptr;
        auto response = webkit_print_operation_run_dialog(job->op.get(), parent);
        if (response == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) finish(job, nullptr); // the user chose not to
    }
}

// A failure inside a callback still answers the page, and the job is torn down.
void guarded(PrintJob* job, const std::function<void()>& body) {
    barrier("print", body, [job](std::string why) { finish(job, std::unexpected(std::move(why))); });
}

void on_measured(GObject* source, GAsyncResult* result, gpointer p) {
    auto* job = static_cast<PrintJob*>(p);
    guarded(job, [&] {
        GError* error = nullptr;
        auto value =
            adopt_object(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
        if (!value) {
            std::string why = error ? error->message : "cannot measure the document";
            if (error) g_error_free(error);
            return finish(job, std::unexpected(why));
        }
        double height = jsc_value_is_number(value.get()) ? jsc_value_to_double(value.get()) : 0;
        print_with_height(job, height);
    });
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer p) {
    auto* job = static_cast<PrintJob*>(p);
    if (event != WEBKIT_LOAD_FINISHED || job->loaded) return;
    job->loaded = true;
    static constexpr char measure[] = "Math.ceil(Math.max(document.documentElement.scrollHeight, "
                                      "document.body ? document.body.scrollHeight : 0))";
    guarded(job, [&] {
        webkit_web_view_evaluate_javascript(view, measure, -1, nullptr, nullptr, nullptr, on_measured, job);
    });
}

gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer p) {
    auto* job = static_cast<PrintJob*>(p);
    if (!job->loaded) {
        job->loaded = true;
        guarded(job, [&] {
            finish(job, std::unexpected(std::string(error ? error->message : "cannot load the document")));
        });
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

void print_document(LinuxApp::Impl& app, GtkWindow* parent, std::string html, double width_mm,
                    std::function<void(CommandResult)> done) {
    auto* job = new PrintJob;
    job->app = &app;
    job->parent = retain_object(parent);
    job->width_mm = width_mm;
    job->done = std::move(done);

    auto settings = adopt_object(webkit_settings_new());
    // no page script runs; only our own measuring script does
    webkit_settings_set_enable_javascript_markup(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    auto ucm = adopt_object(webkit_user_content_manager_new());
    // a scrollbar would narrow the layout, and the print would then scale it up to the paper width
    auto sheet = Handle<WebKitUserStyleSheet, StyleSheetTraits>::adopt(webkit_user_style_sheet_new(
        "::-webkit-scrollbar { display: none; width: 0; height: 0; }", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
        WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr));
    webkit_user_content_manager_add_style_sheet(ucm.get(), sheet.get());
    job->view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", app.context_.get(), "settings",
                                     settings.get(), "user-content-manager", ucm.get(),
                                     "is-controlled-by-automation", app.automation_ ? TRUE : FALSE, nullptr));
    g_signal_connect(job->view, "load-changed", G_CALLBACK(on_load_changed), job);
    g_signal_connect(job->view, "load-failed", G_CALLBACK(on_load_failed), job);
    g_signal_connect(job->view, "decide-policy", G_CALLBACK(on_policy), job);

    job->offscreen = gtk_offscreen_window_new();
    const int width_px = int(std::lround(width_mm * CSS_PX_PER_MM / PRINT_LAYOUT_SCALE));
    gtk_widget_set_size_request(GTK_WIDGET(job->view), width_px, 1);
    gtk_container_add(GTK_CONTAINER(job->offscreen), GTK_WIDGET(job->view));
    gtk_widget_show_all(job->offscreen);
    webkit_web_view_load_html(job->view, with_print_policy(html).c_str(),
                              page_origin(app.config_.names).c_str());
}

bool print_page_to_file(const AppConfig& config, WebKitPrintOperation* op) {
    const std::string dir = print_folder(config);
    if (dir.empty()) return false;
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) return false;
    auto settings = adopt_object(gtk_print_settings_new());
    if (auto r = print_settings_to_file(settings.get(), dir); !r) {
        g_printerr("print to file: %s\n", r.error().c_str());
        return false;
    }
    webkit_print_operation_set_print_settings(op, settings.get());
    webkit_print_operation_print(op);
    return true;
}

} // namespace tavrin::framework
