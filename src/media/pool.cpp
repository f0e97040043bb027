#include "media/pool.hpp"

#include <sched.h>

#include <algorithm>

namespace tavrin::media {

unsigned affinity_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(CPU_COUNT(&set), 1);
    return std::max(std::thread::hardware_concurrency(), 1u);
}

WorkerPool::WorkerPool(unsigned threads) : slots_(threads > 1 ? threads - 1 : 0) {
    workers_.reserve(slots_.size());
    for (std::size_t i = 0; i < slots_.size(); ++i)
        workers_.emplace_back([this, i] { loop(i); });
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    for (auto& s : slots_)
        s.wake.notify_one();
    for (auto& t : workers_)
        t.join();
}

void WorkerPool::start(Job& job, unsigned helpers) {
    if (helpers == 0 || slots_.empty()) return;
    std::lock_guard lock(mutex_);
    for (auto& s : slots_) {
        if (job.running == helpers) break;
        if (s.job) continue;
        s.job = &job;
        ++job.running;
        s.wake.notify_one();
    }
}

void WorkerPool::finish(Job& job) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return job.running == 0; });
}

void WorkerPool::loop(std::size_t index) {
    std::unique_lock lock(mutex_);
    for (;;) {
        slots_[index].wake.wait(lock, [&] { return stopping_ || slots_[index].job; });
        Job* job = slots_[index].job;
        if (!job) return; // stopping, and nothing left to do
        lock.unlock();
        job->call(job->fn);
        lock.lock();
        slots_[index].job = nullptr;
        if (--job->running == 0) done_.notify_all();
    }
}

WorkerPool& shared_pool() {
    static WorkerPool& pool = *new WorkerPool(std::clamp(affinity_cpu_count(), 1u, 16u));
    return pool;
}

} // namespace tavrin::media
