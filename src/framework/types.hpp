// Plain data the framework is configured with and hands back: sizes, window definitions, monitors,
// the embedded file table, update settings, the pages' permissions and the program's names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavrin::framework {

struct Size {
    double width = 0; // logical pixels
    double height = 0;
    bool operator==(const Size&) const = default;
};

struct Position {
    double x = 0; // logical pixels
    double y = 0;
    bool operator==(const Position&) const = default;
};

struct WindowDefinition {
    std::string label;
    std::string page = "index.html"; // a path of the embedded files
    std::string title;
    Size size{800, 600};
    std::optional<Size> min_size;
    bool maximized = false;
    bool transparent = false;
    bool decorations = true;
    bool resizable = true;
    bool always_on_top = false;
    bool visible = true;
    bool focus = true;
};

// A monitor as the window commands see it: full bounds in physical pixels and the scale factor.
struct Monitor {
    std::string name;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    double scale = 1.0;
    bool primary = false;
};

// How a file's bytes are kept in the program. Large binaries that a page loads at once (WebAssembly,
// models) and formats that are compressed already are kept as they are: served from the program's
// own read-only bytes, nothing to decode while a page waits.
enum class Stored { brotli, raw };

struct EmbeddedFile {
    std::string_view path;                // "/index.html"
    std::span<const std::uint8_t> stored; // the bytes as kept in the program
    std::size_t size = 0;                 // served bytes
    Stored encoding = Stored::brotli;
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    std::string pubkey;       // minisign public key, base64
    std::string install_mode; // "passive"
};

struct Capability {
    std::string identifier;
    std::vector<std::string> windows;     // labels
    std::vector<std::string> permissions; // framework permission identifiers
};

struct CspDirective {
    std::string name;
    std::vector<std::string> sources;
};

// What the framework calls the program's own things. The defaults are neutral; the program's
// configuration gives its own names.
struct AppNames {
    std::string scheme = "app"; // pages are served at <scheme>://<host>/
    std::string host = "app";
    std::string data_folder = "app";           // the web views' data under the user's data and cache folders
    std::string bridge_handler = "ipc";        // window.webkit.messageHandlers.<bridge_handler>
    std::string bridge_global = "__APP_IPC__"; // the page's bridge object on window
    std::string print_dir_variable; // environment variable: when set, prints go to numbered PDFs there
    // environment variable: "system" keeps the system's microphones under automation, which
    // otherwise gets WebKit's mock capture devices (tests that play speech into a sound server)
    std::string capture_variable;
    std::string program = "app"; // the executable's name: bin/<program>, update folders "<program>-<version>"
};

// "<scheme>://<host>/"
std::string page_origin(const AppNames& names);

// Whether the web views get mock capture devices: under automation, unless the capture variable's
// value (null when unset) asks for the system's.
bool uses_mock_capture(bool automation, const char* capture_value);

// Whether the program asks WebKit to paint on the CPU: when the machine has no GPU to render with (no DRM
// render node, so its GPU painting runs on a software OpenGL) and the painting variable's value
// (null when unset) does not already say how.
bool asks_cpu_painting(bool has_render_node, const char* cpu_rendering_value);

struct AppConfig {
    AppNames names;
    std::string product_name;
    std::string package_name;
    std::string version;
    std::string identifier;
    std::vector<WindowDefinition> windows;
    std::vector<CspDirective> csp_directives;
    std::string csp; // the directives joined, as served
    UpdaterSettings updater;
    std::vector<Capability> capabilities;
    std::span<const EmbeddedFile> embedded_files;
};

// "default-src 'self'; script-src ..." in the given order.
std::string join_csp(const std::vector<CspDirective>& directives);

} // namespace tavrin::framework
