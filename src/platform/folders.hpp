// The user's folders and files as the saved-file commands need them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace tavrin::platform {

// The XDG Documents folder, read afresh (GLib caches it), else $HOME/Documents; none without HOME.
std::optional<std::string> documents_dir();

// The system's wording of an errno value: message and number.
std::string system_error_text(int err);

std::expected<void, std::string> make_dirs(const std::string& path);

// An open file descriptor, closed when it goes.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd& operator=(Fd&& o) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();
    int get() const { return fd_; }

  private:
    int fd_ = -1;
};

// Opens the folder at `path`, links followed. The error is the errno value.
std::expected<Fd, int> open_directory(const std::string& path);

// Opens the folder `name` inside the folder `parent`, made (0755) when missing. A link there is
// never followed: ELOOP when `name` is a symbolic link, ENOTDIR when it is anything but a folder.
std::expected<Fd, int> open_child_directory(int parent, const std::string& name);

// Creates a new file for writing; never follows a link and never opens what exists.
// The error is the errno value (EEXIST when the name is taken by anything).
std::expected<int, int> create_new_file(const std::string& path);
// The same, `name` inside the open folder `dir`.
std::expected<int, int> create_new_file_at(int dir, const std::string& name);

// Writes everything, retrying interrupted and short writes; closes the descriptor.
std::expected<void, int> write_and_close(int fd, std::span<const std::uint8_t> bytes);

// Absolute, links resolved; errno on failure.
std::expected<std::string, int> canonical_path(const std::string& path);

// Asks the desktop's file manager to show the file selected, without waiting for it; opens the
// folder instead when no file manager answers. Call on the main thread (its answer arrives there).
void show_in_file_manager(const std::string& file, const std::string& folder);

} // namespace tavrin::platform
