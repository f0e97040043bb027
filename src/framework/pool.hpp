// A small fixed worker pool for the asynchronous commands.
//
// At exit the pool stops taking jobs, tells the running ones (their stop token), and waits for
// them with a bound. A job still running after that keeps what it uses: the pool's own state is
// shared with its workers and goes with the last of them, and `stop` answers false so the owner
// knows not to free anything such a job may still reach (the process may end instead).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <vector>

namespace tavrin::framework {

class WorkerPool {
  public:
    static constexpr std::chrono::milliseconds DEFAULT_BOUND{3000};

    explicit WorkerPool(unsigned threads) : state_(std::make_shared<State>()) {
        for (unsigned i = 0; i < threads; ++i)
            workers_.emplace_back([s = state_] { loop(*s); });
    }
    ~WorkerPool() { (void)stop(DEFAULT_BOUND); }
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    void submit(std::function<void()> job) {
        {
            std::lock_guard lock(state_->mutex);
            if (state_->stopping) return; // the program is ending: nothing new starts
            state_->jobs.push_back(std::move(job));
        }
        state_->cv.notify_one();
    }
    bool idle() const {
        std::lock_guard lock(state_->mutex);
        return state_->jobs.empty() && state_->busy == 0;
    }
    bool stopping() const {
        std::lock_guard lock(state_->mutex);
        return state_->stopping;
    }
    // Set once the pool stops: a long job reads it between its steps.
    std::stop_token stop_token() const { return state_->stop.get_token(); }

    // Takes no new job, drops the queued ones and tells the running ones; does not wait.
    void request_stop() {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
            state_->jobs.clear();
        }
        state_->stop.request_stop();
        state_->cv.notify_all();
    }

    // Drops the queued jobs, tells the running ones, and waits up to `bound` for them. Answers
    // true when every worker has ended (and was joined); false when a job still runs: its worker
    // is left to finish on its own, with the pool's state kept alive for it.
    bool stop(std::chrono::milliseconds bound) {
        if (workers_.empty()) return drained_;
        request_stop();
        std::unique_lock lock(state_->mutex);
        drained_ = state_->done.wait_for(lock, bound, [this] { return state_->busy == 0; });
        lock.unlock();
        for (auto& w : workers_) {
            if (drained_)
                w.join();
            else
                w.detach();
        }
        workers_.clear();
        return drained_;
    }

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable cv;
        std::condition_variable done;
        std::deque<std::function<void()>> jobs;
        std::stop_source stop;
        bool stopping = false;
        int busy = 0;
    };

    static void loop(State& s) {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(s.mutex);
                s.cv.wait(lock, [&s] { return s.stopping || !s.jobs.empty(); });
                if (s.stopping) return;
                job = std::move(s.jobs.front());
                s.jobs.pop_front();
                ++s.busy;
            }
            try {
                job();
            } catch (const std::exception& e) {
                std::fprintf(stderr, "worker job: %s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "worker job: unknown failure\n");
            }
            job = nullptr; // what the job captured goes before the pool counts it as done
            std::lock_guard lock(s.mutex);
            --s.busy;
            s.done.notify_all();
        }
    }

    std::shared_ptr<State> state_;
    std::vector<std::thread> workers_;
    bool drained_ = true;
};

} // namespace tavrin::framework
