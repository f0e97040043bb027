// A small fixed worker pool for the asynchronous commands.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::framework {

class WorkerPool {
  public:
    explicit WorkerPool(unsigned threads) {
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([this](std::stop_token st) { loop(st); });
    }
    ~WorkerPool() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (abandon_) {
            // a job still runs at exit (a long action): the process ends without waiting for it
            for (auto& w : workers_)
                w.detach();
        }
        workers_.clear(); // joins; jobs still queued are dropped
    }
    bool idle() {
        std::lock_guard lock(mutex_);
        return jobs_.empty() && busy_ == 0;
    }
    void abandon() { abandon_ = true; }
    void submit(std::function<void()> job) {
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        cv_.notify_one();
    }

  private:
    void loop(std::stop_token) {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
                if (stopping_) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
                ++busy_;
            }
            job();
            std::lock_guard lock(mutex_);
            --busy_;
        }
    }
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool stopping_ = false;
    int busy_ = 0;
    bool abandon_ = false;
    std::vector<std::jthread> workers_;
};

} // namespace tavrin::framework
