// Installing an unpacked update beside the running version: <prefix>/<version>/ and a relative
// link <prefix>/current switched atomically (a new link renamed over it). Every file system step
// goes through InstallOps, so a test can make any one of them fail.
#pragma once

#include "framework/update_package.hpp"

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::framework {

using Done = std::expected<void, std::string>;

class InstallOps {
  public:
    virtual ~InstallOps() = default;
    virtual Done make_dir(const std::string& path) = 0;
    virtual Done unpack(const std::string& archive, const std::string& into, const PackageName& name) = 0;
    // Every file and folder under `path` on disk (fsync), then `path` itself.
    virtual Done flush(const std::string& path) = 0;
    virtual Done rename(const std::string& from, const std::string& to) = 0;
    virtual Done symlink(const std::string& target, const std::string& path) = 0;
    virtual Done remove_tree(const std::string& path) = 0;
    virtual Done sync_dir(const std::string& path) = 0;
    virtual std::vector<std::string> list(const std::string& dir) = 0;
    virtual std::optional<std::string> read_link(const std::string& path) = 0;
};

// The real file system.
class PosixInstallOps : public InstallOps {
  public:
    Done make_dir(const std::string& path) override;
    Done unpack(const std::string& archive, const std::string& into, const PackageName& name) override;
    Done flush(const std::string& path) override;
    Done rename(const std::string& from, const std::string& to) override;
    Done symlink(const std::string& target, const std::string& path) override;
    Done remove_tree(const std::string& path) override;
    Done sync_dir(const std::string& path) override;
    std::vector<std::string> list(const std::string& dir) override;
    std::optional<std::string> read_link(const std::string& path) override;
};

struct InstallLayout {
    std::string prefix;  // holds <version>/ folders and the link `current`
    std::string running; // the running version's folder name
    std::string program; // bin/<program>
    std::string current_program() const { return prefix + "/current/bin/" + program; }
    std::string program_of(std::string_view version) const {
        return prefix + "/" + std::string(version) + "/bin/" + program;
    }
};

// The layout when the running program's real path is <prefix>/<version>/bin/<program> and
// <prefix>/current is a link; none for a copy that was not installed (a build folder).
std::optional<InstallLayout> installed_layout(const std::string& program_real_path, std::string_view program);

// Removes what an earlier, failed try left in the prefix (staging folders, downloads, a half-made
// link), except the entry named `keep`.
void remove_leftovers(InstallOps& ops, const std::string& prefix, std::string_view keep = {});

// Points <prefix>/current at <prefix>/<version> in one step.
Done switch_current(InstallOps& ops, const std::string& prefix, const std::string& version);

// Removes leftovers, unpacks, flushes, renames into place and switches `current`; then removes
// versions other than the new and the running one. Any failure before the switch leaves
// `current` as it was.
Done install_package(InstallOps& ops, const InstallLayout& layout, const std::string& archive,
                     const PackageName& name);

inline constexpr std::string_view STAGING_PREFIX = ".staging-";
inline constexpr std::string_view NEW_LINK_PREFIX = ".current-";
inline constexpr std::string_view DOWNLOAD_PREFIX = ".download-";

// A name in the prefix no other try of this process or another one uses.
std::string unique_suffix();

} // namespace tavrin::framework
