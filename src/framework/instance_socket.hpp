// Single instance without a session bus: the running instance listens on a Unix socket in the
// runtime folder; a second start connects, sends its notice as one line and waits for "ok".
//
// A connection that sends no full line within a short time is closed, and every connection is
// served at once beside the others, so silent clients never hold up a real hand-over. A socket
// file is taken over only when nobody accepts connections on it: an instance that accepts but
// does not answer is still running, and a second one must not start beside it.
#pragma once

#include "framework/single_instance.hpp"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>
#include <thread>

namespace tavrin::framework {

inline constexpr std::chrono::milliseconds NOTICE_LINE_TIMEOUT{2000};
inline constexpr std::chrono::milliseconds HAND_OVER_TIMEOUT{5000};
inline constexpr std::size_t NOTICE_MAX_BYTES = 1 << 20;

enum class HandOver {
    delivered, // the running instance took the notice
    nobody,    // no socket there, or nobody accepts on it (left over from an ended run)
    no_answer, // an instance accepts connections but did not take the notice in time
    failed,    // this start could not even try (a path too long, no socket left)
};

struct HandOverResult {
    HandOver outcome = HandOver::nobody;
    std::string detail; // why, for the message of a failed hand-over
};

HandOverResult hand_over(const std::string& path, const SecondStart& notice,
                         std::chrono::milliseconds timeout = HAND_OVER_TIMEOUT);

class InstanceServer {
  public:
    // Called on the server's own thread for every notice a second start sends.
    using OnNotice = std::function<void(SecondStart)>;

    static std::expected<std::unique_ptr<InstanceServer>, std::string>
    listen(const std::string& path, OnNotice on_notice,
           std::chrono::milliseconds line_timeout = NOTICE_LINE_TIMEOUT);
    ~InstanceServer(); // stops serving and removes its own socket file
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    const std::string& path() const { return path_; }

  private:
    InstanceServer() = default;
    void serve();
    std::string path_;
    OnNotice on_notice_;
    std::chrono::milliseconds line_timeout_{};
    int listen_fd_ = -1;
    int wake_[2] = {-1, -1};
    ino_t inode_ = 0;
    std::thread thread_;
};

struct InstanceTimeouts {
    std::chrono::milliseconds hand_over = HAND_OVER_TIMEOUT;
    std::chrono::milliseconds line = NOTICE_LINE_TIMEOUT;
};

// Under a lock beside the socket (two starts at one moment must not both bind): hands the notice
// to the running instance (answers null), or becomes it (answers its server). An instance that
// runs but did not take the notice answers an error; its socket is left alone.
std::expected<std::unique_ptr<InstanceServer>, std::string>
claim_instance_socket(const std::string& path, const SecondStart& notice, InstanceServer::OnNotice on_notice,
                      InstanceTimeouts timeouts = {});

} // namespace tavrin::framework
