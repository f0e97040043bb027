#include "desk/files.hpp"

#include "desk/text.hpp"
#include "media/base64.hpp"
#include "platform/folders.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tavrin::desk {

namespace {
// The bidirectional embeddings, overrides and isolates: they make "invoice\u202efdp.exe" read as
// "invoiceexe.pdf".
bool bidi_control(char32_t c) {
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

bool forbidden(char32_t c) {
    switch (c) {
    case U'\\':
    case U'/':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
        return true;
    default:
        return c <= 0x1f || (c >= 0x7f && c <= 0x9f);
    }
}

// The longest prefix of `s` that fits in `bytes` without cutting a character.
std::string fit_bytes(std::string_view s, std::size_t bytes) {
    if (s.size() <= bytes) return std::string(s);
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80)
        --end;
    return std::string(s.substr(0, end));
}
} // namespace

std::string clean_file_name(std::string_view name) {
    std::u32string s = utf8_to_u32(name);
    std::erase_if(s, bidi_control);
    for (auto& c : s)
        if (forbidden(c)) c = U'_';
    std::u32string_view v = s;
    auto trim = [](char32_t c) { return is_white_space(c) || c == U'.'; };
    while (!v.empty() && trim(v.front()))
        v.remove_prefix(1);
    while (!v.empty() && trim(v.back()))
        v.remove_suffix(1);
    v = v.substr(0, MAX_FILE_NAME_CHARS);
    if (v.empty()) return "file";
    return u32_to_utf8(v);
}

std::string candidate_name(std::string_view cleaned, unsigned n) {
    std::size_t dot = cleaned.rfind('.');
    std::string_view stem = dot == std::string_view::npos ? cleaned : cleaned.substr(0, dot);
    std::string tail = dot == std::string_view::npos ? std::string() : std::string(cleaned.substr(dot));
    std::string counter = n > 1 ? " (" + std::to_string(n) + ")" : std::string();
    if (stem.size() + counter.size() + tail.size() <= MAX_NAME_BYTES)
        return std::string(stem) + counter + tail;
    // Too long: shorten the stem first; an extension that leaves no room for one is cut as well.
    std::size_t room = MAX_NAME_BYTES - counter.size();
    if (tail.size() + 16 <= room) return fit_bytes(stem, room - tail.size()) + counter + tail;
    return fit_bytes(std::string(stem) + tail, room) + counter;
}

bool lies_inside(std::string_view path, std::string_view base) {
    while (base.size() > 1 && base.back() == '/')
        base.remove_suffix(1);
    if (path.size() < base.size() || path.substr(0, base.size()) != base) return false;
    if (path.size() == base.size()) return true;
    return base == "/" || path[base.size()] == '/';
}

std::expected<std::string, std::string> save_desk_file(std::string_view sub, std::string_view name,
                                                       std::string_view data, const FilesEnv& env) {
    auto bytes = media::base64_decode(data);
    if (!bytes) return std::unexpected(bytes.error());
    if (bytes->size() > MAX_SAVED_FILE_BYTES) return std::unexpected(std::string("file too large"));
    std::string cleaned = clean_file_name(name);
    auto docs = env.documents();
    if (!docs) return std::unexpected(std::string("unknown path"));
    // Documents is the user's own setting (it may well be a link to another disk); below it, each
    // folder is opened from the one above without following a link, so a link planted in place of
    // a folder cannot send the file elsewhere, whatever changes between the steps.
    if (auto r = platform::make_dirs(*docs); !r) return std::unexpected(r.error());
    auto folder_fd = platform::open_directory(*docs);
    if (!folder_fd) return std::unexpected(platform::system_error_text(folder_fd.error()));
    std::string folder = *docs;
    for (std::string part : {std::string("Tavrin"), std::string(sub == "uploads" ? "uploads" : "designs")}) {
        auto next = platform::open_child_directory(folder_fd->get(), part);
        if (!next) {
            if (next.error() == ELOOP) return std::unexpected(FOLDER_IS_A_LINK);
            return std::unexpected(platform::system_error_text(next.error()));
        }
        folder_fd = std::move(next);
        folder += "/" + part;
    }
    // Exclusive creation: a name taken by anything (file, folder, link, even a dangling one, also
    // one made by another program a moment ago) moves on to the next candidate.
    for (unsigned n = 1;; ++n) {
        std::string file = candidate_name(cleaned, n);
        auto fd = platform::create_new_file_at(folder_fd->get(), file);
        if (!fd) {
            if (fd.error() == EEXIST) continue;
            return std::unexpected(platform::system_error_text(fd.error()));
        }
        if (auto w = platform::write_and_close(*fd, *bytes); !w) {
            // A half-written file is nobody's design.
            ::unlinkat(folder_fd->get(), file.c_str(), 0);
            return std::unexpected(platform::system_error_text(w.error()));
        }
        return folder + "/" + file;
    }
}

std::expected<void, std::string> reveal_desk_file(std::string_view path, const FilesEnv& env) {
    auto docs = env.documents();
    if (!docs) return std::unexpected(std::string("unknown path"));
    auto target = platform::canonical_path(std::string(path));
    if (!target) return std::unexpected(platform::system_error_text(target.error()));
    auto base = platform::canonical_path(*docs + "/Tavrin");
    if (!base) return std::unexpected(platform::system_error_text(base.error()));
    if (!lies_inside(*target, *base)) return std::unexpected(std::string("outside Tavrin folder"));
    std::size_t slash = target->rfind('/');
    std::string folder = slash == 0 ? std::string("/") : target->substr(0, slash);
    env.show(*target, folder);
    return {};
}

} // namespace tavrin::desk
