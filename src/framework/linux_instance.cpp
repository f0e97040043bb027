// Single instance: GApplication over the session bus; a Unix socket in the runtime folder when no
// bus is reachable, so a second start never silently becomes a second running instance.
#include "framework/linux_app.hpp"
#include "framework/single_instance.hpp"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

namespace tavrin::framework {

namespace {

GApplication* g_app = nullptr;
GSocketService* g_service = nullptr;
std::string g_socket_path;

gint on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer self) {
    // the running instance also receives its own command line here: only remote ones are second starts
    if (!g_application_command_line_get_is_remote(cmdline)) return 0;
    gint argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cmdline);
    static_cast<LinuxApp*>(self)->on_second_start(std::move(args), cwd ? cwd : "");
    g_application_command_line_set_exit_status(cmdline, 0);
    return 0;
}

gboolean on_incoming(GThreadedSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
    GDataInputStream* data = g_data_input_stream_new(in);
    gsize length = 0;
    char* line = g_data_input_stream_read_line_utf8(data, &length, nullptr, nullptr);
    g_object_unref(data);
    if (!line) return FALSE;
    auto notice = decode_notice(line);
    g_free(line);
    if (!notice) return FALSE;
    auto* app = static_cast<LinuxApp*>(self);
    app->post_to_main(
        [app, n = std::move(*notice)]() mutable { app->on_second_start(std::move(n.args), n.cwd); });
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, "ok\n", 3, nullptr, nullptr, nullptr);
    return FALSE;
}

// Sends the notice to a listening instance; true when one took it.
bool hand_over(const std::string& path, int argc, char** argv) {
    GSocketClient* client = g_socket_client_new();
    g_socket_client_set_timeout(client, 5);
    GSocketAddress* address = g_unix_socket_address_new(path.c_str());
    GSocketConnection* conn =
        g_socket_client_connect(client, G_SOCKET_CONNECTABLE(address), nullptr, nullptr);
    g_object_unref(address);
    g_object_unref(client);
    if (!conn) return false;
    SecondStart notice{std::vector<std::string>(argv, argv + argc), ""};
    if (char* cwd = g_get_current_dir()) {
        notice.cwd = cwd;
        g_free(cwd);
    }
    const std::string line = encode_notice(notice);
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
    bool sent = g_output_stream_write_all(out, line.data(), line.size(), nullptr, nullptr, nullptr);
    char ack[4] = {};
    gsize got = 0;
    GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(conn));
    g_input_stream_read_all(in, ack, 3, &got, nullptr, nullptr);
    g_object_unref(conn);
    return sent && got == 3;
}

std::expected<bool, std::string> claim_socket(LinuxApp& app, const std::string& app_id, int argc,
                                              char** argv) {
    const std::string path = instance_socket_path(g_get_user_runtime_dir(), app_id);
    // two starts at the same moment must not both find no listener and both bind: the check and
    // the bind happen under one lock (released by the kernel if the holder dies)
    struct Lock {
        int fd;
        ~Lock() {
            if (fd >= 0) close(fd); // closing drops the flock
        }
    } lock{open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)};
    if (lock.fd >= 0)
        while (flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (hand_over(path, argc, argv)) return true;
        g_service = G_SOCKET_SERVICE(g_threaded_socket_service_new(2));
        // a socket file nobody answers on is left over from an ended run
        g_unlink(path.c_str());
        GSocketAddress* address = g_unix_socket_address_new(path.c_str());
        GError* error = nullptr;
        gboolean ok =
            g_socket_listener_add_address(G_SOCKET_LISTENER(g_service), address, G_SOCKET_TYPE_STREAM,
                                          G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &error);
        g_object_unref(address);
        if (ok) {
            g_chmod(path.c_str(), 0600);
            g_signal_connect(g_service, "run", G_CALLBACK(on_incoming), &app);
            g_socket_service_start(g_service);
            g_socket_path = path;
            return false;
        }
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        g_object_unref(g_service);
        g_service = nullptr;
        if (attempt == 2) return std::unexpected("single instance: " + why);
        g_usleep(100 * 1000);
    }
    return std::unexpected(std::string("single instance: no socket"));
}

} // namespace

std::expected<bool, std::string> claim_single_instance(LinuxApp& app, const std::string& app_id, int argc,
                                                       char** argv) {
    if (!g_application_id_is_valid(app_id.c_str()))
        return std::unexpected("invalid application identifier " + app_id);
    g_app = g_application_new(app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
    g_signal_connect(g_app, "command-line", G_CALLBACK(on_command_line), &app);
    GError* error = nullptr;
    if (!g_application_register(g_app, nullptr, &error)) {
        std::string why = error ? error->message : "unknown error";
        if (error) g_error_free(error);
        g_clear_object(&g_app);
        return std::unexpected("single instance: " + why);
    }
    if (g_application_get_dbus_connection(g_app) == nullptr) {
        // no session bus: GApplication would make every start a first one
        g_clear_object(&g_app);
        return claim_socket(app, app_id, argc, argv);
    }
    if (g_application_get_is_remote(g_app)) {
        g_application_run(g_app, argc, argv); // hands argv and cwd over, waits for the answer
        g_clear_object(&g_app);
        return true;
    }
    return false;
}

void release_single_instance() {
    if (g_service) {
        g_socket_service_stop(g_service);
        g_socket_listener_close(G_SOCKET_LISTENER(g_service));
        g_clear_object(&g_service);
        g_unlink(g_socket_path.c_str());
    }
    if (g_app) {
        if (GDBusConnection* c = g_application_get_dbus_connection(g_app))
            g_dbus_connection_flush_sync(c, nullptr, nullptr);
        g_clear_object(&g_app);
    }
}

} // namespace tavrin::framework
