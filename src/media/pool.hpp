// The worker threads of the image work: made once, sized by the CPUs this process may run on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavrin::media {

// The CPUs in this thread's affinity mask (taskset, cgroup cpusets), at least 1; the hardware
// count only when the mask cannot be read.
unsigned affinity_cpu_count();

// `threads` threads in all, the caller's included: threads - 1 workers wait for work from the
// start and live as long as the pool. Every algorithm here also finishes on the caller alone, so
// a call made while the workers are busy with another one only gets fewer helpers.
class WorkerPool {
  public:
    explicit WorkerPool(unsigned threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    unsigned size() const { return unsigned(workers_.size()) + 1; }

    // Runs `help` on up to `helpers` idle workers while the caller runs `own`; returns when all
    // of them are done. `help` and `own` must not throw.
    template <class Help, class Own> void run(unsigned helpers, Help&& help, Own&& own) {
        static_assert(std::is_nothrow_invocable_v<Help&> && std::is_nothrow_invocable_v<Own&>);
        Job job{&help, [](void* f) noexcept { (*static_cast<std::remove_reference_t<Help>*>(f))(); }};
        start(job, helpers);
        own();
        finish(job);
    }

  private:
    struct Job {
        void* fn;
        void (*call)(void*) noexcept;
        unsigned running = 0;
    };
    struct Worker {
        Job* job = nullptr;
        std::condition_variable wake; // one per worker: a call wakes only the helpers it takes
    };
    void start(Job& job, unsigned helpers);
    void finish(Job& job);
    void loop(std::size_t index);

    std::mutex mutex_;
    std::condition_variable done_;
    bool stopping_ = false;
    std::vector<Worker> slots_;
    std::vector<std::thread> workers_;
};

// The process's pool, made on first use: one thread per CPU of the affinity mask, at most 16.
// It is never destroyed, so a capture still running while the process ends finds it intact.
WorkerPool& shared_pool();

} // namespace tavrin::media
