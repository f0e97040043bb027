/*
 * Places a new version folder next to the running one and moves the `current` link to it, with the
 * POSIX calls kept behind InstallOps. The work happens in a staging folder inside the prefix and
 * becomes visible through two renames: first the version folder, then the link. Data is flushed
 * before each name that depends on it appears, and old versions are deleted only after the link
 * has moved. Temporary entries carry fixed name prefixes, by which a later run recognises and
 * clears what an interrupted one left.
 */
#include "framework/update_install.hpp"

#include "framework/update_feed.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::framework {

namespace {

// Reads errno, so it has to be called directly after the call that failed.
Done errno_failure(std::string_view what, const std::string& path) {
    return std::unexpected(std::string(what) + " " + path + ": " + std::strerror(errno));
}

// "/opt/app" gives "/opt", "/app" gives "/", and a bare "app" gives ".", so the result can always
// be used as a folder path.
std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

Done fsync_path(const char* path, bool dir) {
    // O_NOFOLLOW makes a link in the last place an error instead of flushing its target, and
    // O_DIRECTORY does the same for anything that is not a folder.
    const int fd = ::open(path, (dir ? O_RDONLY | O_DIRECTORY : O_RDONLY) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return errno_failure("cannot open", path);
    const int r = ::fsync(fd);
    // close() may overwrite errno, so the value from fsync is kept for the message.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (r != 0) return errno_failure("cannot flush", path);
    return {};
}

} // namespace

// The process id separates processes running at the same time and the counter separates calls
// within one: process 812 gives "812-0", then "812-1".
std::string unique_suffix() {
    static std::atomic<unsigned> counter{0};
    return std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

Done PosixInstallOps::make_dir(const std::string& path) {
    // mkdir fails if the path exists, so success means the folder is new and empty.
    if (::mkdir(path.c_str(), 0755) != 0) return errno_failure("cannot make", path);
    return {};
}

Done PosixInstallOps::unpack(const std::string& archive, const std::string& into, const PackageName& name) {
    return unpack_package(archive, into, name);
}

Done PosixInstallOps::flush(const std::string& path) {
    // nftw takes a plain function pointer, so the visitor cannot capture anything and passes its
    // message out through this variable. thread_local keeps parallel flushes apart, and the
    // clear() removes the text of an earlier call.
    static thread_local std::string failure;
    failure.clear();
    auto visit = [](const char* p, const struct stat* st, int type, FTW*) -> int {
        if (type == FTW_SL) return 0; // a link's own bytes are in its folder
        if (!S_ISREG(st->st_mode) && !S_ISDIR(st->st_mode)) return 0;
        if (auto r = fsync_path(p, S_ISDIR(st->st_mode)); !r) {
            failure = r.error();
            // A nonzero value ends the walk and becomes nftw's own result. If nftw fails by
            // itself, `failure` stays empty and the general message is used.
            return 1;
        }
        return 0;
    };
    // FTW_DEPTH: the contents before their folder
    if (::nftw(path.c_str(), visit, 32, FTW_PHYS | FTW_DEPTH) != 0)
        return std::unexpected(failure.empty() ? "cannot flush " + path : failure);
    return {};
}

Done PosixInstallOps::rename(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) return errno_failure("cannot rename", from);
    return {};
}

Done PosixInstallOps::symlink(const std::string& target, const std::string& path) {
    if (::symlink(target.c_str(), path.c_str()) != 0) return errno_failure("cannot link", path);
    return {};
}

Done PosixInstallOps::remove_tree(const std::string& path) {
    // lstat looks at the entry itself, so a link is unlinked and its target left alone. A path
    // that does not exist counts as removed.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT ? Done{} : errno_failure("cannot remove", path);
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno_failure("cannot remove", path);
        return {};
    }
    // With FTW_DEPTH a folder arrives as FTW_DP after its contents, when rmdir can succeed.
    // FTW_PHYS keeps the walk from following links out of the tree. An entry that has vanished
    // meanwhile is no failure.
    auto visit = [](const char* p, const struct stat*, int type, FTW*) -> int {
        return (type == FTW_DP ? ::rmdir(p) : ::unlink(p)) == 0 || errno == ENOENT ? 0 : 1;
    };
    if (::nftw(path.c_str(), visit, 32, FTW_PHYS | FTW_DEPTH) != 0)
        return errno_failure("cannot remove", path);
    return {};
}

Done PosixInstallOps::sync_dir(const std::string& path) {
    return fsync_path(path.c_str(), true);
}

// A folder that cannot be opened gives an empty list, the same as an empty folder. The names are
// copied out first, so callers may delete entries while looping over the result.
std::vector<std::string> PosixInstallOps::list(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(std::move(n));
        }
        ::closedir(d);
    }
    return names;
}

std::optional<std::string> PosixInstallOps::read_link(const std::string& path) {
    char buf[4096];
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf);
    // readlink cuts a long target without saying so, so a completely filled buffer is treated as
    // no answer: 4095 bytes are accepted, 4096 are not. It adds no terminator either, hence the
    // explicit length.
    if (n < 0 || std::size_t(n) >= sizeof buf) return std::nullopt;
    return std::string(buf, std::size_t(n));
}

// Works from the path inwards: "/opt/app/1.2.3/bin/app" gives bin "/opt/app/1.2.3/bin", running
// "1.2.3" and prefix "/opt/app". The first part that does not fit ends with no layout.
std::optional<InstallLayout> installed_layout(const std::string& program_real_path,
                                              std::string_view program) {
    if (base_of(program_real_path) != program) return std::nullopt;
    const std::string bin = parent_of(program_real_path);
    if (base_of(bin) != "bin") return std::nullopt;
    const std::string version_dir = parent_of(bin);
    const std::string running = base_of(version_dir);
    if (!parse_version(running)) return std::nullopt;
    const std::string prefix = parent_of(version_dir);
    struct stat st {};
    if (::lstat((prefix + "/current").c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    return InstallLayout{prefix, running, std::string(program)};
}

void remove_leftovers(InstallOps& ops, const std::string& prefix, std::string_view keep) {
    for (const auto& n : ops.list(prefix))
        if (n != keep && (n.starts_with(STAGING_PREFIX) || n.starts_with(NEW_LINK_PREFIX) ||
                          n.starts_with(DOWNLOAD_PREFIX)))
            (void)ops.remove_tree(prefix + "/" + n);
}

Done switch_current(InstallOps& ops, const std::string& prefix, const std::string& version) {
    // The link is made under a temporary name because symlink() cannot replace an existing entry,
    // while rename() can. Its target is the bare version name, resolved from the prefix, so it
    // holds no absolute path.
    const std::string link = prefix + "/" + std::string(NEW_LINK_PREFIX) + unique_suffix();
    if (auto r = ops.symlink(version, link); !r) return r;
    if (auto r = ops.rename(link, prefix + "/current"); !r) {
        (void)ops.remove_tree(link);
        return r;
    }
    // switched: every later start sees the new link; a failed flush of the folder only risks the
    // old link coming back after a power cut, which is still a whole version
    (void)ops.sync_dir(prefix);
    return {};
}

Done install_package(InstallOps& ops, const InstallLayout& layout, const std::string& archive,
                     const PackageName& name) {
    const std::string& prefix = layout.prefix;
    // Must come first: further down the target folder is removed before the rename, and for the
    // running version that would be the program's own files.
    if (name.version == layout.running)
        return std::unexpected("version " + name.version + " is already running");
    // installed already and waiting for a restart: its folder is what `current` names
    if (ops.read_link(prefix + "/current") == name.version) return {};
    // The archive may itself be a download lying in the prefix, so its name is spared here; it is
    // still to be unpacked.
    remove_leftovers(ops, prefix, base_of(archive));
    // Inside the prefix, so that the later rename stays on one file system; rename() cannot cross
    // to another.
    const std::string staging = prefix + "/" + std::string(STAGING_PREFIX) + unique_suffix();
    auto fail = [&](Done r) {
        (void)ops.remove_tree(staging); // a next try removes it too when this fails
        return r;
    };
    if (auto r = ops.make_dir(staging); !r) return fail(r);
    if (auto r = ops.unpack(archive, staging, name); !r) return fail(r);
    const std::string unpacked = staging + "/" + name.folder();
    // Flushed before the rename, so that after a power cut the version's name does not stand for
    // half-written files.
    if (auto r = ops.flush(unpacked); !r) return fail(r);
    const std::string target = prefix + "/" + name.version;
    // a folder of this version from an earlier try that never became current
    if (auto r = ops.remove_tree(target); !r) return fail(r);
    // The target was cleared just above because rename() refuses to replace a folder that has
    // contents.
    if (auto r = ops.rename(unpacked, target); !r) return fail(r);
    // Puts the new folder's name on disk before `current` can refer to it.
    if (auto r = ops.sync_dir(prefix); !r) return fail(r);
    if (auto r = switch_current(ops, prefix, name.version); !r) return fail(r);
    (void)ops.remove_tree(staging);
    // older versions go; the running one stays, to go back to if the new one cannot start
    for (const auto& n : ops.list(prefix))
        if (n != name.version && n != layout.running && parse_version(n))
            (void)ops.remove_tree(prefix + "/" + n);
    // Only names that parse as versions were deleted above, so `current` and unrelated entries
    // stay: with 1.2.3 running and 1.2.4 new, 1.2.2 goes. A failed deletion does not turn the
    // finished switch into an error.
    return {};
}

} // namespace tavrin::framework
