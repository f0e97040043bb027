/*
 * Checks how a second start of the program finds the first over a Unix socket and hands it its
 * arguments. claim_instance_socket gives a server to the start that owns the path, a null pointer
 * to one that has handed over, and an error when neither is possible. The tests also use
 * InstanceServer::listen and hand_over separately, and raw sockets play clients and owners that
 * misbehave. Timeouts are kept short because several tests wait for them to run out.
 */
#include "framework/instance_socket.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

using namespace tavrin::framework;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The process id and a clock reading make the folder's name, so tests running side by side do not
// share a socket. Tests declare it before the server, which means it is destroyed after it and the
// server can still remove its socket file.
struct Folder {
    fs::path dir;
    Folder() {
        dir = fs::temp_directory_path() /
              ("instance-test-" + std::to_string(::getpid()) + "-" +
               std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(dir);
    }
    ~Folder() { fs::remove_all(dir); }
    std::string socket() const { return (dir / "app.instance").string(); }
};

// A raw client that connects and says nothing.
int connect_silently(const std::string& path) {
    // The caller owns the descriptor that is returned and has to close it.
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The structure starts zeroed and the last byte is left alone, so the path is always
    // terminated.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0) << std::strerror(errno);
    return fd;
}

// A socket bound (and listening, when asked) by no instance of ours: a hung owner, or a file of
// an ended run.
int bind_raw(const std::string& path, bool listening) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    // Binding creates the socket file, and closing the descriptor does not remove it. That is how
    // a test gets the leftover of an ended run.
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    if (listening) {
        EXPECT_EQ(::listen(fd, 4), 0);
    }
    return fd;
}

// The server works beside the test's thread, since hand_over blocks that thread while it waits for
// the answer; hence the mutex. The sink holds a pointer to this object, so it must be declared
// before the server that calls it.
struct Notices {
    std::mutex mutex;
    std::vector<SecondStart> got;
    InstanceServer::OnNotice sink() {
        return [this](SecondStart n) {
            std::lock_guard lock(mutex);
            got.push_back(std::move(n));
        };
    }
    std::size_t size() {
        std::lock_guard lock(mutex);
        return got.size();
    }
};

const SecondStart SECOND{{"/usr/bin/app", "--other"}, "/home/u"};

TEST(InstanceSocket, TheFirstStartListensAndTheSecondHandsOver) {
    Folder f;
    Notices notices;
    auto first = claim_instance_socket(f.socket(), {{"/usr/bin/app"}, "/"}, notices.sink());
    ASSERT_TRUE(first) << first.error();
    // Two layers are checked: the claim succeeded, and it gave a server instead of the null that
    // means "handed over".
    ASSERT_NE(*first, nullptr);
    auto second = claim_instance_socket(f.socket(), SECOND, nullptr);
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, nullptr); // handed over: this start ends
    // No wait is needed because the notice must have reached the sink before the second start got
    // its answer.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.got[0], SECOND);
    struct stat st {};
    ASSERT_EQ(::stat(f.socket().c_str(), &st), 0);
    // Only the permission bits are compared: the owner may read and write, nobody else may do
    // anything.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    first->reset();
    EXPECT_FALSE(fs::exists(f.socket())) << "the instance's socket goes with it";
}

TEST(InstanceSocket, SilentConnectionsHoldUpNobody) {
    Folder f;
    Notices notices;
    auto first = InstanceServer::listen(f.socket(), notices.sink(), 300ms);
    ASSERT_TRUE(first) << first.error();
    std::vector<int> silent;
    for (int i = 0; i < 4; ++i)
        silent.push_back(connect_silently(f.socket()));
    const auto before = std::chrono::steady_clock::now();
    auto r = hand_over(f.socket(), SECOND, 2s);
    EXPECT_EQ(r.outcome, HandOver::delivered) << r.detail;
    // The limit lies below the 300 ms line timeout. A server that read its connections one after
    // another would first sit out a silent one and miss it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, 250ms) << "served beside the silent ones";
    // a connection that sends no full line in time is closed by the instance
    for (int fd : silent) {
        char c;
        // recv blocks until the other side closes and then returns 0, so this waits for the
        // server's timeout without a sleep.
        EXPECT_EQ(::recv(fd, &c, 1, 0), 0) << "closed after the line timeout";
        ::close(fd);
    }
    EXPECT_EQ(notices.size(), 1u);
}

TEST(InstanceSocket, AHalfLineIsCutAtTheTimeout) {
    Folder f;
    Notices notices;
    auto first = InstanceServer::listen(f.socket(), notices.sink(), 200ms);
    ASSERT_TRUE(first);
    int fd = connect_silently(f.socket());
    // Nine bytes with no line break: a notice has begun but is never complete. MSG_NOSIGNAL turns
    // a closed peer into an error instead of a signal that would end the test program.
    ASSERT_EQ(::send(fd, "{\"args\":[", 9, MSG_NOSIGNAL), 9);
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0);
    ::close(fd);
    EXPECT_EQ(notices.size(), 0u);
}

TEST(InstanceSocket, AStaleSocketWithNoOwnerIsTakenOver) {
    Folder f;
    ::close(bind_raw(f.socket(), false)); // the file stays, nobody accepts on it
    ASSERT_TRUE(fs::exists(f.socket()));
    // Connecting to a file nobody listens on is refused at once, and this outcome is what allows
    // the path to be taken over.
    EXPECT_EQ(hand_over(f.socket(), SECOND, 1s).outcome, HandOver::nobody);
    Notices notices;
    auto claimed = claim_instance_socket(f.socket(), SECOND, notices.sink());
    ASSERT_TRUE(claimed) << claimed.error();
    ASSERT_NE(*claimed, nullptr);
    EXPECT_EQ(hand_over(f.socket(), SECOND, 1s).outcome, HandOver::delivered);
}

TEST(InstanceSocket, AnOwnerThatAcceptsButDoesNotAnswerIsNeverReplaced) {
    Folder f;
    // The kernel completes connections into the listen queue without any accept call, so the
    // client connects and then waits for an answer that never comes.
    const int hung = bind_raw(f.socket(), true); // accepts (the kernel's queue), never reads
    struct stat before {};
    ASSERT_EQ(::stat(f.socket().c_str(), &before), 0);
    const auto start = std::chrono::steady_clock::now();
    // Short limits keep the wait for the silent owner brief; the test allows two seconds in all.
    auto claimed = claim_instance_socket(f.socket(), SECOND, nullptr, {300ms, 300ms});
    ASSERT_FALSE(claimed) << "a second instance would run beside the first";
    EXPECT_NE(claimed.error().find("another instance is running"), std::string::npos) << claimed.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    struct stat after {};
    ASSERT_EQ(::stat(f.socket().c_str(), &after), 0) << "the live socket was unlinked";
    // The same inode shows that the file was not removed and made anew, which its mere existence
    // would not.
    EXPECT_EQ(after.st_ino, before.st_ino);
    ::close(hung);
}

TEST(InstanceSocket, APathTooLongIsAnErrorOfItsOwn) {
    // The path comes to 214 characters, more than the address structure of a Unix socket can hold.
    const std::string path = "/tmp/" + std::string(200, 'x') + ".instance";
    // The outcome must not be "nobody", since that would stand for a path free to claim.
    EXPECT_EQ(hand_over(path, SECOND, 100ms).outcome, HandOver::failed);
    auto claimed = claim_instance_socket(path, SECOND, nullptr);
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().find("another instance"), std::string::npos) << claimed.error();
    EXPECT_NE(claimed.error().find("too long"), std::string::npos) << claimed.error();
}

TEST(InstanceSocket, MalformedNoticesAreDroppedAndTheInstanceGoesOn) {
    Folder f;
    Notices notices;
    auto first = InstanceServer::listen(f.socket(), notices.sink(), 500ms);
    ASSERT_TRUE(first);
    int fd = connect_silently(f.socket());
    ASSERT_EQ(::send(fd, "not json\n", 9, MSG_NOSIGNAL), 9);
    char c;
    EXPECT_EQ(::recv(fd, &c, 1, 0), 0); // closed without "ok"
    ::close(fd);
    // The bad line cost only its own connection: the next notice is delivered, and it is the only
    // one counted.
    EXPECT_EQ(hand_over(f.socket(), SECOND, 1s).outcome, HandOver::delivered);
    EXPECT_EQ(notices.size(), 1u);
}

} // namespace
