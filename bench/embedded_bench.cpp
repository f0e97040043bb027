// Times serving the embedded interface files: the largest file of this build and a synthetic
// 10 MB asset (a model or WebAssembly file of that size), in brotli and kept as it is. For each:
// decoding it per request (what every load cost before files were kept), its first request
// through EmbeddedStore (decoded there, or served in place), and every later request. Prints one
// "name value" line per figure.
//   embedded_bench [runs] [--write PATH]   (--write also saves the synthetic asset, for the build bench)
#include "config/context.hpp"
#include "framework/embedded.hpp"

#include <brotli/encode.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace tavrin::framework;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point a) {
    return std::chrono::duration<double, std::milli>(Clock::now() - a).count();
}

double median_ms(int runs, const std::function<void()>& fn) {
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        auto a = Clock::now();
        fn();
        t.push_back(ms_since(a));
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

// Something that compresses about as well as a WebAssembly or model file (2-3x): short tokens
// from a vocabulary, mixed with noise. Fixed seed: the same bytes every run.
std::vector<std::uint8_t> synthetic_asset(std::size_t size) {
    std::mt19937 rng(20261231);
    std::vector<std::vector<std::uint8_t>> vocabulary(4096);
    for (std::size_t i = 0; i < vocabulary.size(); ++i) {
        vocabulary[i].resize(3 + i % 13);
        for (auto& b : vocabulary[i])
            b = std::uint8_t(rng());
    }
    std::vector<std::uint8_t> out;
    out.reserve(size + 16);
    while (out.size() < size) {
        if (rng() % 10 < 3) {
            for (int i = 0; i < 4; ++i)
                out.push_back(std::uint8_t(rng()));
        } else {
            const auto& t = vocabulary[rng() % vocabulary.size()];
            out.insert(out.end(), t.begin(), t.end());
        }
    }
    out.resize(size);
    return out;
}

std::vector<std::uint8_t> compress(const std::vector<std::uint8_t>& data, int quality) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()));
    size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(), data.data(),
                               &size, out.data())) {
        std::fprintf(stderr, "brotli failed\n");
        std::exit(1);
    }
    out.resize(size);
    return out;
}

void figures(const char* name, const EmbeddedFile& file, int runs) {
    const std::string uri = "tavrin://app" + std::string(file.path);
    std::printf("%s_file %s\n%s_bytes %zu\n%s_stored_bytes %zu\n", name, std::string(file.path).c_str(), name,
                file.size, name, file.stored.size());
    // before: every request decoded the file again (a raw file: copied)
    std::printf("%s_decode_per_request_ms %.3f\n", name, median_ms(std::max(5, runs / 20), [&] {
                    if (!decompress(file)) std::exit(1);
                }));
    EmbeddedStore store({&file, 1});
    auto a = Clock::now();
    if (store.serve(uri).status != 200) std::exit(1);
    std::printf("%s_first_request_ms %.3f\n", name, ms_since(a));
    std::printf("%s_later_request_us %.2f\n", name, 1000 * median_ms(runs, [&] {
                                                        if (store.serve(uri).body.size() != file.size)
                                                            std::exit(1);
                                                    }));
}

} // namespace

int main(int argc, char** argv) {
    int runs = 1000;
    const char* write_to = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--write") == 0 && i + 1 < argc)
            write_to = argv[++i];
        else
            runs = std::max(1, std::atoi(argv[i]));
    }

    auto files = tavrin::config::generate_context().embedded_files;
    if (files.empty()) {
        std::printf("# no embedded files in this build\n");
    } else {
        const auto largest = std::max_element(files.begin(), files.end(),
                                              [](const auto& x, const auto& y) { return x.size < y.size; });
        figures("largest", *largest, runs);
    }

    const auto data = synthetic_asset(10u << 20);
    if (write_to) {
        FILE* f = std::fopen(write_to, "wb");
        if (!f || std::fwrite(data.data(), 1, data.size(), f) != data.size() || std::fclose(f) != 0) {
            std::fprintf(stderr, "cannot write %s\n", write_to);
            return 1;
        }
    }
    // quality 9 rather than the build's 11 (seconds instead of half a minute); decoding costs about
    // the same at either
    const auto packed = compress(data, 9);
    const EmbeddedFile synthetic{"/assets/model-AbCd1234.wasm", packed, data.size()};
    figures("synthetic_10mb", synthetic, runs);
    // the same asset kept as it is, as the build keeps WebAssembly and models: served in place
    const EmbeddedFile synthetic_raw{"/assets/model-AbCd1234.wasm", data, data.size(), Stored::raw};
    figures("synthetic_10mb_raw", synthetic_raw, runs);
    return 0;
}
