/*
 * Checks the affinity count and how a worker pool shares work between its caller and its helpers.
 * The caller counts as one member of the pool, so a pool of four has three helpers to give. The
 * pool tests count helper runs in atomics and read them straight after run returns, which holds
 * only if run waits for its helpers.
 */
#include "media/pool.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <set>
#include <thread>

using tavrin::media::affinity_cpu_count;
using tavrin::media::WorkerPool;

TEST(Affinity, CountsOnlyTheCpusThisThreadMayUse) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
    const unsigned all = affinity_cpu_count();
    EXPECT_EQ(all, unsigned(CPU_COUNT(&saved)));
    int first = -1;
    for (int i = 0; i < CPU_SETSIZE && first < 0; ++i)
        if (CPU_ISSET(i, &saved)) first = i;
    // Pins the thread to the first CPU of its own saved mask; the expected count drops to 1
    // whatever the machine has.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    EXPECT_EQ(affinity_cpu_count(), 1u);
    // Restored because threads started by later tests inherit this mask.
    ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(affinity_cpu_count(), all);
}

TEST(Pool, ThreadsAreMadeOnceAndHelpersNeverExceedTheAsked) {
    WorkerPool pool(4);
    EXPECT_EQ(pool.size(), 4u);
    std::set<std::thread::id> seen;
    std::mutex m;
    for (int round = 0; round < 50; ++round) {
        for (unsigned asked : {0u, 1u, 2u, 3u, 9u}) {
            std::atomic<unsigned> ran{0};
            auto help = [&]() noexcept {
                ++ran;
                std::lock_guard lock(m);
                seen.insert(std::this_thread::get_id());
            };
            bool own = false;
            pool.run(asked, help, [&]() noexcept { own = true; });
            EXPECT_TRUE(own);
            // With 4 in the pool, asking for 2 gives 2 and asking for 9 gives min(9, 3) = 3.
            EXPECT_EQ(ran.load(), std::min(asked, 3u)) << asked;
        }
    }
    // The same three workers every time: none started per call.
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen.count(std::this_thread::get_id()), 0u);
}

TEST(Pool, OfOneRunsEverythingOnTheCaller) {
    WorkerPool pool(1);
    std::atomic<unsigned> ran{0};
    pool.run(
        5, [&]() noexcept { ++ran; }, [&]() noexcept {});
    EXPECT_EQ(ran.load(), 0u);
}

TEST(Pool, CallsFromSeveralThreadsAtOnceAllFinish) {
    // Two captures at once: the second finds the workers busy and gets fewer (or no) helpers;
    // each still returns only when its own helpers are done.
    WorkerPool pool(3);
    std::atomic<unsigned> total{0};
    std::vector<std::jthread> callers;
    for (int t = 0; t < 4; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::atomic<unsigned> mine{0};
                bool own = false;
                pool.run(
                    2,
                    [&]() noexcept {
                        ++mine;
                        ++total;
                    },
                    [&]() noexcept { own = true; });
                EXPECT_TRUE(own);
                EXPECT_LE(mine.load(), 2u);
            }
        });
    // Clearing joins the jthreads, so total is final when read. Its ceiling is 4 callers x 200
    // runs x 2 helpers = 1600.
    callers.clear();
    EXPECT_LE(total.load(), 4u * 200u * 2u);
}
