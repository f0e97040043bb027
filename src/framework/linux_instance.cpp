// Single instance: GApplication over the session bus; a Unix socket in the runtime folder when no
// bus is reachable, so a second start never silently becomes a second running instance.
#include "framework/linux_impl.hpp"

#include <gio/gio.h>

#include <string>

namespace tavrin::framework {

namespace {

gint on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer self) {
    // the running instance also receives its own command line here: only remote ones are second starts
    if (!g_application_command_line_get_is_remote(cmdline)) return 0;
    barrier("second start", [&] {
        gint argc = 0;
        gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
        std::vector<std::string> args(argv, argv + argc);
        g_strfreev(argv);
        const gchar* cwd = g_application_command_line_get_cwd(cmdline);
        static_cast<LinuxApp::Impl*>(self)->on_second_start(std::move(args), cwd ? cwd : "");
    });
    g_application_command_line_set_exit_status(cmdline, 0);
    return 0;
}

SecondStart own_notice(int argc, char** argv) {
    SecondStart notice{std::vector<std::string>(argv, argv + argc), ""};
    if (char* cwd = g_get_current_dir()) {
        notice.cwd = cwd;
        g_free(cwd);
    }
    return notice;
}

} // namespace

void LinuxApp::Impl::on_second_start(std::vector<std::string> args, std::string cwd) {
    dispatcher_.second_start(std::move(args), std::move(cwd));
}

std::expected<bool, std::string> LinuxApp::Impl::claim_single_instance(int argc, char** argv) {
    const std::string& app_id = config_.identifier;
    if (!g_application_id_is_valid(app_id.c_str()))
        return std::unexpected("invalid application identifier " + app_id);
    auto gapp = adopt_object(g_application_new(app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE));
    g_signal_connect(gapp.get(), "command-line", G_CALLBACK(on_command_line), this);
    GError* error = nullptr;
    if (!g_application_register(gapp.get(), nullptr, &error)) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        return std::unexpected("single instance: " + why);
    }
    if (g_application_get_dbus_connection(gapp.get()) == nullptr) {
        // no session bus: GApplication would make every start a first one
        gapp.reset();
        const std::string path = instance_socket_path(g_get_user_runtime_dir(), app_id);
        auto claimed = claim_instance_socket(path, own_notice(argc, argv), [this](SecondStart n) {
            // on the socket's thread: the notice waits its turn on the main thread
            post_to_main([this, n = std::move(n)]() mutable { on_second_start(std::move(n.args), n.cwd); });
        });
        if (!claimed) return std::unexpected("single instance: " + claimed.error());
        if (!*claimed) return true;
        instance_server_ = std::move(*claimed);
        return false;
    }
    if (g_application_get_is_remote(gapp.get())) {
        g_application_run(gapp.get(), argc, argv); // hands argv and cwd over, waits for the answer
        return true;
    }
    instance_app_ = std::move(gapp);
    return false;
}

void LinuxApp::Impl::release_single_instance() {
    instance_server_.reset(); // stops serving and removes its socket file
    if (instance_app_) {
        if (GDBusConnection* c = g_application_get_dbus_connection(instance_app_.get())) {
            // the name is given up now, answered by the bus, so that a program exec'ed right after
            // (a restart) owns it as the primary instead of handing itself to us as a second start
            GVariant* r = g_dbus_connection_call_sync(
                c, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
                g_variant_new("(s)", config_.identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000,
                nullptr, nullptr);
            if (r) g_variant_unref(r);
            g_dbus_connection_flush_sync(c, nullptr, nullptr);
        }
        instance_app_.reset();
    }
}

} // namespace tavrin::framework
