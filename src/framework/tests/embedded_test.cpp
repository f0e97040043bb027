#include "framework/embedded.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <thread>

using namespace tavrin::framework;

namespace {

// Compresses in one call into a buffer of the encoder's worst-case size and then cuts the buffer
// to what was written. A failed compression is recorded as a test failure, but the function still
// returns.
std::vector<std::uint8_t> brotli(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Passed in as the room available and handed back as the number of bytes written, so the
    // resize below depends on it.
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT,
                                      text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

// The entries in files view the two vectors instead of owning bytes, so index and wasm must be
// declared first: members are initialised in declaration order. A copied Table would still have
// entries pointing into the vectors of the one it was copied from. The sizes are those of the
// unpacked content; the page text, for example, is 31 characters long.
struct Table {
    std::vector<std::uint8_t> index = brotli("<!doctype html><title>x</title>");
    std::vector<std::uint8_t> wasm = brotli(std::string(1000, '\0'));
    std::vector<EmbeddedFile> files{
        {"/index.html", index, 31},
        {"/vad/ort-wasm-simd-threaded.wasm", wasm, 1000},
    };
};

// Copies the viewed bytes into a string, which lets tests compare pages and search the text of
// error answers alike.
std::string text_of(const Served& s) {
    return std::string(s.body.begin(), s.body.end());
}

TEST(Embedded, ServesStoredFilesDecompressedWithTheirType) {
    Table t;
    EmbeddedStore store(t.files);
    auto page = store.serve("app://app/index.html");
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(text_of(page), "<!doctype html><title>x</title>");
    // With the query and the fragment cut off only "/" is left, and that stands for the start
    // page.
    auto root = store.serve("app://app/?lang=ar#top");
    EXPECT_EQ(root.status, 200);
    auto wasm = store.serve("app://app/vad/ort-wasm-simd-threaded.wasm");
    EXPECT_EQ(wasm.content_type, "application/wasm");
    EXPECT_EQ(wasm.body.size(), 1000u);
}

// A raw entry needs no decoding, so the answer can point straight at the stored bytes. Comparing
// data pointers proves this, where comparing contents would also accept a copy.
TEST(Embedded, RawFilesAreServedInPlaceWithNoCopy) {
    const std::vector<std::uint8_t> model{0, 1, 2, 3, 0xff, 0x80, 7};
    const std::vector<std::uint8_t> empty;
    std::vector<EmbeddedFile> files{
        {"/vad/silero_vad_v5.onnx", model, model.size(), Stored::raw},
        {"/vad/empty.wasm", empty, 0, Stored::raw},
    };
    EmbeddedStore store(files);
    // Two rounds show that the second request is answered from the same bytes as the first, not
    // from something stored in between.
    for (int i = 0; i < 2; ++i) {
        auto s = store.serve("app://app/vad/silero_vad_v5.onnx");
        EXPECT_EQ(s.status, 200);
        EXPECT_EQ(s.content_type, "application/octet-stream");
        EXPECT_EQ(s.body.data(), model.data()); // the program's own bytes, no decoded copy
        EXPECT_EQ(s.body.size(), model.size());
        // There is no decoded buffer to keep alive, so the answer carries no owner.
        EXPECT_EQ(s.keep, nullptr);
    }
    // An empty file is a valid entry and answers 200, not 404 or 500. Only the size is compared,
    // because the data pointer of an empty vector says nothing.
    auto e = store.serve("app://app/vad/empty.wasm");
    EXPECT_EQ(e.status, 200);
    EXPECT_EQ(e.body.size(), 0u);
    // Called directly, decompress hands back a vector of its own even for a raw entry.
    auto copy = decompress(files[0]);
    ASSERT_TRUE(copy);
    EXPECT_EQ(*copy, model);
}

// The entry holds 64 bytes but declares 65. Raw bytes are not decoded, so comparing the two sizes
// is what reveals the mismatch; serve then answers 500 and decompress gives no value.
TEST(Embedded, ARawEntryOfTheWrongSizeIsAnError) {
    const std::vector<std::uint8_t> model(64, 1);
    std::vector<EmbeddedFile> files{{"/vad/silero_vad_v5.onnx", model, 65, Stored::raw}};
    EmbeddedStore store(files);
    auto s = store.serve("app://app/vad/silero_vad_v5.onnx");
    EXPECT_EQ(s.status, 500);
    EXPECT_NE(text_of(s).find("damaged"), std::string::npos);
    EXPECT_EQ(s.cache_control, "no-store");
    EXPECT_FALSE(decompress(files[0]));
}

TEST(Embedded, UnknownPathsAreNotFound) {
    Table t;
    EmbeddedStore store(t.files);
    // Paths have to match an entry exactly: letter case counts, a trailing slash makes another
    // path, a folder has no listing, and ".." is not resolved to reach /index.html.
    for (const char* uri : {"app://app/missing.js", "app://app/INDEX.HTML", "app://app/index.html/",
                            "app://app/vad/", "app://app/../index.html"}) {
        auto s = store.serve(uri);
        EXPECT_EQ(s.status, 404) << uri;
        // An error answer must not be stored, or a page could go on seeing it after the path has
        // become valid.
        EXPECT_EQ(s.cache_control, "no-store") << uri;
    }
}

TEST(Embedded, ADamagedEntryIsAnErrorNotGarbage) {
    Table t;
    // The stream still decodes to 31 bytes, so a declared size of 5 makes the entry count as
    // damaged.
    t.files[0].size = 5;
    EmbeddedStore store(t.files);
    EXPECT_EQ(store.serve("app://app/index.html").status, 500);
    // the failure is kept as well: the same answer again, never a half-decoded file
    auto again = store.serve("app://app/index.html");
    EXPECT_EQ(again.status, 500);
    EXPECT_NE(text_of(again).find("damaged"), std::string::npos);
    EXPECT_EQ(again.cache_control, "no-store");
}

TEST(Embedded, DecodesOnceAndServesTheKeptBytes) {
    Table t;
    EmbeddedStore store(t.files);
    auto first = store.serve("app://app/vad/ort-wasm-simd-threaded.wasm");
    // The query is no part of the lookup, so this request reaches the same entry and the same
    // decoded bytes.
    auto second = store.serve("app://app/vad/ort-wasm-simd-threaded.wasm?again");
    EXPECT_EQ(first.body.data(), second.body.data());
    EXPECT_NE(first.keep, nullptr);
    // the stored bytes are not read again once decoded
    t.wasm.assign(t.wasm.size(), 0xff);
    // The overwrite kept the vector's length and so its buffer, which means the entry still views
    // valid memory. Decoding again would read the 0xff bytes in place of the brotli stream.
    EXPECT_EQ(store.serve("app://app/vad/ort-wasm-simd-threaded.wasm").status, 200);
}

// Eight threads ask for the same entry, none of them decoded before. Equal data pointers show that
// they share one buffer even when the first requests overlap.
TEST(Embedded, ManyThreadsAtOnceGetOneDecodedCopy) {
    const std::string big(1 << 20, 'x');
    auto packed = brotli(big);
    std::vector<EmbeddedFile> files{{"/assets/big-AbCd12_-.wasm", packed, big.size()}};
    EmbeddedStore store(files);
    // Sized before the threads start, so each thread writes an element of its own and no lock is
    // needed. Only the view is kept here, so the decoded bytes must stay alive in the store after
    // each answer is gone.
    std::vector<std::span<const std::uint8_t>> seen(8);
    std::vector<std::thread> threads;
    // The index is captured by value because the loop changes it while earlier threads may still
    // be running.
    for (size_t i = 0; i < seen.size(); ++i)
        threads.emplace_back([&, i] { seen[i] = store.serve("app://app/assets/big-AbCd12_-.wasm").body; });
    // The results may be read only after the joins, which order the threads' writes before the
    // checks.
    for (auto& th : threads)
        th.join();
    for (auto b : seen)
        EXPECT_EQ(b.data(), seen[0].data());
    EXPECT_EQ(seen[0].size(), big.size());
}

// Names come back in page order, once each, and only when a complete src or href value starts with
// /assets/. In the second case a.css is named by the link and again by the image but is listed
// once, ahead of b.js. A data-src attribute, a full https address and a value whose quote is never
// closed give nothing.
TEST(Embedded, TheFilesAPageNames) {
    const struct {
        std::string_view html;
        std::vector<std::string> named;
    } cases[] = {
        // the built page: its icon is no built file; the script comes before the stylesheet
        {R"(<link rel="icon" href="/tavrin-mark.svg" /><script type="module" crossorigin src="/assets/index-B8zDNXpj.js"></script>
    <link rel="stylesheet" crossorigin href="/assets/index-BgtOzR2S.css">)",
         {"/assets/index-B8zDNXpj.js", "/assets/index-BgtOzR2S.css"}},
        {R"(<link rel="stylesheet" href="/assets/a.css"><script src="/assets/b.js"></script><img src="/assets/a.css">)",
         {"/assets/a.css", "/assets/b.js"}},
        {R"(<div data-src="/assets/x.js"></div><a href="https://example.com/assets/y.js">)", {}},
        {R"(<script src="/assets/cut.js)", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(named_assets(c.html), c.named) << c.html;
}

// Decoding ahead covers the start page and the assets its HTML names. The later script is in the
// table but not in the page, so it stays packed until something asks for it.
TEST(Embedded, TheStartPageAndItsFilesAreDecodedAheadAndNothingElse) {
    const std::string page = R"(<script type="module" src="/assets/index-AAAAAAAA.js"></script>)"
                             R"(<link rel="stylesheet" href="/assets/index-BBBBBBBB.css">)";
    const auto index = brotli(page), js = brotli("console.log(1)"), css = brotli("a{}"),
               later = brotli(std::string(5000, 'x'));
    std::vector<EmbeddedFile> files{
        {"/index.html", index, page.size()},
        {"/assets/index-AAAAAAAA.js", js, 14},
        {"/assets/index-BBBBBBBB.css", css, 3},
        {"/assets/Later-CCCCCCCC.js", later, 5000},
    };
    EmbeddedStore store(files);
    // Building the store decodes nothing by itself.
    EXPECT_FALSE(store.is_decoded("/assets/index-AAAAAAAA.js"));
    std::thread ahead([&] { store.decode_start_files(); });
    // a request during it gets the same one copy
    auto early = store.serve("app://app/assets/index-AAAAAAAA.js");
    // The join makes sure the work ahead has finished before is_decoded is asked; without it the
    // checks would race with the thread.
    ahead.join();
    for (auto path : {"/index.html", "/assets/index-AAAAAAAA.js", "/assets/index-BBBBBBBB.css"})
        EXPECT_TRUE(store.is_decoded(path)) << path;
    EXPECT_FALSE(store.is_decoded("/assets/Later-CCCCCCCC.js"));
    EXPECT_EQ(text_of(early), "console.log(1)");
    // The same owner as in the early answer proves that the request and the work ahead did not
    // each leave a copy.
    EXPECT_EQ(store.serve("app://app/assets/index-AAAAAAAA.js").keep, early.keep);
}

// A file is immutable only if it lies directly in /assets/ and its name is a non-empty stem, a
// hyphen, eight characters from letters, digits, "-" and "_", and an extension. The eight are
// counted back from the extension: index-LZfD8-iv.js has LZfD8-iv, while a split at the last
// hyphen would find just "iv". The max-age is in seconds and comes to 365 days.
TEST(Embedded, CacheControlByName) {
    const std::string immutable = "public, max-age=31536000, immutable";
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/assets/index-LZfD8-iv.js", immutable},
        {"/assets/index-MCGnyrak.css", immutable},
        {"/assets/ort-wasm-simd-threaded-Bq1x_9Zk.wasm", immutable},
        {"/assets/a-12345678.onnx", immutable},
        {"/index.html", "no-cache"},
        {"/mark.svg", "no-cache"},
        {"/vad/ort-wasm-simd-threaded.wasm", "no-cache"}, // a public file keeps its name across builds
        {"/assets/index.js", "no-cache"},
        {"/assets/-12345678.js", "no-cache"},
        {"/assets/index_12345678.js", "no-cache"},
        {"/assets/index-1234567.js", "no-cache"},
        {"/assets/index-123456!8.js", "no-cache"},
        {"/assets/sub/index-12345678.js", "no-cache"},
        {"/other/index-12345678.js", "no-cache"},
        {"/assets/index-12345678", "no-cache"},
    };
    for (const auto& [path, want] : cases)
        EXPECT_EQ(cache_control_for(path), want) << path;
    Table t;
    EmbeddedStore store(t.files);
    // The bare root is served as /index.html, so it must be revalidated like that file and must
    // not become immutable.
    EXPECT_EQ(store.serve("app://app/").cache_control, "no-cache");
}

// The extension is compared without regard to case, as a.PNG shows, and is looked for in the last
// path segment only, so the dot in /dir.v2/file does not count. A name without an extension falls
// back to plain bytes.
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

// Scheme and host are dropped, an address with no path at all becomes the start page, and the
// query is cut.
TEST(Embedded, RequestPaths) {
    EXPECT_EQ(request_path("app://app/index.html"), "/index.html");
    EXPECT_EQ(request_path("app://app"), "/index.html");
    EXPECT_EQ(request_path("app://app/assets/x.js?v=1"), "/assets/x.js");
}

} // namespace
