#include "desk/stop.hpp"

namespace tavrin::desk {

StopSwitch::StopSwitch(HeldInputs& held, DeviceFactory make_device)
    : held_(held), make_device_(std::move(make_device)) {}

StopSwitch::~StopSwitch() {
    if (releaser_.joinable()) {
        releaser_.request_stop();
        releaser_.join();
    }
}

bool StopSwitch::set(bool stopped) {
    const bool old = flag_.exchange(stopped, std::memory_order_seq_cst);
    if (stopped && !held_.empty()) {
        std::lock_guard lock(mutex_);
        ++asked_;
        if (!releaser_.joinable()) releaser_ = std::jthread([this](std::stop_token t) { run(t); });
        changed_.notify_all();
    }
    return old;
}

void StopSwitch::wait_released() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_ == asked_; });
}

void StopSwitch::run(std::stop_token token) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (!changed_.wait(lock, token, [&] { return done_ != asked_; })) return;
        const unsigned target = asked_;
        lock.unlock();
        // Errors are ignored: a key that cannot go up now is released by its own action's end.
        if (!held_.empty()) {
            if (auto device = make_device_()) held_.release_all(*device);
        }
        lock.lock();
        done_ = target;
        changed_.notify_all();
    }
}

} // namespace tavrin::desk
