// The feed and the package over HTTP with libcurl, on the calling (worker) thread. TLS is
// checked; redirects may only lead to https; sizes are bounded.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace tavrin::framework {

struct DownloadSink {
    // Once, before the first bytes: the announced length when the server gave one.
    std::function<void(std::optional<std::uint64_t>)> started;
    std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)> bytes;
};

class Transport {
  public:
    virtual ~Transport() = default;
    virtual std::expected<std::string, std::string> fetch(const std::string& url, std::size_t max_bytes) = 0;
    virtual std::expected<void, std::string> download(const std::string& url, std::size_t max_bytes,
                                                      DownloadSink& sink) = 0;
};

class CurlTransport final : public Transport {
  public:
    // `stop` (may be null) ends a transfer at its next chunk.
    explicit CurlTransport(const std::atomic<bool>* stop = nullptr) : stop_(stop) {}
    std::expected<std::string, std::string> fetch(const std::string& url, std::size_t max_bytes) override;
    std::expected<void, std::string> download(const std::string& url, std::size_t max_bytes,
                                              DownloadSink& sink) override;

  private:
    const std::atomic<bool>* stop_;
};

} // namespace tavrin::framework
