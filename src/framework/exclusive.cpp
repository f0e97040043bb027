#include "framework/exclusive.hpp"

#include <exception>

namespace tavrin::framework {

namespace {
struct ClearOnExit {
    bool& flag;
    ~ClearOnExit() { flag = false; }
};
} // namespace

void Exclusive::run(std::function<void()> job) {
    if (busy_) {
        deferred_.push_back(std::move(job));
        return;
    }
    busy_ = true;
    ClearOnExit guard{busy_};
    std::exception_ptr first;
    auto attempt = [&first](std::function<void()>& j) {
        try {
            j();
        } catch (...) {
            if (!first) first = std::current_exception();
        }
    };
    attempt(job);
    while (!deferred_.empty()) {
        auto next = std::move(deferred_.front());
        deferred_.pop_front();
        attempt(next);
    }
    if (first) std::rethrow_exception(first);
}

} // namespace tavrin::framework
