/*
 * Checks the generated configuration against literals, build settings and the web build on disk.
 * Each test calls generate_context() afresh, so none depends on another or on their order.
 * Literals pin values that must not drift, while whatever varies by build is compared with the
 * compile-time macros.
 */
#include "config/context.hpp"
#include "framework/embedded.hpp"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tavrin;

namespace {

// Cuts the configured URL down to scheme and host, as the policy lists it. For an https URL the
// separator is at index 5, so the search for the path starts at 8, past both slashes. A URL with
// no path is returned whole.
std::string backend_origin() {
    std::string url = TAVRIN_BACKEND_URL_SETTING;
    auto scheme = url.find("://");
    auto slash = url.find('/', scheme + 3);
    return slash == std::string::npos ? url : url.substr(0, slash);
}

TEST(Context, Identity) {
    auto c = config::generate_context();
    EXPECT_EQ(c.product_name, "Tavrin");
    EXPECT_EQ(c.package_name, "tavrin-pos");
    // Compared with the project's own version macro, so raising the version needs no edit here.
    EXPECT_EQ(c.version, TAVRIN_PROJECT_VERSION);
    EXPECT_FALSE(c.identifier.empty());
}

TEST(Context, NamesTheFrameworkUses) {
    auto c = config::generate_context();
    EXPECT_EQ(c.names.scheme, "tavrin");
    EXPECT_EQ(c.names.host, "app");
    // The origin includes the trailing slash.
    EXPECT_EQ(framework::page_origin(c.names), "tavrin://app/");
    EXPECT_EQ(c.names.data_folder, "tavrin");
    EXPECT_EQ(c.names.bridge_handler, "tavrin");
    EXPECT_EQ(c.names.bridge_global, "__TAVRIN_IPC__");
    EXPECT_EQ(c.names.print_dir_variable, "TAVRIN_PRINT_DIR");
    EXPECT_EQ(c.names.capture_variable, "TAVRIN_CAPTURE");
}

TEST(Context, MainWindow) {
    auto c = config::generate_context();
    ASSERT_EQ(c.windows.size(), 1u);
    const auto& w = c.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.page, "index.html");
    EXPECT_EQ(w.title, "تافرين");
    EXPECT_EQ(w.size, (framework::Size{1280, 800}));
    EXPECT_EQ(w.min_size, (framework::Size{900, 600}));
    EXPECT_TRUE(w.maximized);
    EXPECT_TRUE(w.transparent);
    EXPECT_TRUE(w.decorations);
    EXPECT_TRUE(w.resizable);
    EXPECT_FALSE(w.always_on_top);
}

TEST(Context, PolicyTextInOrder) {
    auto c = config::generate_context();
    // Compares the complete string, so a change in directive order, spacing or separators fails
    // too. Only the backend origin varies between builds.
    EXPECT_EQ(c.csp, "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; connect-src 'self' " +
                         backend_origin() +
                         "; img-src 'self' https: data: blob:; style-src 'self' 'unsafe-inline'; "
                         "media-src 'self' data: blob:");
}

TEST(Context, UpdaterSettings) {
    auto c = config::generate_context();
    std::string base = TAVRIN_BACKEND_URL_SETTING;
    // The feed path starts with a slash, so trailing ones are dropped from the base to avoid a
    // double slash in the expected endpoint.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    ASSERT_EQ(c.updater.endpoints.size(), 1u);
    EXPECT_EQ(c.updater.endpoints[0], base + std::string(config::UPDATE_FEED_PATH));
    // Length and alphabet check only the shape of the key, enough to catch a truncated or wrapped
    // value.
    EXPECT_EQ(c.updater.pubkey.size(), 152u);
    EXPECT_EQ(c.updater.pubkey.find_first_not_of(
                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(c.updater.install_mode, "passive");
}

TEST(Context, PagePermissionsNameBothWindows) {
    auto c = config::generate_context();
    ASSERT_EQ(c.capabilities.size(), 1u);
    // The vector comparison is ordered. "assist" is granted here although the configured window
    // list holds only "main".
    EXPECT_EQ(c.capabilities[0].windows, (std::vector<std::string>{"main", "assist"}));
}

TEST(Context, EmbedsEveryFileOfTheWebBuild) {
    auto c = config::generate_context();
    const std::filesystem::path dist = TAVRIN_WEB_DIST;
    // Without a web build there is nothing to compare with, so the test is skipped, not failed.
    if (!std::filesystem::exists(dist / "index.html")) GTEST_SKIP() << "no web build";
    size_t files = 0;
    // Directories add 0 to the sum, so only regular files are counted.
    for (const auto& e : std::filesystem::recursive_directory_iterator(dist))
        files += e.is_regular_file();
    EXPECT_EQ(c.embedded_files.size(), files);
    const auto* index = framework::find_embedded(c.embedded_files, "/index.html");
    // Asserts rather than expects, because the pointer is dereferenced next.
    ASSERT_NE(index, nullptr);
    auto body = framework::decompress(*index);
    ASSERT_TRUE(body);
    EXPECT_NE(std::string(body->begin(), body->end()).find("<html"), std::string::npos);
    EXPECT_EQ(framework::find_embedded(c.embedded_files, "/missing.js"), nullptr);
    EXPECT_EQ(index->encoding, framework::Stored::brotli);
    // the detector's runtime and model are served in place: nothing decodes megabytes while a page waits
    for (const char* path : {"/vad/ort-wasm-simd-threaded.wasm", "/vad/silero_vad_v5.onnx"}) {
        const auto* file = framework::find_embedded(c.embedded_files, path);
        ASSERT_NE(file, nullptr) << path;
        EXPECT_EQ(file->encoding, framework::Stored::raw) << path;
        EXPECT_EQ(file->stored.size(), file->size) << path;
        // The leading slash is removed because joining an absolute path with operator/ would
        // discard dist.
        EXPECT_EQ(file->size, std::filesystem::file_size(dist / std::string(path).substr(1))) << path;
    }
}

} // namespace
