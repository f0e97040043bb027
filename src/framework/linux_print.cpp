// Receipt printing: a hidden web view without page scripts and without the bridge loads the
// document; it is printed on paper as wide as asked and as tall as the content (one strip).
#include "framework/linux_impl.hpp"
#include "framework/print_files.hpp"
#include "framework/print_memory.hpp"

#include <gtk/gtkunixprint.h>

#include <glib/gstdio.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>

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

struct KeyFileFree {
    void operator()(GKeyFile* k) const { g_key_file_free(k); }
};

// GTK's texts in another language for as long as a print dialog is open: the message language
// (LANGUAGE, read again by setlocale) and the text direction that language's translation gives.
// The environment goes back when the dialog closes, so web processes started later see the
// program's own.
class MessageLanguage {
  public:
    explicit MessageLanguage(const std::string& lang) {
        if (const char* v = std::getenv("LANGUAGE"); v && *v) saved_language_ = v;
        if (const char* m = std::setlocale(LC_MESSAGES, nullptr)) saved_messages_ = m;
        saved_direction_ = gtk_widget_get_default_direction();
        ::setenv("LANGUAGE", lang.c_str(), 1);
        // gettext ignores LANGUAGE in the plain C locale
        const char* got = std::setlocale(LC_MESSAGES, "");
        if (!got || std::strcmp(got, "C") == 0 || std::strcmp(got, "POSIX") == 0)
            std::setlocale(LC_MESSAGES, "C.UTF-8");
        gtk_widget_set_default_direction(gtk_get_locale_direction());
    }
    ~MessageLanguage() {
        // an empty LANGUAGE is none; replacing a value, unlike removing the variable and adding it
        // again, never moves the environment under another thread's getenv
        ::setenv("LANGUAGE", saved_language_ ? saved_language_->c_str() : "", 1);
        std::setlocale(LC_MESSAGES, saved_messages_.empty() ? "" : saved_messages_.c_str());
        gtk_widget_set_default_direction(saved_direction_);
    }
    MessageLanguage(const MessageLanguage&) = delete;
    MessageLanguage& operator=(const MessageLanguage&) = delete;

  private:
    std::optional<std::string> saved_language_;
    std::string saved_messages_;
    GtkTextDirection saved_direction_ = GTK_TEXT_DIR_LTR;
};

enum class Road { folder, dialog, direct };

struct PrintJob {
    LinuxApp::Impl* app = nullptr;
    // the calling window may close while its receipt loads: the job keeps it alive
    GRef<GtkWindow> parent;
    GtkWidget* offscreen = nullptr; // a toplevel: destroyed, not unreferenced
    WebKitWebView* view = nullptr;  // inside the offscreen window
    GRef<WebKitPrintOperation> op;
    double width_mm = 0;
    std::string lang;
    std::unique_ptr<GtkPaperSize, PaperFree> paper;
    GRef<GtkPageSetup> setup;
    Road road = Road::folder;
    GRef<GtkPrintSettings> used; // the settings of the print under way
    GtkWidget* dialog = nullptr;
    bool holds_dialog = false; // other prints wait until this one has printed or was cancelled
    std::unique_ptr<MessageLanguage> language;
    bool failed = false;
    std::string error;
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

std::string remembered_path(const AppConfig& config) {
    return remembered_printer_path(g_get_user_data_dir(), config.names.data_folder);
}

// The remembered printer's settings; none when nothing (readable) is remembered.
GRef<GtkPrintSettings> load_remembered(const AppConfig& config) {
    const auto text = read_remembered_printer(remembered_path(config));
    if (!text) return {};
    std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    if (!g_key_file_load_from_data(file.get(), text->data(), text->size(), G_KEY_FILE_NONE, nullptr))
        return {};
    auto settings = adopt_object(gtk_print_settings_new_from_key_file(file.get(), nullptr, nullptr));
    if (!settings || !gtk_print_settings_get_printer(settings.get())) return {};
    return settings;
}

// The printer and its options, without what belongs to one receipt (its paper, a page range).
std::expected<void, std::string> remember(const AppConfig& config, GtkPrintSettings* chosen) {
    auto copy = adopt_object(gtk_print_settings_copy(chosen));
    for (const char* key :
         {GTK_PRINT_SETTINGS_PAPER_FORMAT, GTK_PRINT_SETTINGS_PAPER_WIDTH, GTK_PRINT_SETTINGS_PAPER_HEIGHT,
          GTK_PRINT_SETTINGS_PRINT_PAGES, GTK_PRINT_SETTINGS_PAGE_RANGES})
        gtk_print_settings_unset(copy.get(), key);
    std::unique_ptr<GKeyFile, KeyFileFree> file(g_key_file_new());
    gtk_print_settings_to_key_file(copy.get(), file.get(), nullptr);
    gsize size = 0;
    char* data = g_key_file_to_data(file.get(), &size, nullptr);
    auto written =
        write_remembered_printer(remembered_path(config), std::string_view(data ? data : "", size));
    g_free(data);
    return written;
}

void start_print(PrintJob* job);
void on_finished(PrintJob* job);
void finish(PrintJob* job, CommandResult result);

// A failure inside a callback still answers the page, and the job is torn down.
void guarded(PrintJob* job, const std::function<void()>& body) {
    barrier("print", body, [job](std::string why) { finish(job, std::unexpected(std::move(why))); });
}

// A dialog's print ended (printed, failed or cancelled): the prints that waited behind it go on,
// now with what it chose.
void release_dialog(PrintJob* job) {
    if (!job->holds_dialog) return;
    job->holds_dialog = false;
    auto& app = *job->app;
    app.print_dialog_open_ = false;
    auto waiting = std::move(app.print_waiting_);
    app.print_waiting_.clear();
    for (auto& next : waiting)
        next();
}

void finish(PrintJob* job, CommandResult result) {
    if (!job->answered) {
        job->answered = true;
        job->done(std::move(result));
    }
    release_dialog(job);
    // the view may still be inside a signal emission: tear down from an idle
    g_idle_add(
        [](gpointer p) -> gboolean {
            auto* j = static_cast<PrintJob*>(p);
            if (j->op) g_signal_handlers_disconnect_by_data(j->op.get(), j);
            j->op.reset();
            if (j->dialog) gtk_widget_destroy(j->dialog);
            if (j->offscreen) gtk_widget_destroy(j->offscreen);
            delete j;
            return G_SOURCE_REMOVE;
        },
        job);
}

// Prints the loaded document with `settings` on the job's own paper, without a dialog.
void print_with(PrintJob* job, GtkPrintSettings* settings) {
    if (job->op) g_signal_handlers_disconnect_by_data(job->op.get(), job);
    job->failed = false;
    job->error.clear();
    job->used = adopt_object(gtk_print_settings_copy(settings));
    gtk_print_settings_set_paper_size(job->used.get(), job->paper.get());
    gtk_print_settings_set_orientation(job->used.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
    job->op = adopt_object(webkit_print_operation_new(job->view));
    webkit_print_operation_set_page_setup(job->op.get(), job->setup.get());
    webkit_print_operation_set_print_settings(job->op.get(), job->used.get());
    g_signal_connect(job->op.get(), "finished", G_CALLBACK(+[](WebKitPrintOperation*, gpointer p) {
                         auto* j = static_cast<PrintJob*>(p);
                         barrier("print", [&] { on_finished(j); });
                     }),
                     job);
    g_signal_connect(job->op.get(), "failed",
                     G_CALLBACK(+[](WebKitPrintOperation*, GError* error, gpointer p) {
                         auto* j = static_cast<PrintJob*>(p);
                         j->failed = true;
                         j->error = error && error->message ? error->message : "printing failed";
                     }),
                     job);
    webkit_print_operation_print(job->op.get());
}

void on_dialog_response(GtkDialog* dialog, int response, gpointer p) {
    auto* job = static_cast<PrintJob*>(p);
    guarded(job, [&] {
        auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
        GtkPrinter* printer = gtk_print_unix_dialog_get_selected_printer(unix_dialog);
        GRef<GtkPrintSettings> chosen;
        bool file_printer = false;
        if (response == GTK_RESPONSE_OK && printer) {
            chosen = adopt_object(gtk_print_unix_dialog_get_settings(unix_dialog));
            GtkPrintBackend* backend = gtk_printer_get_backend(printer);
            file_printer = backend && std::strcmp(G_OBJECT_TYPE_NAME(backend), "GtkPrintBackendFile") == 0;
        }
        job->language.reset();
        // GTK's file printer is named in the language of the process that prints: the program's own
        if (chosen && file_printer)
            gtk_print_settings_set_printer(chosen.get(), g_dgettext("gtk30", "Print to File"));
        job->dialog = nullptr;
        gtk_widget_destroy(GTK_WIDGET(dialog));
        if (!chosen) {
            finish(job, nullptr); // the user chose not to print: nothing is remembered
        } else {
            print_with(job, chosen.get());
        }
    });
}

// GTK's print dialog, not modal: the rest of the program goes on taking taps and commands while
// it is open; other prints wait for it.
void show_dialog(PrintJob* job, GtkPrintSettings* initial) {
    auto& app = *job->app;
    app.print_dialog_open_ = true;
    job->holds_dialog = true;
    job->road = Road::dialog;
    if (!job->lang.empty()) job->language = std::make_unique<MessageLanguage>(job->lang);
    // a window closed meanwhile is no parent for the dialog
    GtkWindow* parent =
        job->parent && gtk_widget_get_realized(GTK_WIDGET(job->parent.get())) ? job->parent.get() : nullptr;
    GtkWidget* dialog = gtk_print_unix_dialog_new(nullptr, parent);
    auto* unix_dialog = GTK_PRINT_UNIX_DIALOG(dialog);
    auto settings =
        initial ? adopt_object(gtk_print_settings_copy(initial)) : adopt_object(gtk_print_settings_new());
    gtk_print_settings_set_paper_size(settings.get(), job->paper.get());
    gtk_print_settings_set_orientation(settings.get(), GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_print_unix_dialog_set_settings(unix_dialog, settings.get());
    gtk_print_unix_dialog_set_page_setup(unix_dialog, job->setup.get());
    gtk_print_unix_dialog_set_embed_page_setup(unix_dialog, TRUE);
    gtk_print_unix_dialog_set_manual_capabilities(
        unix_dialog, GtkPrintCapabilities(GTK_PRINT_CAPABILITY_GENERATE_PDF | GTK_PRINT_CAPABILITY_COPIES |
                                          GTK_PRINT_CAPABILITY_COLLATE | GTK_PRINT_CAPABILITY_SCALE));
    gtk_window_set_modal(GTK_WINDOW(dialog), FALSE);
    job->dialog = dialog;
    g_signal_connect(dialog, "response", G_CALLBACK(on_dialog_response), job);
    gtk_window_present(GTK_WINDOW(dialog));
}

void on_finished(PrintJob* job) {
    if (job->road == Road::folder) {
        if (job->failed) return finish(job, std::unexpected(job->error));
        return finish(job, nullptr);
    }
    const auto route = job->road == Road::dialog ? PrintRoute::dialog : PrintRoute::direct;
    const auto step = after_print(route, job->failed ? PrintOutcome::failed : PrintOutcome::printed);
    const auto& config = job->app->config_;
    if (step.remember && job->used)
        if (auto r = remember(config, job->used.get()); !r)
            g_printerr("printer not remembered: %s\n", r.error().c_str());
    if (step.forget)
        if (auto r = forget_remembered_printer(remembered_path(config)); !r)
            g_printerr("printer not forgotten: %s\n", r.error().c_str());
    if (step.again == PrintRoute::dialog) {
        g_printerr("print: %s; asking for a printer again\n", job->error.c_str());
        if (job->app->print_dialog_open_) {
            job->app->print_waiting_.push_back([job] { start_print(job); });
            return;
        }
        auto failed_with = std::move(job->used);
        if (job->op) g_signal_handlers_disconnect_by_data(job->op.get(), job);
        return show_dialog(job, failed_with.get());
    }
    if (job->failed) return finish(job, std::unexpected(job->error));
    finish(job, nullptr);
}

// The folder when one is set; else the remembered printer; else the dialog (one at a time).
void start_print(PrintJob* job) {
    auto& app = *job->app;
    const std::string dir = print_folder(app.config_);
    if (!dir.empty()) {
        job->road = Road::folder;
        if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
            return finish(job, std::unexpected("cannot create " + dir + ": " + g_strerror(errno)));
        auto settings = adopt_object(gtk_print_settings_new());
        if (auto r = print_settings_to_file(settings.get(), dir); !r)
            return finish(job, std::unexpected(r.error()));
        return print_with(job, settings.get());
    }
    if (app.print_dialog_open_) {
        app.print_waiting_.push_back([job] { start_print(job); });
        return;
    }
    auto remembered = load_remembered(app.config_);
    if (print_route(bool(remembered)) == PrintRoute::direct) {
        job->road = Road::direct;
        return print_with(job, remembered.get());
    }
    show_dialog(job, nullptr);
}

void print_with_height(PrintJob* job, double height_px) {
    const double height_mm = std::max(10.0, std::ceil(height_px) * PRINT_LAYOUT_SCALE / CSS_PX_PER_MM + 1.0);
    job->paper.reset(gtk_paper_size_new_custom("receipt", "Receipt", job->width_mm, height_mm, GTK_UNIT_MM));
    job->setup = adopt_object(gtk_page_setup_new());
    GtkPageSetup* setup = job->setup.get();
    gtk_page_setup_set_paper_size(setup, job->paper.get());
    gtk_page_setup_set_orientation(setup, GTK_PAGE_ORIENTATION_PORTRAIT);
    gtk_page_setup_set_top_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_bottom_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_left_margin(setup, 0, GTK_UNIT_MM);
    gtk_page_setup_set_right_margin(setup, 0, GTK_UNIT_MM);
    start_print(job);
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
                    std::string lang, std::function<void(CommandResult)> done) {
    auto* job = new PrintJob;
    job->app = &app;
    job->parent = retain_object(parent);
    job->width_mm = width_mm;
    job->lang = std::move(lang);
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
