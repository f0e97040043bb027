#include "framework/embedded.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

using namespace tavrin::framework;

namespace {

std::vector<std::uint8_t> brotli(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                      text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

struct Table {
    std::vector<std::uint8_t> index = brotli("<!doctype html><title>x</title>");
    std::vector<std::uint8_t> wasm = brotli(std::string(1000, '\0'));
    std::vector<EmbeddedFile> files{
        {"/index.html", index, 31},
        {"/vad/ort-wasm-simd-threaded.wasm", wasm, 1000},
    };
};

TEST(Embedded, ServesStoredFilesDecompressedWithTheirType) {
    Table t;
    auto page = serve(t.files, "app://app/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(std::string(page.body.begin(), page.body.end()), "<!doctype html><title>x</title>");
    auto root = serve(t.files, "app://app/?lang=ar#top");
    EXPECT_EQ(root.status, 200);
    auto wasm = serve(t.files, "app://app/vad/ort-wasm-simd-threaded.wasm");
    EXPECT_EQ(wasm.content_type, "application/wasm");
    EXPECT_EQ(wasm.body.size(), 1000u);
}

TEST(Embedded, UnknownPathsAreNotFound) {
    Table t;
    for (const char* uri : {"app://app/missing.js", "app://app/INDEX.HTML", "app://app/index.html/",
                            "app://app/vad/", "app://app/../index.html"}) {
        EXPECT_EQ(serve(t.files, uri).status, 404) << uri;
    }
}

TEST(Embedded, ADamagedEntryIsAnErrorNotGarbage) {
    Table t;
    t.files[0].size = 5;
    EXPECT_EQ(serve(t.files, "app://app/index.html").status, 500);
}

TEST(Embedded, ContentTypesByExtension) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/a.js", "text/javascript; charset=utf-8"},
        {"/vad/ort.mjs", "text/javascript; charset=utf-8"},
        {"/a.css", "text/css; charset=utf-8"},
        {"/mark.svg", "image/svg+xml"},
        {"/vad/silero_vad_v5.onnx", "application/octet-stream"},
        {"/a.json", "application/json"},
        {"/a.PNG", "image/png"},
        {"/f.woff2", "font/woff2"},
        {"/noext", "application/octet-stream"},
        {"/dir.v2/file", "application/octet-stream"},
    };
    for (const auto& [path, type] : cases)
        EXPECT_EQ(content_type_for(path), type) << path;
}

TEST(Embedded, RequestPaths) {
    EXPECT_EQ(request_path("app://app/index.html"), "/index.html");
    EXPECT_EQ(request_path("app://app"), "/index.html");
    EXPECT_EQ(request_path("app://app/assets/x.js?v=1"), "/assets/x.js");
}

} // namespace
