#include "framework/update_http.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tavrin::framework {

namespace {

struct EasyCloser {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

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

size_t on_data(char* data, size_t, size_t n, void* p) {
    auto* t = static_cast<Transfer*>(p);
    if (t->stop && t->stop->load()) return 0;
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
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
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
    global_init();
    std::unique_ptr<CURL, EasyCloser> curl(curl_easy_init());
    if (!curl) return std::unexpected(std::string("cannot start a download"));
    t.curl = curl.get();
    char error[CURL_ERROR_SIZE] = {0};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 20L);
    // a transfer that stalls for a minute is given up
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, curl_off_t(t.max));
    const CURLcode code = curl_easy_perform(c);
    if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) return std::unexpected("too large: " + url);
    if (!t.sink_error.empty()) return std::unexpected(t.sink_error);
    if (t.stop && t.stop->load()) return std::unexpected(std::string("stopped"));
    if (code != CURLE_OK)
        return std::unexpected("download failed: " +
                               std::string(error[0] ? error : curl_easy_strerror(code)));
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
