#include "framework/print_files.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <unistd.h>

namespace tavrin::framework {

namespace {

// The number of "print-<digits>.pdf"; a number too large for the range counts as the top.
std::optional<std::int64_t> print_number(std::string_view name) {
    constexpr std::string_view head = "print-", tail = ".pdf";
    if (name.size() <= head.size() + tail.size() || !name.starts_with(head) || !name.ends_with(tail))
        return std::nullopt;
    const std::string_view digits = name.substr(head.size(), name.size() - head.size() - tail.size());
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec == std::errc::result_out_of_range || n > MAX_PRINT_NUMBER) return MAX_PRINT_NUMBER;
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return n;
}

} // namespace

// The next free print-NNNN.pdf after the highest number already in the folder, created empty at
// once: two prints in quick succession (a receipt and its reprint) must not both pick one name
// before either file exists, or the first is overwritten.
std::expected<std::string, std::string> reserve_print_file(const std::string& dir) {
    std::int64_t highest = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (auto n = print_number(e->d_name)) highest = std::max(highest, *n);
        closedir(d);
    }
    const std::int64_t last = std::min<std::int64_t>(highest + 10000, MAX_PRINT_NUMBER);
    for (std::int64_t n = highest + 1; n <= last; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "print-%04lld.pdf", static_cast<long long>(n));
        std::string path = dir + "/" + name;
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
            return path;
        }
        if (errno != EEXIST) return path; // the print itself reports what is wrong with the folder
    }
    return std::unexpected(NO_PRINT_NUMBER);
}

} // namespace tavrin::framework

namespace tavrin::framework {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Where `tag` ("<head") opens a tag in `html` at or after `from`: followed by '>', '/' or a blank.
std::string_view::size_type find_tag(std::string_view html, std::string_view tag, std::size_t from = 0) {
    for (std::size_t i = from; i + tag.size() < html.size(); ++i) {
        bool same = true;
        for (std::size_t k = 0; k < tag.size() && same; ++k)
            same = lower(html[i + k]) == tag[k];
        if (!same) continue;
        const char next = html[i + tag.size()];
        if (next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\n' || next == '\r' ||
            next == '\f')
            return i;
    }
    return std::string_view::npos;
}

} // namespace

std::string with_print_policy(std::string_view html) {
    const std::string meta =
        "<meta http-equiv=\"Content-Security-Policy\" content=\"" + std::string(PRINT_VIEW_POLICY) + "\">";
    std::size_t at = 0;
    if (auto head = find_tag(html, "<head"); head != std::string_view::npos) {
        auto close = html.find('>', head);
        at = close == std::string_view::npos ? html.size() : close + 1;
    } else {
        // a meta before the doctype would put the document in quirks mode
        std::size_t i = 0;
        if (html.starts_with("\xEF\xBB\xBF")) i = 3;
        while (i < html.size() && (html[i] == ' ' || html[i] == '\t' || html[i] == '\n' || html[i] == '\r'))
            ++i;
        if (find_tag(html.substr(i, 10), "<!doctype") == 0) {
            auto close = html.find('>', i);
            at = close == std::string_view::npos ? html.size() : close + 1;
        }
    }
    std::string out;
    out.reserve(html.size() + meta.size());
    out.append(html.substr(0, at)).append(meta).append(html.substr(at));
    return out;
}

} // namespace tavrin::framework
