// Unpacking a verified update package: a gzip-compressed tar of one folder "<program>-<version>/"
// with bin/<program> and VERSION. Only files, folders and links that stay inside are taken; no
// owners, no setuid or setgid, bounded in entries and size. Nothing in it is run.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tavrin::framework {

struct UnpackLimits {
    std::size_t max_entries = 20000;
    std::uint64_t max_bytes = 1024ull * 1024 * 1024; // unpacked
};

struct PackageName {
    std::string program; // "tavrin": the folder "tavrin-<version>" and bin/tavrin
    std::string version; // the offered version: VERSION must say the same
    std::string folder() const { return program + "-" + version; }
};

// Unpacks `archive` into the existing, empty folder `into`; on success `into`/<folder> holds the
// version. On failure what was written stays for the caller to remove.
std::expected<void, std::string> unpack_package(const std::string& archive, const std::string& into,
                                                const PackageName& name, const UnpackLimits& limits = {});

// The entry path check alone: inside the package's one folder, relative, without "..".
bool entry_path_allowed(std::string_view path, std::string_view folder);
// A link's target from the entry at `path` stays inside `folder`.
bool link_target_allowed(std::string_view path, std::string_view target, std::string_view folder);

} // namespace tavrin::framework
