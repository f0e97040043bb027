// Saved files under Documents/Tavrin: the agent's designs and the assistant's uploads.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::desk {

constexpr std::size_t MAX_SAVED_FILE_BYTES = 31'457'280;
constexpr std::size_t MAX_FILE_NAME_CHARS = 120;
// The file system's limit on one name, in bytes.
constexpr std::size_t MAX_NAME_BYTES = 255;

inline const std::string FOLDER_IS_A_LINK = "folder is a symbolic link";

// Bidirectional controls dropped, forbidden characters to "_", blanks and dots trimmed, 120 code
// points, "file" when empty.
std::string clean_file_name(std::string_view name);

// The n-th candidate of the create-new rule (n = 1 is the name itself), cut to 255 bytes with
// its " (n)" and extension kept.
std::string candidate_name(std::string_view cleaned, unsigned n);

// Whether `path` lies inside `base`, both canonical, compared by whole components.
bool lies_inside(std::string_view path, std::string_view base);

struct FilesEnv {
    std::function<std::optional<std::string>()> documents;
    // Shows the file in the file manager; must not block.
    std::function<void(const std::string& file, const std::string& folder)> show;
};

std::expected<std::string, std::string> save_desk_file(std::string_view sub, std::string_view name,
                                                       std::string_view data, const FilesEnv& env);
std::expected<void, std::string> reveal_desk_file(std::string_view path, const FilesEnv& env);

} // namespace tavrin::desk
