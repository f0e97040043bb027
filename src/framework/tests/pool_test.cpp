#include "framework/pool.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace tavrin::framework;
using namespace std::chrono_literals;

namespace {

// Polls `done` (a condition, not a fixed sleep) for at most `bound`.
template <class F> bool eventually(F done, std::chrono::milliseconds bound = 5s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(WorkerPool, EveryJobRuns) {
    std::atomic<int> ran{0};
    {
        WorkerPool pool(4);
        for (int i = 0; i < 1000; ++i)
            pool.submit([&] { ran.fetch_add(1); });
        ASSERT_TRUE(eventually([&] { return pool.idle(); }));
        EXPECT_TRUE(pool.stop(1s));
    }
    EXPECT_EQ(ran.load(), 1000);
}

TEST(WorkerPool, AThrowingJobDoesNotEndItsWorker) {
    WorkerPool pool(1);
    std::atomic<int> ran{0};
    pool.submit([] { throw std::runtime_error("boom"); });
    pool.submit([&] { ran = 1; });
    ASSERT_TRUE(eventually([&] { return ran == 1; }));
    EXPECT_TRUE(pool.stop(1s));
}

TEST(WorkerPool, RunningJobsAreToldAtStop) {
    WorkerPool pool(2);
    std::atomic<bool> started{false};
    pool.submit([&, token = pool.stop_token()] {
        started = true;
        while (!token.stop_requested())
            std::this_thread::sleep_for(1ms);
    });
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    EXPECT_TRUE(pool.stop(5s)); // the job saw the stop and ended
    pool.submit([] { FAIL() << "a job submitted after the stop ran"; });
}

TEST(WorkerPool, AJobStillRunningAtExitKeepsWhatItUses) {
    // what the job reaches lives in a shared state the test keeps; the pool's own state must
    // outlive the pool object itself (ASan would report a use after free otherwise)
    std::promise<void> release;
    auto released = release.get_future().share();
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool> started{false};
    auto pool = std::make_unique<WorkerPool>(2);
    pool->submit([&started, released, finished] {
        started = true;
        released.wait(); // ignores the stop: a long action that cannot be cut
        finished->store(true);
    });
    pool->submit([] {}); // queued behind nothing, or dropped at stop: either is fine
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(pool->stop(50ms)); // bounded: it did not wait for the job
    EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
    pool.reset(); // frees nothing the running job touches
    release.set_value();
    EXPECT_TRUE(eventually([&] { return finished->load(); }));
    // give the worker the moment it needs to leave its loop and drop the shared state
    std::this_thread::sleep_for(20ms);
}

} // namespace
