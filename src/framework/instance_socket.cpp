#include "framework/instance_socket.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

namespace tavrin::framework {

namespace {

using Clock = std::chrono::steady_clock;

struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

std::string errno_text(int e) {
    return std::strerror(e);
}

std::expected<sockaddr_un, std::string> unix_address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof a.sun_path) return std::unexpected("socket path too long: " + path);
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

int remaining_ms(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

// Waits for `events` on `fd` until the deadline; false on timeout or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
    for (;;) {
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r > 0) return true;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
}

} // namespace

HandOverResult hand_over(const std::string& path, const SecondStart& notice,
                         std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    auto address = unix_address(path);
    if (!address) return {HandOver::failed, address.error()};
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock.fd < 0) return {HandOver::failed, "socket: " + errno_text(errno)};
    int rc;
    do {
        rc = ::connect(sock.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int e = errno;
        if (e == ENOENT || e == ECONNREFUSED) return {HandOver::nobody, errno_text(e)};
        if (e != EINPROGRESS) // EAGAIN: the owner's queue is full, it is alive
            return {HandOver::no_answer, "connect: " + errno_text(e)};
        if (!wait_for(sock.fd, POLLOUT, deadline)) return {HandOver::no_answer, "connect timed out"};
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(sock.fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == ECONNREFUSED) return {HandOver::nobody, errno_text(err)};
        if (err != 0) return {HandOver::no_answer, "connect: " + errno_text(err)};
    }
    const std::string line = encode_notice(notice);
    std::size_t sent = 0;
    while (sent < line.size()) {
        ssize_t n = ::send(sock.fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && wait_for(sock.fd, POLLOUT, deadline))
            continue;
        return {HandOver::no_answer, n < 0 ? "send: " + errno_text(errno) : "send timed out"};
    }
    std::string ack;
    while (ack.size() < 3) {
        if (!wait_for(sock.fd, POLLIN, deadline)) return {HandOver::no_answer, "no answer within the time"};
        char buf[8];
        ssize_t n = ::recv(sock.fd, buf, sizeof buf, 0);
        if (n > 0) {
            ack.append(buf, std::size_t(n));
            continue;
        }
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        return {HandOver::no_answer, "the connection closed without an answer"};
    }
    if (ack.compare(0, 3, "ok\n") != 0) return {HandOver::no_answer, "an unexpected answer"};
    return {HandOver::delivered, {}};
}

std::expected<std::unique_ptr<InstanceServer>, std::string>
InstanceServer::listen(const std::string& path, OnNotice on_notice, std::chrono::milliseconds line_timeout) {
    auto address = unix_address(path);
    if (!address) return std::unexpected(address.error());
    Fd sock(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (sock.fd < 0) return std::unexpected("socket: " + errno_text(errno));
    if (::bind(sock.fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return std::unexpected("cannot listen on " + path + ": " + errno_text(errno));
    ::chmod(path.c_str(), 0600);
    if (::listen(sock.fd, 16) != 0) {
        const int e = errno;
        ::unlink(path.c_str());
        return std::unexpected("cannot listen on " + path + ": " + errno_text(e));
    }
    int wake[2];
    if (::pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int e = errno;
        ::unlink(path.c_str());
        return std::unexpected("pipe: " + errno_text(e));
    }
    std::unique_ptr<InstanceServer> server(new InstanceServer);
    server->path_ = path;
    server->on_notice_ = std::move(on_notice);
    server->line_timeout_ = line_timeout;
    server->listen_fd_ = sock.release();
    server->wake_[0] = wake[0];
    server->wake_[1] = wake[1];
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) server->inode_ = st.st_ino;
    server->thread_ = std::thread([s = server.get()] { s->serve(); });
    return server;
}

InstanceServer::~InstanceServer() {
    if (wake_[1] >= 0) {
        char c = 1;
        (void)!::write(wake_[1], &c, 1);
    }
    if (thread_.joinable()) thread_.join();
    // only our own socket file goes: a later instance may have bound its own under this name
    struct stat st {};
    if (!path_.empty() && ::stat(path_.c_str(), &st) == 0 && st.st_ino == inode_) ::unlink(path_.c_str());
    for (int fd : {listen_fd_, wake_[0], wake_[1]})
        if (fd >= 0) ::close(fd);
}

void InstanceServer::serve() {
    struct Client {
        std::string line;
        Clock::time_point deadline;
    };
    constexpr std::size_t MAX_CLIENTS = 32;
    std::map<int, Client> clients;
    auto drop = [&clients](int fd) {
        ::close(fd);
        clients.erase(fd);
    };
    for (;;) {
        std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
        auto now = Clock::now();
        int timeout = -1;
        for (auto& [fd, c] : clients) {
            fds.push_back({fd, POLLIN, 0});
            int left = remaining_ms(c.deadline);
            timeout = timeout < 0 ? left : std::min(timeout, left);
        }
        int r = ::poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno != EINTR) return;
        if (fds[0].revents) return;
        now = Clock::now();
        if (fds[1].revents & POLLIN) {
            for (;;) {
                int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd < 0) break;
                if (clients.size() >= MAX_CLIENTS) {
                    ::close(fd); // a flood of connections: the newest wait for none
                    continue;
                }
                clients[fd] = Client{{}, now + line_timeout_};
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            const int fd = fds[i].fd;
            auto it = clients.find(fd);
            if (it == clients.end()) continue;
            Client& c = it->second;
            bool closed = false;
            if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                for (;;) {
                    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                    if (n > 0) {
                        c.line.append(buf, std::size_t(n));
                        if (c.line.size() > NOTICE_MAX_BYTES || c.line.find('\n') != std::string::npos) break;
                        continue;
                    }
                    if (n < 0 && errno == EINTR) continue;
                    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
                    closed = true; // end of stream or an error
                    break;
                }
            }
            const auto newline = c.line.find('\n');
            if (newline != std::string::npos) {
                auto notice = decode_notice(std::string_view(c.line).substr(0, newline + 1));
                if (notice) {
                    if (on_notice_) on_notice_(std::move(*notice));
                    (void)::send(fd, "ok\n", 3, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                drop(fd);
            } else if (closed || c.line.size() > NOTICE_MAX_BYTES || Clock::now() >= c.deadline) {
                drop(fd);
            }
        }
        // deadlines of clients that sent nothing at all
        now = Clock::now();
        for (auto it = clients.begin(); it != clients.end();) {
            if (now >= it->second.deadline) {
                ::close(it->first);
                it = clients.erase(it);
            } else {
                ++it;
            }
        }
    }
}

std::expected<std::unique_ptr<InstanceServer>, std::string>
claim_instance_socket(const std::string& path, const SecondStart& notice, InstanceServer::OnNotice on_notice,
                      InstanceTimeouts timeouts) {
    // the check and the bind happen under one lock (the kernel drops it if the holder dies)
    Fd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (lock.fd >= 0)
        while (::flock(lock.fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    std::string why;
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto r = hand_over(path, notice, timeouts.hand_over);
        if (r.outcome == HandOver::delivered) return nullptr;
        if (r.outcome == HandOver::failed) return std::unexpected(r.detail);
        if (r.outcome == HandOver::no_answer)
            return std::unexpected("another instance is running but did not take the start (" + r.detail +
                                   "); not starting a second one");
        // nobody accepts there: what is left is a socket file of an ended run
        ::unlink(path.c_str());
        auto server = InstanceServer::listen(path, on_notice, timeouts.line);
        if (server) return std::move(*server);
        why = server.error();
        ::usleep(100 * 1000);
    }
    return std::unexpected(why);
}

} // namespace tavrin::framework
