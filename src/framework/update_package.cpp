/*
 * Unpacks a tar package into a given folder and accepts it only when its entries stay within the
 * single folder named by the PackageName. unpack_package runs extract on a separate thread that
 * has the destination as working folder, waits for it, then checks the version file and the
 * program in the result. extract judges each header before anything of that entry is written,
 * using path checks that work on text alone and never touch the disk. A refusal midway leaves
 * earlier entries behind, so the caller has to discard the destination folder.
 */
#include "framework/update_package.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sched.h>
#include <thread>
#include <vector>

namespace tavrin::framework {

namespace {

// These deleters release the libarchive handles on each of the many early returns in extract.
struct ReadCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteCloser {
    void operator()(archive* a) const { archive_write_free(a); }
};

// Drops empty and "." parts but keeps "..": "a//b/./c/" gives a, b, c. The parts are views into
// `path`, so its characters must outlive the result.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        auto slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        if (!part.empty() && part != ".") parts.push_back(part);
        if (slash == std::string_view::npos) break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

std::string refused(std::string_view why, std::string_view path) {
    return "the update package is refused: " + std::string(why) + " (" + std::string(path) + ")";
}

// One read of at most 256 bytes is enough for a version line; anything longer is cut and then
// fails the comparison. O_NOFOLLOW refuses a link in the file's place.
std::expected<std::string, std::string> read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string("missing"));
    char buf[256];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    ::close(fd);
    if (n < 0) return std::unexpected(std::string("unreadable"));
    return std::string(buf, std::size_t(n));
}

} // namespace

bool entry_path_allowed(std::string_view path, std::string_view folder) {
    if (path.empty() || path.front() == '/') return false;
    auto parts = split(path);
    // Whole parts are compared, not a text prefix: for folder "f", "f/bin/x" and "./f/bin/x" pass,
    // while "fx/bin" fails. "f/../y" passes here and is caught by the loop below.
    if (parts.empty() || parts.front() != folder) return false;
    for (auto p : parts)
        if (p == "..") return false;
    return true;
}

// Follows the target by text from the link's own folder. For folder "f" and a link at "f/lib/a",
// the target "../bin/x" goes from f/lib to f to f/bin/x and is allowed; "../../g/x" ends at g/x
// and is refused.
bool link_target_allowed(std::string_view path, std::string_view target, std::string_view folder) {
    if (target.empty() || target.front() == '/') return false;
    auto where = split(path);
    if (where.empty()) return false;
    where.pop_back(); // the link's own folder
    for (auto p : split(target)) {
        // With no part left, one more ".." would climb above the folder being unpacked into.
        if (p == "..") {
            if (where.empty()) return false;
            where.pop_back();
        } else {
            where.push_back(p);
        }
    }
    // the folder itself or anything inside it
    return !where.empty() && where.front() == folder;
}

namespace {

// Runs with `into` as the working folder, so that entries keep their relative paths and
// libarchive's refusal of absolute ones applies.
std::expected<void, std::string> extract(const std::string& archive_path, const PackageName& name,
                                         const UnpackLimits& limits) {
    // `archive_path` must be absolute here, because the working folder has already changed. An
    // archive without entries passes this function; the checks in unpack_package reject it.
    const std::string folder = name.folder();
    std::unique_ptr<archive, ReadCloser> in(archive_read_new());
    std::unique_ptr<archive, WriteCloser> out(archive_write_disk_new());
    if (!in || !out) return std::unexpected(std::string("out of memory"));
    // No other compression or format reader is enabled, so libarchive does not try its remaining
    // parsers on the package.
    archive_read_support_filter_gzip(in.get());
    archive_read_support_format_tar(in.get());
    // permissions kept but never owners; links and paths that could leave the folder are refused
    // by libarchive as well as by the checks below
    archive_write_disk_set_options(out.get(),
                                   ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                       ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                       ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS | ARCHIVE_EXTRACT_NO_OVERWRITE);
    if (archive_read_open_filename(in.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK)
        return std::unexpected("the update package cannot be read: " +
                               std::string(archive_error_string(in.get())));

    std::size_t entries = 0;
    std::uint64_t bytes = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF) break;
        // Stricter than libarchive requires: a mere warning about a header also ends the
        // unpacking.
        if (r != ARCHIVE_OK)
            return std::unexpected("the update package is damaged: " +
                                   std::string(archive_error_string(in.get())));
        // Incremented before the comparison, so exactly max_entries entries are accepted and the
        // next one is refused.
        if (++entries > limits.max_entries) return std::unexpected(refused("too many entries", archive_path));
        const char* raw_path = archive_entry_pathname(entry);
        const std::string path = raw_path ? raw_path : "";
        if (!entry_path_allowed(path, folder))
            return std::unexpected(refused("a path outside its folder", path));
        // libarchive marks a hard link through this field and not through a file type of its own,
        // so the type test below would not notice it.
        if (archive_entry_hardlink(entry)) return std::unexpected(refused("a hard link", path));
        const mode_t mode = archive_entry_mode(entry);
        const mode_t type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            if (!target || !link_target_allowed(path, target, folder))
                return std::unexpected(refused("a link out of its folder", path));
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return std::unexpected(refused("neither a file, a folder nor a link", path));
        }
        if (mode & (S_ISUID | S_ISGID)) return std::unexpected(refused("setuid or setgid", path));
        if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0) {
            // Adds up the declared sizes over all entries before their data is written: with a
            // limit of 100, entries of 60 and 50 bytes fail at the second header.
            bytes += std::uint64_t(archive_entry_size(entry));
            if (bytes > limits.max_bytes) return std::unexpected(refused("too large unpacked", path));
        }
        // Keeps the plain permission bits and takes write access from group and others: 0775
        // becomes 0755 and 0666 becomes 0644.
        archive_entry_set_perm(entry, mode & 0777 & ~mode_t(S_IWGRP | S_IWOTH));
        if (archive_write_header(out.get(), entry) != ARCHIVE_OK)
            return std::unexpected(refused(archive_error_string(out.get()), path));
        if (type == AE_IFREG) {
            const void* block = nullptr;
            size_t size = 0;
            la_int64_t offset = 0;
            // The total above trusts the declared sizes, so the data that really arrives is
            // counted per entry and may not exceed its own declaration. An entry with no size set
            // counts as 0 and fails at its first non-empty block.
            std::uint64_t written = 0;
            for (;;) {
                const int rb = archive_read_data_block(in.get(), &block, &size, &offset);
                if (rb == ARCHIVE_EOF) break;
                if (rb != ARCHIVE_OK)
                    return std::unexpected("the update package is damaged: " +
                                           std::string(archive_error_string(in.get())));
                written += size;
                if (written > std::uint64_t(archive_entry_size(entry)) || bytes > limits.max_bytes)
                    return std::unexpected(refused("too large unpacked", path));
                if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK)
                    return std::unexpected("cannot write the update: " +
                                           std::string(archive_error_string(out.get())));
            }
        }
        if (archive_write_finish_entry(out.get()) != ARCHIVE_OK)
            return std::unexpected("cannot write the update: " +
                                   std::string(archive_error_string(out.get())));
    }
    // libarchive puts off some folder permissions and times until close, so errors can still
    // appear here. Closing explicitly reports them; the deleter would ignore them.
    if (archive_write_close(out.get()) != ARCHIVE_OK)
        return std::unexpected("cannot write the update: " + std::string(archive_error_string(out.get())));
    return {};
}

} // namespace

std::expected<void, std::string> unpack_package(const std::string& archive_path, const std::string& into,
                                                const PackageName& name, const UnpackLimits& limits) {
    const std::string folder = name.folder();
    // Resolved before the thread starts, since a relative path would be looked up from `into`
    // after the chdir. realpath allocates the buffer, which is freed once copied.
    char* real = ::realpath(archive_path.c_str(), nullptr);
    if (!real) return std::unexpected("the update package cannot be read: " + archive_path);
    const std::string archive_abs = real;
    std::free(real);
    std::expected<void, std::string> result;
    // a thread of its own with its own working folder (unshare CLONE_FS): the process's stays
    std::thread worker([&] {
        // The order matters: if unshare fails, chdir is not reached, and the working folder shared
        // with the other threads stays as it is.
        if (::unshare(CLONE_FS) != 0 || ::chdir(into.c_str()) != 0) {
            result = std::unexpected("cannot unpack into " + into + ": " + std::strerror(errno));
            return;
        }
        result = extract(archive_abs, name, limits);
    });
    // The worker writes `result` and this thread reads it only after the join, so no lock is
    // needed.
    worker.join();
    if (!result) return result;

    const std::string root = into + "/" + folder;
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(refused("no folder " + folder, archive_path));
    auto version = read_small_file(root + "/VERSION");
    // Trailing line ends and spaces are ignored, so a file holding "1.2.4" and a newline matches
    // 1.2.4; leading spaces do not match.
    std::string v = version ? *version : "";
    while (!v.empty() && (v.back() == '\n' || v.back() == '\r' || v.back() == ' '))
        v.pop_back();
    if (!version || v != name.version)
        return std::unexpected(refused("its VERSION is not " + name.version, archive_path));
    const std::string program = root + "/bin/" + name.program;
    // lstat does not follow links, so the program has to be a regular file itself, executable by
    // its owner.
    if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR))
        return std::unexpected(refused("no program bin/" + name.program, archive_path));
    return {};
}

} // namespace tavrin::framework
