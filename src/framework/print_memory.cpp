#include "framework/print_memory.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tavrin::framework {

namespace {

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80           ? 1
                              : (c >> 5) == 0x6  ? 2
                              : (c >> 4) == 0xE  ? 3
                              : (c >> 3) == 0x1E ? 4
                                                 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
        i += n;
    }
    return true;
}

std::string error_text(const std::string& what, const std::string& path) {
    return "cannot " + what + " " + path + ": " + std::strerror(errno);
}

} // namespace

std::string remembered_printer_path(std::string_view data_home, std::string_view data_folder) {
    std::string path(data_home);
    if (!path.empty() && path.back() != '/') path += '/';
    path += data_folder;
    path += '/';
    path += REMEMBERED_PRINTER_FILE;
    return path;
}

// Every line blank, a comment, a group header or key=value; the printer is the settings group's
// "printer" key.
std::optional<std::string> remembered_printer_name(std::string_view text) {
    if (text.find('\0') != std::string_view::npos || !valid_utf8(text)) return std::nullopt;
    bool in_settings = false, seen_settings = false;
    std::optional<std::string> printer;
    std::istringstream lines{std::string(text)};
    for (std::string raw; std::getline(lines, raw);) {
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            if (line.back() != ']' || line.size() < 3) return std::nullopt;
            in_settings = line.substr(1, line.size() - 2) == PRINT_SETTINGS_GROUP;
            seen_settings = seen_settings || in_settings;
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string_view::npos || eq == 0) return std::nullopt;
        if (in_settings && trim(line.substr(0, eq)) == "printer")
            printer = std::string(trim(line.substr(eq + 1)));
    }
    if (!seen_settings || !printer || printer->empty()) return std::nullopt;
    return printer;
}

std::optional<std::string> read_remembered_printer(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (!in.good() && !in.eof()) return std::nullopt;
    std::string s = std::move(text).str();
    if (!remembered_printer_name(s)) return std::nullopt;
    return s;
}

std::expected<void, std::string> write_remembered_printer(const std::string& path, std::string_view text) {
    const auto folder = std::filesystem::path(path).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
    // a fresh name each time: a writer that died left its own temporary file, never ours
    std::string temp = path + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return std::unexpected(error_text("create", temp));
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            auto why = error_text("write", temp);
            ::close(fd);
            ::unlink(temp.c_str());
            return std::unexpected(why);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        auto why = error_text("write", temp);
        ::unlink(temp.c_str());
        return std::unexpected(why);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto why = error_text("replace", path);
        ::unlink(temp.c_str());
        return std::unexpected(why);
    }
    return {};
}

std::expected<void, std::string> forget_remembered_printer(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(error_text("remove", path));
    return {};
}

PrintRoute print_route(bool remembered) {
    return remembered ? PrintRoute::direct : PrintRoute::dialog;
}

PrintStep after_print(PrintRoute route, PrintOutcome outcome) {
    struct Row {
        PrintRoute route;
        PrintOutcome outcome;
        PrintStep step;
    };
    static const std::array<Row, 6> table{{
        {PrintRoute::dialog, PrintOutcome::printed, {.remember = true}},
        {PrintRoute::dialog, PrintOutcome::failed, {}},
        {PrintRoute::dialog, PrintOutcome::cancelled, {}},
        {PrintRoute::direct, PrintOutcome::printed, {}},
        {PrintRoute::direct, PrintOutcome::failed, {.forget = true, .again = PrintRoute::dialog}},
        {PrintRoute::direct, PrintOutcome::cancelled, {}},
    }};
    for (const auto& row : table)
        if (row.route == route && row.outcome == outcome) return row.step;
    return {};
}

std::optional<std::string> dialog_language(std::string_view lang) {
    // ll, lll, ll_CC: nothing that could reach the environment as something else
    const auto lower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto upper = [](char c) { return c >= 'A' && c <= 'Z'; };
    const auto base = lang.substr(0, lang.find('_'));
    if (base.size() < 2 || base.size() > 3) return std::nullopt;
    for (char c : base)
        if (!lower(c)) return std::nullopt;
    if (base.size() != lang.size()) {
        const auto region = lang.substr(base.size() + 1);
        if (region.size() != 2 || !upper(region[0]) || !upper(region[1])) return std::nullopt;
    }
    return std::string(lang);
}

} // namespace tavrin::framework
