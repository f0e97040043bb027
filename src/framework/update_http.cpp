/*
 * Carries out both transport calls through one shared routine, using a libcurl that is opened at
 * run time. fetch and download each fill a Transfer on their own stack, run() builds an easy
 * handle around it, and on_data receives the body chunk by chunk inside the perform call. A chunk
 * goes either into a string or to the caller's sink. The callback can only abort by returning a
 * short count, so it leaves the reason in the Transfer, and run() reads that before it looks at
 * libcurl's own result code.
 */
#include "framework/update_http.hpp"

#include <curl/curl.h>
#include <dlfcn.h>

#include <memory>
#include <mutex>

namespace tavrin::framework {

namespace {

// libcurl and the TLS, LDAP and SSH libraries it brings cost every start about 20 ms in the dynamic
// linker, for an update check that comes later: it is loaded at the first transfer instead.
struct Curl {
    CURLcode (*global_init)(long);
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
};

constexpr const char* CURL_LIBRARY = "libcurl.so.4";

// F is deduced from the field passed as `out`, so the symbol is cast to the exact signature
// declared in Curl. A missing symbol leaves the field null and gives false.
template <class F> bool find(void* library, const char* name, F& out) {
    out = reinterpret_cast<F>(dlsym(library, name));
    return out != nullptr;
}

std::expected<Curl, std::string> load_curl() {
    void* library = dlopen(CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!library) return std::unexpected(std::string("cannot load ") + CURL_LIBRARY + ": " + dlerror());
    Curl c{};
    // The chain stops at the first symbol that is missing, so dlerror() below still describes that
    // one.
    if (!find(library, "curl_global_init", c.global_init) || !find(library, "curl_easy_init", c.easy_init) ||
        !find(library, "curl_easy_setopt", c.easy_setopt) ||
        !find(library, "curl_easy_perform", c.easy_perform) ||
        !find(library, "curl_easy_getinfo", c.easy_getinfo) ||
        !find(library, "curl_easy_cleanup", c.easy_cleanup) ||
        !find(library, "curl_easy_strerror", c.easy_strerror))
        return std::unexpected(std::string(CURL_LIBRARY) + " lacks a function: " + dlerror());
    // kept loaded for the rest of the process: its global state lives as long
    if (c.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
        return std::unexpected(std::string("cannot start ") + CURL_LIBRARY);
    return c;
}

// Loaded once; a failure is kept too, and every transfer reports it.
const std::expected<Curl, std::string>& curl() {
    // A function-local static is initialised by one thread while others wait, so the global init
    // inside load_curl runs a single time even when two transfers start together.
    static const std::expected<Curl, std::string> loaded = load_curl();
    return loaded;
}

// The cleanup function is known only after loading, so the deleter carries its pointer.
struct EasyCloser {
    void (*cleanup)(CURL*);
    void operator()(CURL* c) const { cleanup(c); }
};

// State shared between run() and on_data for one transfer. Exactly one of `text` and `sink` is
// set: fetch sets the first, download the second. `began` records that the sink has been told the
// length.
struct Transfer {
    CURL* curl = nullptr;
    std::size_t max = 0;
    std::size_t received = 0;
    bool too_large = false;
    bool began = false;
    std::string sink_error;
    const std::atomic<bool>* stop = nullptr;
    DownloadSink* sink = nullptr;
    std::string* text = nullptr;
};

// libcurl passes 1 as the element size, so `n` is the byte count. Any return value other than `n`
// makes libcurl end the transfer with a write error.
size_t on_data(char* data, size_t, size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    if (t->stop && t->stop->load()) return 0;
    // Counted before anything is stored: with a max of 10 and chunks of 6 and 5 bytes, the second
    // makes 11 and is refused, so no more than `max` bytes are ever passed on.
    t->received += n;
    if (t->received > t->max) {
        t->too_large = true;
        return 0;
    }
    if (t->text) {
        t->text->append(data, n);
        return n;
    }
    if (!t->began) {
        t->began = true;
        // The headers are in by the first chunk, so the length can be asked for here. libcurl
        // gives -1 when the server announced none, which the sink sees as nullopt.
        curl_off_t length = -1;
        curl()->easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        if (length > curl_off_t(t->max)) {
            t->too_large = true;
            return 0;
        }
        if (t->sink->started)
            t->sink->started(length >= 0 ? std::optional<std::uint64_t>(std::uint64_t(length))
                                         : std::nullopt);
    }
    auto r = t->sink->bytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n));
    if (!r) {
        t->sink_error = r.error();
        return 0;
    }
    return n;
}

std::expected<void, std::string> run(const std::string& url, Transfer& t) {
    const auto& api = curl();
    if (!api) return std::unexpected("download failed: " + api.error());
    std::unique_ptr<CURL, EasyCloser> easy(api->easy_init(), EasyCloser{api->easy_cleanup});
    if (!easy) return std::unexpected(std::string("cannot start a download"));
    // on_data needs the handle to query the announced length.
    t.curl = easy.get();
    char error[CURL_ERROR_SIZE] = {0};
    CURL* c = easy.get();
    const auto set = api->easy_setopt;
    set(c, CURLOPT_URL, url.c_str());
    set(c, CURLOPT_PROTOCOLS_STR, "https,http");
    set(c, CURLOPT_FOLLOWLOCATION, 1L);
    set(c, CURLOPT_MAXREDIRS, 5L);
    set(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(c, CURLOPT_SSL_VERIFYPEER, 1L);
    set(c, CURLOPT_SSL_VERIFYHOST, 2L);
    set(c, CURLOPT_FAILONERROR, 1L);
    set(c, CURLOPT_NOSIGNAL, 1L);
    set(c, CURLOPT_CONNECTTIMEOUT, 20L);
    // a transfer that stalls for a minute is given up
    set(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(c, CURLOPT_LOW_SPEED_TIME, 60L);
    set(c, CURLOPT_ERRORBUFFER, error);
    set(c, CURLOPT_WRITEFUNCTION, on_data);
    set(c, CURLOPT_WRITEDATA, &t);
    set(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.max));
    const CURLcode code = api->easy_perform(c);
    // An abort from on_data reaches this point as a plain write error, so the specific reasons are
    // tested before the general one. libcurl's own size code covers a length it rejected before
    // any chunk came.
    if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected("too large: " + url);
    if (!t.sink_error.empty()) return std::unexpected(t.sink_error);
    // Tested whatever the result code is: a transfer that finished just as the flag was set is
    // still reported as stopped.
    if (t.stop && t.stop->load()) return std::unexpected(std::string("stopped"));
    if (code != CURLE_OK)
        return std::unexpected("download failed: " +
                               std::string(error[0] ? error : api->easy_strerror(code)));
    // `began` is still false if on_data never ran, so the sink gets its `started` call here, with
    // length 0.
    if (t.sink && !t.began && t.sink->started) t.sink->started(0); // an empty body
    return {};
}

} // namespace

std::expected<std::string, std::string> CurlTransport::fetch(const std::string& url, std::size_t max_bytes) {
    std::string text;
    Transfer t;
    t.max = max_bytes;
    t.stop = stop_;
    t.text = &text;
    // On failure the part already received is dropped with the local string.
    if (auto r = run(url, t); !r) return std::unexpected(r.error());
    return text;
}

std::expected<void, std::string> CurlTransport::download(const std::string& url, std::size_t max_bytes,
                                                         DownloadSink& sink) {
    Transfer t;
    t.max = max_bytes;
    t.stop = stop_;
    t.sink = &sink;
    return run(url, t);
}

} // namespace tavrin::framework
