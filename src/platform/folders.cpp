/*
 * Finds and creates folders and files with POSIX and GLib calls, handing errors back to the
 * caller, and asks the desktop to show a file. The showing runs as a chain of GLib callbacks: the
 * bus is fetched, then ShowItems is called, and a failure at any step opens the folder instead.
 * Each callback frees the heap object that carries its strings.
 */
#include "platform/folders.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::platform {

std::optional<std::string> documents_dir() {
    g_reload_user_special_dirs_cache();
    if (const char* d = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); d && *d) return std::string(d);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    std::string h = home;
    if (h.size() > 1 && h.back() == '/') h.pop_back();
    return h + "/Documents";
}

std::string system_error_text(int err) {
    return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::expected<void, std::string> make_dirs(const std::string& path) {
    if (g_mkdir_with_parents(path.c_str(), 0755) != 0) return std::unexpected(system_error_text(errno));
    return {};
}

Fd& Fd::operator=(Fd&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        // Taking the descriptor leaves -1 behind, so the other object's destructor closes nothing.
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

std::expected<Fd, int> open_directory(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    return Fd(fd);
}

std::expected<Fd, int> open_child_directory(int parent, const std::string& name) {
    // EEXIST is let through because the open below decides whether what is there is a folder.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return std::unexpected(errno);
    // Opened without following, whatever took the name between the two calls.
    int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return Fd(fd);
    int err = errno;
    struct stat st {};
    // Opening a link with O_DIRECTORY and O_NOFOLLOW can report ENOTDIR, the same as for a plain
    // file; looking at the entry itself tells the two apart.
    if ((err == ENOTDIR || err == ELOOP) && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return std::unexpected(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
    return std::unexpected(err);
}

std::expected<int, int> create_new_file_at(int dir, const std::string& name) {
    // O_EXCL makes the check for an existing name and the creation one step, so two callers cannot
    // both get the file.
    int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno);
    return fd;
}

std::expected<int, int> create_new_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(errno);
    return fd;
}

// Takes ownership of fd: it is closed on every path, so the caller must not close it again.
std::expected<void, int> write_and_close(int fd, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            int e = errno;
            ::close(fd);
            return std::unexpected(e);
        }
        done += std::size_t(n);
    }
    // Errors can surface as late as close, so they are reported; EINTR is not, as Linux has
    // released the descriptor by then.
    if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno);
    return {};
}

std::expected<std::string, int> canonical_path(const std::string& path) {
    // With a null buffer realpath allocates the result, which is copied and freed here. Every part
    // of the path must exist.
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return std::unexpected(errno);
    std::string out = r;
    std::free(r);
    return out;
}

namespace {

struct Pending {
    std::string folder;
};

void open_folder(const std::string& folder) {
    // Started directly, not through a shell, and not waited for (GLib reaps it).
    gchar* argv[] = {const_cast<gchar*>("xdg-open"), const_cast<gchar*>(folder.c_str()), nullptr};
    GError* err = nullptr;
    if (!g_spawn_async(
            nullptr, argv, nullptr,
            GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
            nullptr, nullptr, nullptr, &err))
        g_clear_error(&err);
}

void on_show_items(GObject* source, GAsyncResult* res, gpointer data) {
    auto* p = static_cast<Pending*>(data);
    GError* err = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    if (v)
        g_variant_unref(v);
    else {
        // Covers a missing service, a refusal and the 5000 ms timeout alike.
        g_clear_error(&err);
        open_folder(p->folder);
    }
    delete p;
}

struct Request {
    std::string uri;
    std::string folder;
};

void on_bus(GObject*, GAsyncResult* res, gpointer data) {
    auto* r = static_cast<Request*>(data);
    GError* err = nullptr;
    // GLib's own holder: this library sits below the framework and its GRef
    g_autoptr(GDBusConnection) bus = g_bus_get_finish(res, &err);
    if (!bus) {
        g_clear_error(&err);
        open_folder(r->folder);
        delete r;
        return;
    }
    // g_variant_new copies the URIs up to the null entry, so r can be deleted as soon as the call
    // is queued.
    const gchar* uris[] = {r->uri.c_str(), nullptr};
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, on_show_items,
                           new Pending{r->folder});
    delete r;
}

} // namespace

void show_in_file_manager(const std::string& file, const std::string& folder) {
    // Fails for a relative path, for one; the folder is opened then.
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    if (!uri) {
        open_folder(folder);
        return;
    }
    auto* r = new Request{uri, folder};
    g_free(uri);
    // r now belongs to on_bus, which deletes it on both of its paths.
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, r);
}

} // namespace tavrin::platform
